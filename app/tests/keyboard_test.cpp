// Keyboard use of the windows: mnemonics on every menu item, button and
// check box, unique where Alt+letter must find one; the menus walked by key.
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/areadialog.h"
#include "app/windows/areaswindow.h"
#include "app/windows/filterareaeditor.h"
#include "app/windows/killlisteditor.h"
#include "app/windows/logwindow.h"
#include "app/windows/mailinglisteditor.h"
#include "app/windows/newsgroupwindow.h"
#include "app/windows/pgplistwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/workingwindow.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <map>
#include <memory>
#include <string>

namespace {

// The letter a text marks with '&' (lower case), 0 for none.
QChar mnemonicOf(const QString& text) {
    // The loop stops one character early because a trailing '&' marks nothing. "&&" is a literal
    // ampersand that the extra ++i skips, so "Save && &Quit" gives 'q'.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return text[i + 1].toLower();
        ++i;
    }
    return QChar();
}

// Every text has a mnemonic and no two share one; the complaints.
std::vector<std::string> clashes(const std::string& where, const QStringList& texts) {
    std::vector<std::string> out;
    // seen maps each letter to the first text that claimed it, so a clash names both texts. A text
    // without a mnemonic is reported and not recorded.
    std::map<QChar, QString> seen;
    for (const QString& t : texts) {
        const QChar m = mnemonicOf(t);
        if (m.isNull()) out.push_back(where + ": no mnemonic in \"" + t.toStdString() + "\"");
        else if (seen.count(m))
            out.push_back(where + ": \"" + t.toStdString() + "\" and \"" + seen[m].toStdString() + "\" share '" +
                          QString(m).toStdString() + "'");
        else seen[m] = t;
    }
    return out;
}

QStringList actionTexts(const QWidget& w) {
    QStringList out;
    // Separators are skipped because they carry no text to check.
    for (const QAction* a : w.actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

// A window's buttons and check boxes: those of each notebook page apart (a
// hidden page's mnemonics are not active), the rest together with the menu
// bar's titles.
std::vector<std::string> windowClashes(QWidget& window) {
    std::vector<std::string> out;
    const std::string name = window.metaObject()->className();
    std::map<QWidget*, QStringList> scopes;
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (b->text().isEmpty()) continue;  // tool buttons of the views, scroll arrows
        QWidget* scope = &window;
        // Walks up from the button and treats a widget as a notebook page when its grandparent is
        // a QTabWidget that lists it, since pages sit in the tab widget's stack. Because the walk
        // keeps overwriting scope, the outermost page wins.
        for (QWidget* p = b->parentWidget(); p && p != &window; p = p->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr);
                tabs && tabs->indexOf(p) >= 0)
                scope = p;
        scopes[scope] << b->text();
    }
    // The menu bar titles share the window's own scope, because their Alt+letter keys are active
    // at the same time as the window's buttons.
    if (auto* main = qobject_cast<QMainWindow*>(&window)) scopes[&window] << actionTexts(*main->menuBar());
    for (const auto& [scope, texts] : scopes) {
        // A page is named by its objectName, so a report about a page without one ends in a bare
        // "/".
        const std::string where = name + (scope == &window ? "" : "/" + scope->objectName().toStdString());
        for (std::string& c : clashes(where, texts)) out.push_back(std::move(c));
    }
    return out;
}

class KeyboardTest : public ::testing::Test {
protected:
    // The same cfg values are set before each test, so every window built from them starts alike.
    void SetUp() override {
        windowTestApp();
        resetListSettings();
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.showLog = 0;
    }
    // Clears the modal hook, so the lambda that captures a test's local list is never called after
    // that list is gone.
    void TearDown() override { setModalHook({}); }
};

