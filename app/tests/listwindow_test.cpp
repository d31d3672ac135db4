/*
 * Tests the shared list window and its model: byte-order sorting under Qt's model checks, the
 * context menu, when OK writes, and when closing stores geometry and font. It also covers the
 * entry dialog's result codes, column widths after edits, the Tab order and the help buttons.
 * TestList deletes the current row itself and counts apply calls; EditList returns the row held in
 * next for both New and Change. The fixture resets the list settings before each test and clears
 * the modal hook after it, so a hook left by one test never answers another's dialogs.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/killlisteditor.h"
#include "app/windows/listwindow.h"
#include "app/windows/newsgroupwindow.h"
#include "app/windows/windowhelpers.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

namespace {

// Ids passed back to command; TestList handles only idDelete and returns false for the rest.
enum { idOk = 1, idDelete = 2, idCancel = 3, idHelp = 4 };

class TestList : public ListWindow {
public:
    explicit TestList(const std::vector<std::string>& names)
        : ListWindow(nullptr, "test", {txt::areaName, txt::path}, &cfg.areaWindow, &cfg.areaWindowFont) {
        setButtons({{idOk, txt::ok, Role::Ok},
                    {idDelete, txt::areaDelete},
                    {idCancel, txt::cancel, Role::Cancel},
                    {idHelp, txt::help, Role::Help}});
        setMenu({{idDelete, txt::areaDelete}});
        // Each row's record is the name itself, so the model test can check that a row kept its
        // record through a sort.
        for (const auto& n : names) model()->append({{n, "p/" + n}, n});
        sortRows();
    }
    int applied = 0;

protected:
    bool command(int id) override {
        if (id != idDelete) return false;
        if (const int r = currentRow(); r >= 0) {
            // setChanged marks the window as changed; OkWritesOnlyAfterAChange shows that apply
            // runs only after it.
            model()->removeRows(r, 1);
            setChanged();
        }
        return true;
    }
    void apply() override { ++applied; }
};

// An editable list whose New and Change give `next`.
class EditList : public ListWindow {
public:
    enum { idOk = 1, idNew, idChange, idDelete, idCancel, idHelp };
    // No stored font is given to this window.
    EditList() : ListWindow(nullptr, "test", {txt::areaName, txt::areaName, txt::path}, &cfg.areaWindow, nullptr) {
        setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                        .help = idHelp, .addText = txt::areaNew, .changeText = txt::areaChange,
                        .removeText = txt::areaDelete});
        // One starting row, so selectRow(0) and Change have a target.
        setRows({{{"a", "b", "c"}, {}}});
    }
    ListRow next;

protected:
    std::vector<ListRow> newRows() override { return {next}; }
    std::vector<ListRow> changedRows(int) override { return {next}; }
    void apply() override {}
};

// The first cells, column 0, in row order.
std::vector<std::string> names(const ListModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows()) out.push_back(r.cells[0]);
    return out;
}

class ListWindowTest : public ::testing::Test {
protected:
    void SetUp() override { resetListSettings(); }
    void TearDown() override { setModalHook({}); }
};

TEST_F(ListWindowTest, ModelKeepsQtsRulesAndSortsByBytes) {
    ListModel m({txt::areaName, txt::path});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Byte order gives "B" (0x42) < "a" (0x61) < "b" < "z" < "ärger" (0xC3 0xA4), which puts the
    // umlaut last rather than in a locale position.
    for (const char* n : {"b", "\xc3\xa4rger", "B", "a", "z"}) m.append({{n, "x"}, std::string(n)});
    m.sort(0);
    EXPECT_EQ(names(m), (std::vector<std::string>{"B", "a", "b", "z", "\xc3\xa4rger"}));
    // Each row keeps its record through the sort.
    for (const auto& r : m.rows()) EXPECT_EQ(r.as<std::string>(), r.cells[0]);
    // Row 1 ("a") becomes "c". Removing rows 0 and 1 drops "B" and "c", leaving three rows, so a
    // removal starting at row 3 is refused.
    m.replace(1, {{"c", "y"}, std::string("c")});
    EXPECT_TRUE(m.removeRows(0, 2));
    EXPECT_FALSE(m.removeRows(3, 1));
    EXPECT_EQ(names(m), (std::vector<std::string>{"b", "z", "\xc3\xa4rger"}));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), QString::fromStdString(resString(txt::path)));
}

TEST_F(ListWindowTest, ContextMenuActsOnTheRowUnderThePointer) {
    TestList w({"alpha", "beta", "gamma"});
    w.show();
    w.selectRow(0);
    // The centre of gamma's cell in viewport coordinates; row 0 stays selected, so the delete must
    // follow the pointer.
    const QPoint overGamma = w.view()->visualRect(w.model()->index(2, 0)).center();
    ASSERT_TRUE(w.openMenuAt(overGamma));
    ASSERT_EQ(w.lastMenu()->actions().size(), 1);
    w.lastMenu()->actions()[0]->trigger();
    EXPECT_EQ(names(*w.model()), (std::vector<std::string>{"alpha", "beta"}));
    // Below the last row there is no menu, and nothing is selected anew.
    w.selectRow(0);
    // Two pixels above the viewport's bottom, below the two remaining rows.
    EXPECT_FALSE(w.openMenuAt(QPoint(5, w.view()->viewport()->height() - 2)));
    EXPECT_EQ(w.currentRow(), 0);
}

TEST_F(ListWindowTest, OkWritesOnlyAfterAChange) {
    // Each case says whether a row is deleted, how the window is closed, and the expected apply
    // calls and settingsChanged.
    struct Case {
        bool remove;
        int closeBy;  // button id, or 0 for closing the frame
        int applied;
        int settingsChanged;
    } cases[] = {
        {false, idOk, 0, 0},
        {true, idOk, 1, 1},
        {true, idCancel, 0, 0},
        {true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        resetListSettings();
        // Stored geometry that the window keeps, so that closing stores nothing.
        cfg.areaWindow = QVRect{100, 100, 500, 400};
        TestList w({"a", "b"});
        w.show();
        // The window opened at the stored rectangle, which is the precondition for closing to
        // store nothing.
        ASSERT_EQ(fromQRect(w.geometry()), cfg.areaWindow);
        if (c.remove) {
            w.selectRow(1);
            QTest::mouseClick(w.button(idDelete), Qt::LeftButton);
        }
        if (c.closeBy) QTest::mouseClick(w.button(c.closeBy), Qt::LeftButton);
        else w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.applied, c.applied) << c.remove << c.closeBy;
        EXPECT_EQ(cfg.settingsChanged.load(), c.settingsChanged) << c.remove << c.closeBy;
        // The default font the window applied is not stored.
        EXPECT_TRUE(cfg.areaWindowFont.isDefault());
    }
}

TEST_F(ListWindowTest, ClosingStoresAMovedRectangleAndAChangedFont) {
    cfg.areaWindow = QVRect{100, 100, 500, 400};
    TestList w({"a"});
    w.show();
    // (120, 100) with size 400x300 gives right and bottom edges of 120+400 = 520 and 100+300 =
    // 400, hence {120, 100, 520, 400}.
    w.setGeometry(120, 100, 400, 300);
    QFont f("DejaVu Sans", 13);
    w.view()->setFont(f);
    QTest::mouseClick(w.button(idCancel), Qt::LeftButton);
    EXPECT_EQ(cfg.areaWindow, (QVRect{120, 100, 520, 400}));
    EXPECT_EQ(ListWindow::fontFor(cfg.areaWindowFont).pointSize(), 13);
    EXPECT_EQ(cfg.settingsChanged.load(), 1);
}

class TestEntry : public EntryDialog {
public:
    // Stores its own rectangle in cfg.newAreaWindow.
    explicit TestEntry(std::string& value) : EntryDialog(nullptr, txt::areaNewTitle, &cfg.newAreaWindow), value_(value) {
        field = addField(txt::areaName, toQ(value));
        finish();
    }
    QLineEdit* field;

protected:
    // An empty field refuses OK and keeps the dialog open.
    bool validate() override { return !field->text().isEmpty(); }
    // Writes through the reference only on an accepted OK, so Cancel leaves the caller's string as
    // it was.
    void commit() override { value_ = keptBytes(field->text(), value_); }

private:
    std::string& value_;
};

TEST_F(ListWindowTest, EntryDialogEndsWithZeroOrOneAndRefusesAnInvalidOk) {
    // "\xff" is not UTF-8: an untouched field keeps its bytes.
    std::string value = "ab\xff";
    // Stays -1 if the hook never runs; 1 means the refused OK left the dialog visible.
    int refusedStillOpen = -1;
    setModalHook([&](QDialog& d) {
        // dynamic_cast throws if another dialog is shown, which fails the test instead of touching
        // the wrong fields.
        auto& e = dynamic_cast<TestEntry&>(d);
        EXPECT_EQ(e.windowTitle().toStdString(), "Quorvane - " + resString(txt::areaNewTitle));
        e.field->clear();
        QTest::mouseClick(e.okButton(), Qt::LeftButton);
        refusedStillOpen = e.isVisible();
        QTest::keyClicks(e.field, "new");
        // Return accepts the dialog just as OK does.
        QTest::keyClick(e.field, Qt::Key_Return);
    });
    TestEntry edited(value);
    // 0 marks an accepted dialog and 1 a cancelled one, as the two later runs show.
    EXPECT_EQ(edited.showModally(), 0);
    EXPECT_EQ(refusedStillOpen, 1);
    EXPECT_EQ(value, "new");

    value = "ab\xff";
    setModalHook([](QDialog& d) { QTest::mouseClick(static_cast<TestEntry&>(d).okButton(), Qt::LeftButton); });
    TestEntry untouched(value);
    EXPECT_EQ(untouched.showModally(), 0);
    EXPECT_EQ(value, "ab\xff");

    setModalHook([](QDialog& d) {
        auto& e = static_cast<TestEntry&>(d);
        QTest::keyClicks(e.field, "zz");
        QTest::mouseClick(e.cancelButton(), Qt::LeftButton);
    });
    TestEntry cancelled(value);
    EXPECT_EQ(cancelled.showModally(), 1);
    EXPECT_EQ(value, "ab\xff");
}

TEST_F(ListWindowTest, ColumnsFitTheirTextsAfterEveryEdit) {
    EditList w;
    w.show();
    const QAbstractItemView* view = w.view();
    // Compares each column's current width with Qt's size hint for its contents.
    auto fits = [&](int column) { return w.view()->columnWidth(column) >= view->sizeHintForColumn(column); };
    w.next = {{"a.rather.long.newsgroup.name", "b", "/c"}, {}};
    w.button(EditList::idNew)->click();
    EXPECT_TRUE(fits(0));
    w.selectRow(1);
    w.next = {{"a.rather.long.newsgroup.name", "Last article number 4294967295", "/c"}, {}};
    w.button(EditList::idChange)->click();
    EXPECT_TRUE(fits(0));
    EXPECT_TRUE(fits(1));
    // The last column too, with a scroll bar when it leaves the view, as
    // the window shows it when opened again.
    const std::string path = "/a/path/much/longer/than/the/window/was/made/for/" + std::string(80, 'p');
    for (const int edit : {EditList::idNew, EditList::idChange}) {
        w.selectRow(0);
        w.next = {{"b", "c", path}, {}};
        w.button(edit)->click();
        // Pumps events for 50 ms with a condition that never holds, giving queued resizes and
        // scroll-bar updates time to run.
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_TRUE(fits(2)) << edit;
        EXPECT_GT(w.view()->horizontalScrollBar()->maximum(), 0) << edit;
    }
}

TEST_F(ListWindowTest, TabLeavesTheTableForTheButtons) {
    EditList w;
    w.show();
    QApplication::setActiveWindow(&w);
    // Keyboard focus only moves inside an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.view()->setFocus();
    w.selectRow(0);
    QTest::keyClick(w.view(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), w.view());
    EXPECT_NE(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
}

TEST_F(ListWindowTest, HelpButtonsSayWhatTheHelpMenuSays) {
    auto help = [](QWidget& w) {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text().toStdString() == widgetText(txt::help)) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.showLog = 0;
    BoxRecorder boxes;
    // The main window's help command gives the reference box text at index 0.
    MainWindow main("Quorvane", {});
    main.action(CMD_HELP_0)->trigger();
    ASSERT_EQ(boxes.texts.size(), 1u);

    EditList list;
    std::string address, subject;
    KillDialog entry(nullptr, txt::killNewTitle, address, subject);
    NewsgroupWindow groups(nullptr, {});
    for (QWidget* w : std::initializer_list<QWidget*>{&list, &entry, &groups}) {
        SCOPED_TRACE(w->metaObject()->className());
        QPushButton* b = help(*w);
        ASSERT_NE(b, nullptr);
        b->click();
        // Each help button must add exactly one box equal to the menu's; it is popped so the next
        // widget is compared against index 0 again.
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[1], boxes.texts[0]);
        boxes.texts.pop_back();
    }
}

}  // namespace
