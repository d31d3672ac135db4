/*
 * Tests the log window: loading the log file in the background, splitting long lines, appending
 * lines logged live, the auto-scroll box, clearing, storing its rectangle, and how the main window
 * keeps one instance and follows a changed log path. Each test logs into a per-process temp folder
 * and answers every message box with Ok. LogWindow::loaderHook lets a test hold the loader at a
 * stage. This is how the tests check that lines logged during a load appear once and that a close
 * during the pause releases it. TearDown clears the hook and closes the log before removing the
 * folder.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/logwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/settingspagegeneral.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The texts of all rows in list order.
QStringList entries(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowTestApp();
        // Attaches the catalogue file from the source tree, so resString texts are available to
        // compare against.
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        // The process id in the name keeps test processes that run in parallel apart.
        dir_ = fs::temp_directory_path() / ("qv-logwin-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        cfg.log = (dir_ / "q.log").string();
        cfg.logWindow = {};
        setMessageBoxHook([](const std::string&, const std::string&) { return BoxAnswer::Ok; });
    }
    void TearDown() override {
        // Cleared because hooks capture locals of a test body that no longer exist.
        LogWindow::loaderHook() = nullptr;
        closeLog();
        setMessageBoxHook({});
        fs::remove_all(dir_);
    }

    void writeLog(const std::string& text) {
        // The log is closed while the file is rewritten and reopened afterwards, so putsLog
        // appends after the new text.
        closeLog();
        std::ofstream(cfg.log, std::ios::binary) << text;
        openLog(cfg.log);
    }
    std::string readLog() const {
        std::ifstream in(cfg.log, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Opens a window and waits until the file's lines are in it.
    LogWindow* openLoaded() {
        // Heap-allocated: closeAndWait expects the object to be destroyed after close.
        auto* w = new LogWindow(26100, nullptr, "Quorvane - log");
        // loading() turns false once the file's lines are in the list.
        EXPECT_TRUE(pumpUntil([&] { return !w->loading(); }));
        return w;
    }
    void closeAndWait(LogWindow* w) {
        // The QPointer turns null when the window object is destroyed, which is what the pump
        // waits for.
        QPointer<LogWindow> p(w);
        w->close();
        EXPECT_TRUE(pumpUntil([&] { return p.isNull(); }));
    }

    fs::path dir_;
};

TEST_F(LogWindowTest, LongLinesSplitOnCharactersThenLiveLinesFollow) {
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xc3\xbc";  // ü
        return s;
    }();
    // 600 'a' give 255 + 255 + 90 entries; the 300 'ü' (600 bytes) give 255 + 45, so splitting
    // counts characters, not bytes. The "\r\n" ending is stripped and the empty line stays as an
    // empty entry.
    writeLog(std::string(600, 'a') + "\r\n" + "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\n" + umlauts + "\n\nlast\n");
    LogWindow* w = openLoaded();
    const QStringList l = entries(w->list());
    ASSERT_EQ(l.size(), 8);
    EXPECT_EQ(l[0], QString(255, 'a'));
    EXPECT_EQ(l[1], QString(255, 'a'));
    EXPECT_EQ(l[2], QString(90, 'a'));
    EXPECT_EQ(l[3], QString::fromUtf8("Grüße ✓"));
    EXPECT_EQ(l[4], QString(255, QChar(0xfc)));
    EXPECT_EQ(l[5], QString(45, QChar(0xfc)));
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7], "last");

    putsLog("a live line", 1);
    ASSERT_TRUE(pumpUntil([&] { return w->list()->count() == 9; }));
    // A live line gets a prefix before its text, so only its ending is compared.
    EXPECT_TRUE(w->list()->item(8)->text().endsWith(" a live line"));
    closeAndWait(w);
}

using Stage = LogWindow::LoaderStage;

// The list must be the file, line for line: a worker that logs without a
// break from the middle of the load on, and a line logged as soon as the
// pause ends, are each shown once, after the file's lines.
TEST_F(LogWindowTest, LinesLoggedDuringTheLoadAreShownOnceAfterTheFile) {
    writeLog("+ old one\n+ old two\n");
    std::promise<void> paused;
    // Runs on the loader's thread. At the pause it lets the main thread go on; at any other stage
    // it logs one line from a fresh thread and waits for it.
    LogWindow::loaderHook() = [&](Stage stage, const std::atomic<bool>&) {
        if (stage == Stage::paused) {
            paused.set_value();
            std::this_thread::sleep_for(20ms);  // lets the worker reach the lock; the result holds either way
        } else {
            std::thread([] { putsLog("right after the pause", 1); }).join();
        }
    };
    auto* w = new LogWindow(26100, nullptr, "Quorvane - log");
    // The worker starts only once the loader is paused, that is, in the middle of the load.
    paused.get_future().wait();
    constexpr int count = 500;
    std::thread worker([] {
        for (int i = 0; i < count; ++i) putsLog("from the worker " + std::to_string(i), 1);
    });
    worker.join();
    // 3 counts the two old lines plus the line logged after the pause.
    ASSERT_TRUE(pumpUntil([&] { return !w->loading() && w->list()->count() >= 3 + count; }, 5s))
        << w->list()->count();
    ASSERT_TRUE(flushLogWin(5000));
    QCoreApplication::processEvents();
    const QStringList shown = entries(w->list());
    // SkipEmptyParts drops the empty piece after the final '\n'.
    const QStringList file = QString::fromStdString(readLog()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(file.size(), 3 + count);
    // Same order and length: no line is lost or shown twice between the file load and the live
    // lines.
    EXPECT_EQ(shown, file);
    closeAndWait(w);
}

TEST_F(LogWindowTest, ClosingDuringTheLoadEndsThePause) {
    writeLog("+ old one\n+ old two\n");
    std::promise<void> paused;
    // The hook spins until stop is set, which the close does.
    LogWindow::loaderHook() = [&](Stage stage, const std::atomic<bool>& stop) {
        if (stage != Stage::paused) return;
        paused.set_value();
        while (!stop) std::this_thread::sleep_for(1ms);
    };
    auto* w = new LogWindow(26100, nullptr, "Quorvane - log");
    paused.get_future().wait();
    std::promise<void> logged;
    std::thread worker([&] {
        // Logged while the loader holds the pause.
        putsLog("while loading", 1);
        logged.set_value();
    });
    closeAndWait(w);
    auto done = logged.get_future();
    // A pause left held would block the worker for ever (and end the test here).
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the log stayed paused";
    worker.join();
    putsLog("later", 1);  // would wait for ever with the pause still held
    const std::string file = readLog();
    const auto at = file.find("while loading");
    ASSERT_NE(at, std::string::npos);
    // find equal to rfind means the line was written exactly once, and after the old lines.
    EXPECT_EQ(at, file.rfind("while loading"));
    EXPECT_GT(at, file.find("old two"));
    EXPECT_NE(file.find("later"), std::string::npos);
}

TEST_F(LogWindowTest, AutoScrollFollowsTheBox) {
    const struct {
        int stored;
        bool ticked;
        int afterToggle;
        int afterSecondToggle;
    } rows[] = {{1, true, 0, -1}, {-1, true, 0, -1}, {0, false, -1, 0}};
    writeLog("");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        cfg.autoScrollLog = r.stored;
        cfg.settingsChanged = 0;
        LogWindow* w = openLoaded();
        EXPECT_EQ(w->autoScrollBox()->isChecked(), r.ticked);
        w->autoScrollBox()->click();
        EXPECT_EQ(cfg.autoScrollLog, r.afterToggle);
        w->autoScrollBox()->click();
        EXPECT_EQ(cfg.autoScrollLog, r.afterSecondToggle);
        // settingsChanged is 1 after both clicks.
        EXPECT_EQ(cfg.settingsChanged, 1);
        closeAndWait(w);
    }
}

TEST_F(LogWindowTest, AutoScrollOffLeavesTheView) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "+ line " + std::to_string(i) + "\n";
    writeLog(text);
    cfg.autoScrollLog = 0;
    LogWindow* w = openLoaded();
    w->list()->scrollToTop();
    putsLog("new", 1);
    ASSERT_TRUE(pumpUntil([&] { return w->list()->count() == 201; }));
    // With auto-scroll off, the view stays at the top as lines arrive.
    EXPECT_EQ(w->list()->verticalScrollBar()->value(), 0);
    // The setting is read for each new line, not only when the window opens.
    cfg.autoScrollLog = -1;
    putsLog("newer", 1);
    ASSERT_TRUE(pumpUntil([&] { return w->list()->count() == 202; }));
    EXPECT_EQ(w->list()->verticalScrollBar()->value(), w->list()->verticalScrollBar()->maximum());
    closeAndWait(w);
}

TEST_F(LogWindowTest, ClearLeavesOneLineInFileAndList) {
    writeLog("+ old one\n+ old two\n");
    LogWindow* w = openLoaded();
    putsLog("just before", 1);
    // Clearing starts the file anew with one line ending in the logCleared text; "just before" is
    // gone from file and list alike.
    w->clearButton()->click();
    ASSERT_TRUE(flushLogWin(2000));
    pumpUntil([&] { return w->list()->count() >= 1; });
    QCoreApplication::processEvents();
    const QStringList l = entries(w->list());
    ASSERT_EQ(l.size(), 1);
    EXPECT_TRUE(l[0].endsWith(QString::fromStdString(resString(txt::logCleared))));
    const std::string file = readLog();
    // The single list entry is exactly the file's only line.
    EXPECT_EQ(file, l[0].toStdString() + "\n");
    closeAndWait(w);
}

TEST_F(LogWindowTest, ClearThatCannotRemoveTheFileSaysSo) {
    // A directory in place of the file: it cannot be removed while it holds a file.
    closeLog();
    cfg.log = (dir_ / "busy").string();
    fs::create_directories(dir_ / "busy");
    std::ofstream(dir_ / "busy" / "x") << "x";
    LogWindow* w = openLoaded();
    // getAnzahlFehler must rise by exactly one when the removal fails.
    const int errors = getAnzahlFehler();
    w->clearButton()->click();
    EXPECT_EQ(getAnzahlFehler(), errors + 1);
    ASSERT_TRUE(pumpUntil([&] { return w->list()->count() == 1; }));
    // The one line in the list after a failed clear starts with "# ".
    EXPECT_TRUE(w->list()->item(0)->text().startsWith("# "));
    EXPECT_TRUE(fs::exists(dir_ / "busy" / "x"));
    closeAndWait(w);
}

TEST_F(LogWindowTest, RectangleStoredOnlyWhenChanged) {
    writeLog("");
    cfg.logWindow = {50, 60, 650, 560};
    cfg.settingsChanged = 0;
    LogWindow* w = openLoaded();
    // Opening at the stored rectangle and closing without a move leaves settingsChanged at 0.
    EXPECT_EQ(fromQRect(w->geometry()), cfg.logWindow);
    closeAndWait(w);
    EXPECT_EQ(cfg.settingsChanged, 0);
    w = openLoaded();
    w->setGeometry(60, 70, 400, 300);
    closeAndWait(w);
    EXPECT_EQ(cfg.settingsChanged, 1);
    EXPECT_EQ(cfg.logWindow, fromQRect(QRect(60, 70, 400, 300)));
}

TEST_F(LogWindowTest, MainWindowKeepsOneAndTicksTheItem) {
    writeLog("");
    cfg.INIpath = (dir_ / "p.ini").string();
    cfg.showLog = 1;
    MainWindow main("Quorvane", {});
    // With showLog set, the main window opens the log window itself once events run.
    ASSERT_TRUE(pumpUntil([&] { return main.logWindow() != nullptr; }));
    EXPECT_TRUE(main.action(CMD_LOG_WINDOW)->isChecked());
    LogWindow* first = main.logWindow();
    // Triggering the item again keeps the same window and leaves it ticked.
    main.action(CMD_LOG_WINDOW)->trigger();
    EXPECT_EQ(main.logWindow(), first);
    EXPECT_TRUE(main.action(CMD_LOG_WINDOW)->isChecked());
    ASSERT_TRUE(pumpUntil([&] { return !first->loading(); }));
    first->close();
    // Closing the window unticks the item and clears showLog.
    ASSERT_TRUE(pumpUntil([&] { return main.logWindow() == nullptr && !main.action(CMD_LOG_WINDOW)->isChecked(); }));
    EXPECT_EQ(cfg.showLog, 0);
}

TEST_F(LogWindowTest, TitleFollowsALogFileChangedInTheSettings) {
    writeLog("\n+ 14 Dec 09:12:01 in the old file\n");
    cfg.INIpath = (dir_ / "p.ini").string();
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    MainWindow main("Quorvane", {});
    main.action(CMD_LOG_WINDOW)->trigger();
    ASSERT_NE(main.logWindow(), nullptr);
    EXPECT_EQ(main.logWindow()->windowTitle().toStdString(), "Quorvane - " + cfg.log);
    const std::string next = (dir_ / "other.log").string();
    std::ofstream(next, std::ios::binary) << "\n+ 14 Dec 09:13:01 in the new file\n";
    ASSERT_TRUE(pumpUntil([&] { return !main.logWindow()->loading(); }));
    // The settings notebook runs modally, so this timer fires inside its loop, sets the log field
    // and closes it; cfg.log equals next afterwards.
    QTimer::singleShot(0, [&] {
        if (auto* nb = qobject_cast<SettingsNotebook*>(QApplication::activeModalWidget())) {
            nb->generalPage->log->setText(QString::fromStdString(next));
            nb->close();
        }
    });
    main.action(CMD_SETTINGS)->trigger();
    ASSERT_EQ(cfg.log, next);
    ASSERT_NE(main.logWindow(), nullptr);
    EXPECT_EQ(main.logWindow()->windowTitle().toStdString(), "Quorvane - " + next);
    ASSERT_TRUE(pumpUntil([&] { return !main.logWindow()->loading(); }));
    // The list shows the new file, not the old one.
    const QStringList shown = entries(main.logWindow()->list());
    EXPECT_TRUE(shown.contains("+ 14 Dec 09:13:01 in the new file")) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.contains("+ 14 Dec 09:12:01 in the old file")) << shown.join('|').toStdString();
}

// A relative log file lives in the profile's folder, whatever folder the
// program started in, and the window's title names it whole.
TEST_F(LogWindowTest, RelativeLogLivesInTheProfileFolder) {
    closeLog();
    cfg.INIpath = (dir_ / "profile" / "p.ini").string();
    cfg.log = "rel.log";
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    const std::string whole = (dir_ / "profile" / "rel.log").string();
    // A relative log path resolves against the folder of INIpath.
    EXPECT_EQ(cfg.logPath(), whole);
    ASSERT_EQ(openLog(cfg.log), 0);
    putsLog("a line in the profile's folder", 1);
    EXPECT_TRUE(fs::exists(whole));
    // Nothing is written to the current working folder.
    EXPECT_FALSE(fs::exists("rel.log"));
    MainWindow main("Quorvane", {});
    main.action(CMD_LOG_WINDOW)->trigger();
    ASSERT_NE(main.logWindow(), nullptr);
    EXPECT_EQ(main.logWindow()->windowTitle().toStdString(), "Quorvane - " + whole);
    ASSERT_TRUE(pumpUntil([&] { return !main.logWindow()->loading(); }));
    bool found = false;
    for (const QString& e : entries(main.logWindow()->list())) found |= e.contains("a line in the profile's folder");
    EXPECT_TRUE(found);
    main.logWindow()->close();
    closeLog();
}

// The list is in the Tab chain and is read by keyboard: the keys scroll it,
// the focus marks no line, and a long line in the middle of the log can be
// scrolled to its end.
TEST_F(LogWindowTest, ListTakesTheFocusByTabAndScrollsByKeyboard) {
    std::string text = "\n";
    for (int i = 0; i < 200; ++i) {
        text += "+ 14 Dec 09:12:01 line " + std::to_string(i);
        if (i == 100) text += " " + std::string(200, 'x') + " end";
        text += "\n";
    }
    writeLog(text);
    LogWindow* w = openLoaded();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QListWidget* list = w->list();
    // Up to three Tabs to reach the list from wherever focus starts.
    for (int i = 0; i < 3 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    // -1 means focus arrived without marking a line.
    EXPECT_EQ(list->currentRow(), -1);

    QScrollBar* v = list->verticalScrollBar();
    ASSERT_GT(v->maximum(), 0);
    EXPECT_EQ(v->value(), v->maximum()) << "the view shows the end of the log";
    QTest::keyClick(list, Qt::Key_PageUp);
    EXPECT_LT(v->value(), v->maximum());
    const int afterPageUp = v->value();
    QTest::keyClick(list, Qt::Key_Up);
    // Up scrolls the view by one item.
    EXPECT_EQ(v->value(), afterPageUp - 1);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(v->value(), 0);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(v->value(), v->maximum());
    EXPECT_EQ(list->currentRow(), -1);

    QScrollBar* h = list->horizontalScrollBar();
    const QString longLine = list->item(101)->text();
    // The horizontal range plus the view's width covers the whole long line.
    EXPECT_GE(h->maximum() + list->viewport()->width(), list->fontMetrics().horizontalAdvance(longLine));
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_GT(h->value(), 0);
    closeAndWait(w);
}

}  // namespace