TEST_F(KeyboardTest, EveryMenuAndWindowHasUniqueMnemonics) {
    std::vector<std::string> problems;
    auto check = [&](QWidget& w) {
        for (std::string& p : windowClashes(w)) problems.push_back(std::move(p));
    };

    MainWindow main("Quorvane", {});
    check(main);
    // Each menu is checked on its own, because only the letters of the open menu are active.
    for (QMenu* m : main.menuBar()->findChildren<QMenu*>())
        for (std::string& p : clashes("menu " + m->title().toStdString(), actionTexts(*m)))
            problems.push_back(std::move(p));

    SettingsNotebook notebook(2000, nullptr, "settings");
    check(notebook);

    setAreas({{"alt.test", "/sq/test"}});
    AreasWindow areas(nullptr);
    check(areas);
    // The context menu exists only after it is opened over a row, which is why an area is set up
    // before the window is built.
    ASSERT_TRUE(areas.openMenuAt(areas.view()->visualRect(areas.model()->index(0, 0)).center()));
    for (std::string& p : clashes("areas menu", actionTexts(*areas.lastMenu()))) problems.push_back(std::move(p));
    KillsWindow kills(nullptr, 0);
    check(kills);
    MailingListEditor lists(nullptr);
    check(lists);
    FilterAreaEditor filters(nullptr);
    check(filters);
    // Each PGP command has its own list kind, and both the list window and its entry dialog are
    // built with that kind's withKey value.
    for (int id : {CMD_PGP_SIGN, CMD_PGP_NOSIGN, CMD_PGP_DECODE, CMD_PGP_ENCODE, CMD_PGP_ENCODESIGN}) {
        PgpListWindow pgp(nullptr, *pgpListKind(id));
        check(pgp);
        std::string address, key;
        PgpEntry entry(nullptr, txt::ok, nullptr, pgpListKind(id)->withKey, address, key);
        check(entry);
    }
    AreaValues areaValues;
    AreaDialog areaDialog(nullptr, txt::ok, areaValues);
    check(areaDialog);
    std::string address, subject;
    KillDialog kill(nullptr, txt::ok, address, subject);
    check(kill);
    MailingListEntry::Values listValues;
    MailingListEntry listEntry(nullptr, txt::ok, listValues);
    check(listEntry);
    FilterAreaEntry::Values filterValues;
    FilterAreaEntry filterEntry(nullptr, txt::ok, filterValues);
    check(filterEntry);
    NewsgroupWindow groups(nullptr, {});
    check(groups);
    NewsgroupRetrieveWindow retrieve(nullptr);
    check(retrieve);
    WorkingWindow working(25000, nullptr, true);
    check(working);
    auto* log = new LogWindow(26100, nullptr, "log");
    check(*log);
    log->close();

    // Every problem is collected first, so one run reports all clashes instead of stopping at the
    // first.
    for (const std::string& p : problems) ADD_FAILURE() << p;
}

// Alt+letter opens a menu, its item's letter runs it: each list window, the
// settings notebook and the log window are reached without the mouse.
TEST_F(KeyboardTest, MenusWalkedByKeyOpenEveryWindow) {
    MainWindow main("Quorvane", {});
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    // The letters come from the texts, so a changed catalogue keeps the test.
    auto letter = [](TextId id) {
        // Letters are taken from the text catalogue. The upper-case letter's code is used as the
        // Qt::Key, which matches Qt's key codes for letters.
        const QChar m = mnemonicOf(QString::fromStdString(widgetText(id)));
        EXPECT_FALSE(m.isNull()) << id.number;
        return Qt::Key(m.toUpper().unicode());
    };
    std::vector<std::string> opened;
    // Every modal dialog opened is recorded by class name, so each key path can be checked for the
    // one window it opened.
    setModalHook([&](QDialog& d) { opened.push_back(d.metaObject()->className()); });

    struct Path {
        std::vector<TextId> keys;  // the menu title's letter, then the items'
        const char* window;
    };
    const Path paths[] = {
        {{txt::menuSettings, txt::menuSettingsNotebook}, "SettingsNotebook"},
        {{txt::menuSettings, txt::menuAreas}, "AreasWindow"},
        {{txt::menuSettings, txt::menuMailingLists}, "MailingListEditor"},
        {{txt::menuSettings, txt::menuFilterAreas}, "FilterAreaEditor"},
        {{txt::menuSettings, txt::menuEmailKills}, "KillsWindow"},
        {{txt::menuSettings, txt::menuPgp, txt::menuPgpEncode}, "PgpListWindow"},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.window);
        opened.clear();
        // Alt plus the title letter opens the menu, and each further plain letter goes to
        // whichever popup is active, so the PGP submenu path takes one more key.
        QTest::keyClick(&main, letter(p.keys[0]), Qt::AltModifier);
        for (std::size_t k = 1; k < p.keys.size(); ++k) {
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr) << "no menu open before key " << k;
            QTest::keyClick(popup, letter(p.keys[k]));
        }
        // Exactly one window must open per path, and no popup may remain open afterwards.
        EXPECT_EQ(opened, std::vector<std::string>{p.window});
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    // The log window is not opened through the modal hook, so it is checked through
    // main.logWindow() instead.
    QTest::keyClick(&main, letter(txt::menuSettings), Qt::AltModifier);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::activePopupWidget(), letter(txt::menuLogWindow));
    ASSERT_NE(main.logWindow(), nullptr);
    main.logWindow()->close();
    // Waits at most five seconds for the main window to clear its pointer after the log window
    // closes.
    pumpUntil([&] { return main.logWindow() == nullptr; }, std::chrono::seconds(5));
}

}  // namespace
