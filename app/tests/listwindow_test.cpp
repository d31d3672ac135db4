#include "listwindow.h"
#include "windowhelpers.h"
#include "windowtest_helper.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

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
        for (const auto& n : names) model()->append({{n, "p/" + n}, n});
        sortRows();
    }
    int applied = 0;

protected:
    bool command(int id) override {
        if (id != idDelete) return false;
        if (const int r = currentRow(); r >= 0) {
            model()->removeRows(r, 1);
            setChanged();
        }
        return true;
    }
    void apply() override { ++applied; }
};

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
    for (const char* n : {"b", "\xc3\xa4rger", "B", "a", "z"}) m.append({{n, "x"}, std::string(n)});
    m.sort(0);
    EXPECT_EQ(names(m), (std::vector<std::string>{"B", "a", "b", "z", "\xc3\xa4rger"}));
    // Each row keeps its record through the sort.
    for (const auto& r : m.rows()) EXPECT_EQ(r.as<std::string>(), r.cells[0]);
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
    const QPoint overGamma = w.view()->visualRect(w.model()->index(2, 0)).center();
    ASSERT_TRUE(w.openMenuAt(overGamma));
    ASSERT_EQ(w.lastMenu()->actions().size(), 1);
    w.lastMenu()->actions()[0]->trigger();
    EXPECT_EQ(names(*w.model()), (std::vector<std::string>{"alpha", "beta"}));
    // Below the last row there is no menu, and nothing is selected anew.
    w.selectRow(0);
    EXPECT_FALSE(w.openMenuAt(QPoint(5, w.view()->viewport()->height() - 2)));
    EXPECT_EQ(w.currentRow(), 0);
}

TEST_F(ListWindowTest, OkWritesOnlyAfterAChange) {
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
    explicit TestEntry(std::string& value) : EntryDialog(nullptr, txt::areaNewTitle, &cfg.newAreaWindow), value_(value) {
        field = addField(txt::areaName, toQ(value));
        finish();
    }
    QLineEdit* field;

protected:
    bool validate() override { return !field->text().isEmpty(); }
    void commit() override { value_ = keptBytes(field->text(), value_); }

private:
    std::string& value_;
};

TEST_F(ListWindowTest, EntryDialogEndsWithZeroOrOneAndRefusesAnInvalidOk) {
    // "\xff" is not UTF-8: an untouched field keeps its bytes.
    std::string value = "ab\xff";
    int refusedStillOpen = -1;
    setModalHook([&](QDialog& d) {
        auto& e = dynamic_cast<TestEntry&>(d);
        EXPECT_EQ(e.windowTitle().toStdString(), "Quorvane - " + resString(txt::areaNewTitle));
        e.field->clear();
        QTest::mouseClick(e.okButton(), Qt::LeftButton);
        refusedStillOpen = e.isVisible();
        QTest::keyClicks(e.field, "new");
        QTest::keyClick(e.field, Qt::Key_Return);
    });
    TestEntry edited(value);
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

}  // namespace
