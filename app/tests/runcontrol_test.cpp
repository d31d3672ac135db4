/*
 * Drives whole runs of MainWindow under Google Test, with a StageRecorder standing in for the run
 * stages, then checks which stages ran, in what order, and what the run left in the log and in the
 * global cfg. Each test's SetUp gives it its own temp directory and points every transport
 * direction at SOUP, so the recorder installed for Transport::soup sees every stage. SetUp also
 * clears the start and stop commands, the watchdog and the stop flag, and TearDown puts the stages
 * back. A test issues commands through MainWindow::command or the window's buttons, then pumps the
 * event loop with pumpUntil until runActive turns false before it looks at the results.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/runcore/runstages.h"
#include "app/runcore/tests/stagerecorder.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Recorder = StageRecorder;

// Log sink that keeps every log line so a test can count them; progress calls are accepted and
// dropped. A mutex guards the list so lines can arrive while count reads it.
class LogLines : public EventSink {
public:
    bool progressValue(int, int) override { return true; }
    bool progressText(int, std::string) override { return true; }
    bool logLine(std::string line) override {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(std::move(line));
        return true;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        // A line adds one whether it holds the text once or more, so the result counts lines, not
        // occurrences.
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        windowTestApp();
        // The pid and the test name give each process and each test a directory of its own.
        dir = fs::temp_directory_path() / ("qvrun." + std::to_string(::getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        cfg.INIpath = (dir / "test.ini").string();
        // All four directions use SOUP, the one transport the recorder is installed for below.
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.prgStart.clear();
        cfg.prgStop.clear();
        cfg.watchdog = 0;
        cfg.abbruch = 0;
        cfg.settingsChanged = 0;
        rec.install(runStages(), {Transport::soup}, false);
    }
    void TearDown() override {
        // Some tests replace entries of runStages() directly, so the stages are put back here
        // before the next test.
        resetRunStages();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<MainWindow> window(std::vector<std::string> args = {}) {
        return std::make_unique<MainWindow>("Quorvane test", parseCommandLine(args));
    }

    Recorder rec;
    fs::path dir;
};

TEST_F(RunControl, StagesRunInOrderForEachCommandAndBoxes) {
    struct Case {
        int command;
        bool mail, news;
        std::vector<std::string> before;  // in this order
        std::set<std::string> imports;    // in any order, after `before`
    } cases[] = {
        {CMD_EXPORT, true, true, {"scanMail", "scanNews", "exportMail", "exportNews"}, {}},
        {CMD_EXPORT, false, true, {"scanNews", "exportNews"}, {}},
        {CMD_IMPORT, true, true, {}, {"importMail", "importNews", "linkMail2", "linkNews2"}},
        {CMD_IMPORT, true, false, {}, {"importMail", "linkMail2"}},
        {CMD_EXCHANGE, true, true, {"scanMail", "scanNews", "exportMail", "exportNews"},
         {"importMail", "importNews", "linkMail2", "linkNews2"}},
        {CMD_EXCHANGE, false, true, {"scanNews", "exportNews"}, {"importNews", "linkNews2"}},
    };
    for (const auto& c : cases) {
        // The recorder outlives each case, so its calls are cleared before every run.
        rec.calls.clear();
        auto w = window();
        // The case's mail flag sets box 1002 and its news flag sets box 1003; the expected lists
        // show that only the ticked directions run.
        w->checkBox(1002)->setChecked(c.mail);
        w->checkBox(1003)->setChecked(c.news);
        w->command(c.command);
        EXPECT_TRUE(w->runActive());
        // While a run is active the import button is disabled, and it is enabled again once the
        // run ends.
        EXPECT_FALSE(w->button(CMD_IMPORT)->isEnabled());
        ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); })) << c.command;
        EXPECT_TRUE(w->button(CMD_IMPORT)->isEnabled());
        auto calls = rec.get();
        // The first before.size() calls must match in order, the rest only as a set. For example,
        // CMD_EXCHANGE with news only records four calls: scanNews and exportNews in that order,
        // then importNews and linkNews2 in any order.
        ASSERT_EQ(calls.size(), c.before.size() + c.imports.size()) << c.command;
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.before.size()), c.before);
        EXPECT_EQ(std::set<std::string>(calls.begin() + c.before.size(), calls.end()), c.imports);
    }
}

TEST_F(RunControl, NothingStoredLinksNothingAndTcpipWithoutServerSetsBits) {
    // With nothing stored, the recorded imports lead to no link stages, so only the two imports
    // appear.
    rec.stored = 0;
    auto w = window();
    w->command(CMD_IMPORT);
    ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }));
    auto calls = rec.get();
    EXPECT_EQ(std::set<std::string>(calls.begin(), calls.end()),
              (std::set<std::string>{"importNews", "importMail"}));
    EXPECT_EQ(calls.size(), 2u) << "no reply linking without stored messages";

    // Mail export over TCP/IP with no servers: bit 0x20, and the news export follows.
    rec.calls.clear();
    // Mail now exports over TCP/IP, which the recorder does not cover, and both servers are empty.
    // The run sets bit 0x20 in errorFlags and still goes on to the news export.
    cfg.exportMail = transportTcpip;
    cfg.POP3server.clear();
    cfg.SMTPserver.clear();
    w->command(CMD_EXPORT);
    ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }));
    EXPECT_TRUE(cfg.errorFlags.load() & 0x20);
    EXPECT_EQ(rec.get(), (std::vector<std::string>{"scanMail", "scanNews", "exportNews"}));
}

TEST_F(RunControl, ProgressCommandsFillTheBars) {
    auto w = window();
    // A two-second start command holds the run at its start, so the working window can be checked.
    cfg.prgStart = "sleep 2";
    w->command(CMD_EXPORT);
    ASSERT_TRUE(pumpUntil([&] { return w->currentWorkingWindow() != nullptr; }));
    WorkingWindow* ww = w->currentWorkingWindow();
    EXPECT_EQ(ww->barCount(), 3);
    ww->resize(400, ww->height());
    // With bar 1 at 202 pixels, value 255 fills 200 pixels and 128 fills 100. This fits a fill of
    // 200 × value / 255 rounded down, since 128 × 200 / 255 ≈ 100.4.
    ww->bar(1)->resize(202, ww->bar(1)->height());
    // CMD_PROGRESS_VALUE plus a bar index addresses that bar, and CMD_PROGRESS_TEXT works the same
    // way.
    w->command(CMD_PROGRESS_VALUE + 1, 255);
    EXPECT_EQ(ww->bar(1)->fill(), 200);
    w->command(CMD_PROGRESS_VALUE + 1, 128);
    EXPECT_EQ(ww->bar(1)->fill(), 100);
    w->command(CMD_PROGRESS_TEXT + 1, 0, "news");
    EXPECT_EQ(ww->bar(1)->text(), "news");
    // Stop twice: one stop, then the run ends.
    ww->stopButton()->click();
    // The click disables the stop button and sets abbruch to 1, so the run is asked to stop only
    // once and then ends by itself.
    EXPECT_FALSE(ww->stopButton()->isEnabled());
    EXPECT_EQ(cfg.abbruch.load(), 1);
    ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }));
}

// Escape in the progress window does what its Cancel button does, wherever
// the focus is in it.
TEST_F(RunControl, EscapeInTheProgressWindowStopsTheRunAsCancelDoes) {
    // With exec the shell becomes the sleep, so stopping the start command ends the sleep itself.
    cfg.prgStart = "exec sleep 30 >/dev/null 2>&1";
    auto w = window();
    w->command(CMD_EXPORT);
    ASSERT_TRUE(pumpUntil([&] { return w->currentWorkingWindow() != nullptr; }));
    WorkingWindow* ww = w->currentWorkingWindow();
    ww->show();
    ww->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ww));
    // The key goes to whichever widget has the focus, or to the window when none does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : ww, Qt::Key_Escape);
    EXPECT_EQ(cfg.abbruch.load(), 1);
    EXPECT_FALSE(ww->stopButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }, 10s));
    // A stage name starting with "export" would mean the run went on past the cancelled start
    // command.
    for (const std::string& call : rec.get()) EXPECT_EQ(call.rfind("export", 0), std::string::npos) << call;
}

TEST_F(RunControl, StopDuringStartCommandEndsRunAndStillRunsStopCommand) {
    const fs::path marker = dir / "stopped";
    cfg.prgStart = "exec sleep 30 >/dev/null 2>&1";  // keeps no test output open
    cfg.prgStop = "touch '" + marker.string() + "'";
    auto w = window();
    const auto started = std::chrono::steady_clock::now();
    w->command(CMD_IMPORT);
    // The predicate is never true, so this only pumps for 300 ms to let the start command begin.
    pumpUntil([] { return false; }, 300ms);
    w->stopRun();
    ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }));
    // Ending well inside the 30-second sleep shows that the start command was cut off rather than
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(rec.get().empty()) << "no import after a stopped start command";
    // The stop command is the touch of the marker, so the marker appearing shows it still ran
    // after the stop.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(marker); }, 5s)) << "the stop command ran";
}

// Closing the progress window while the start command runs asks for the end
// of the run three times (the window, the cancelled start command, the last
// worker); the run used to end twice, with every end step done again.
TEST_F(RunControl, ProgressWindowClosedDuringStartCommandEndsTheRunOnce) {
    cfg.prgStart = "exec sleep 30 >/dev/null 2>&1";
    LogLines log;
    // Log output goes to this sink for the test; it is set back to nullptr before the sink goes
    // out of scope.
    initLogWin(&log);
    {
        // The block destroys the window before the sink is detached.
        MainWindow w("Quorvane test", {});
        w.command(CMD_EXPORT);
        // The working window already exists when the command returns.
        ASSERT_NE(w.currentWorkingWindow(), nullptr);
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        w.currentWorkingWindow()->close();
        ASSERT_TRUE(pumpUntil([&] { return !w.runActive(); }, std::chrono::seconds(10)));
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // any late request
        // Pending log lines are flushed into the sink before they are counted.
        flushLogWin(5000);
        // Three requests to end the run must still produce exactly one run-end line.
        EXPECT_EQ(log.count(formatText(txt::runEnd)), 1);
    }
    initLogWin(nullptr);
    cfg.prgStart.clear();
}

// A news area that cannot be opened stops the run; the mail fetch, ended by
// that stop, says so (its mail stays on the server), and a whole run says
// nothing of the kind.
TEST_F(RunControl, DirectionEndedByTheStopSaysSo) {
    for (const bool newsFails : {true, false}) {
        SCOPED_TRACE(newsFails ? "news stops the run" : "whole run");
        // Replaces the SOUP news import; when newsFails is true it sets the stop flag, as an area
        // that cannot be opened would.
        runStages().importNews[Transport::soup] = [newsFails] {
            if (newsFails) cfg.abbruch = 1;
            return 0;
        };
        runStages().importMail[Transport::soup] = [newsFails] {
            // The mail fetch polls the stop flag between its mails.
            for (int i = 0; newsFails && !cfg.abbruch && i < 500; ++i) std::this_thread::sleep_for(10ms);
            return 0;
        };
        LogLines log;
        initLogWin(&log);
        {
            auto w = window();
            w->command(CMD_IMPORT);
            ASSERT_TRUE(pumpUntil([&] { return !w->runActive(); }));
            flushLogWin(5000);
        }
        initLogWin(nullptr);
        // Only the stopped pass logs that the mail fetch was stopped, while both passes log one
        // run end.
        EXPECT_EQ(log.count(formatText(txt::mailFetchStopped)), newsFails ? 1 : 0);
        EXPECT_EQ(log.count(formatText(txt::runEnd)), 1);
        // The stop flag is global, so it is cleared before the next pass.
        cfg.abbruch = 0;
    }
}

TEST_F(RunControl, BatchRunWithNothingTickedEndsByItself) {
    // "IN" with "-N" and "-M" makes a batch run with neither direction ticked.
    auto w = window({"IN", "-N", "-M"});
    EXPECT_TRUE(w->batchMode());
    // The whole run may start and end within one pass of the event loop.
    ASSERT_TRUE(pumpUntil([&] { return w->runsEnded() == 1; }));
    EXPECT_FALSE(w->runActive());
    EXPECT_TRUE(rec.get().empty());
}

TEST_F(RunControl, CommandLineOptionsAndTheirBoxes) {
    cfg.maxThreads = 3;
    cfg.maxThreadsSaved = 0;
    std::vector<std::string> seen;
    // From these options the test expects box 1005 unticked, box 1004 ticked, maxThreads 5 with
    // the old 3 kept in maxThreadsSaved, mail imported over UUCP, debug on and no batch mode.
    auto w = window({"-L", "-R", "-G", "5", "-P", "-U", "-D"});
    EXPECT_FALSE(w->checkBox(1005)->isChecked());
    EXPECT_TRUE(w->checkBox(1004)->isChecked());
    EXPECT_EQ(cfg.maxThreads, 5);
    EXPECT_EQ(cfg.maxThreadsSaved, 3);
    EXPECT_EQ(cfg.importMail, transportUucp);
    EXPECT_EQ(cfg.debug, 1);
    EXPECT_FALSE(w->batchMode());
    EXPECT_FALSE(w->commandLineRejected());
    // The options set debug and traceFiles globally, so these and the thread values are reset
    // before the next window.
    cfg.debug = cfg.traceFiles = 0;
    cfg.maxThreads = 3;
    cfg.maxThreadsSaved = 0;

    // Offscreen, a box takes its Cancel at once: the run does not start.
    auto bad = window({"-G", "11", "-D", "IN"});
    EXPECT_TRUE(bad->commandLineRejected());
    pumpUntil([] { return false; }, 200ms);
    EXPECT_FALSE(bad->runActive());
    EXPECT_EQ(cfg.maxThreads, 3);
    cfg.debug = cfg.traceFiles = 0;
}

TEST_F(RunControl, WatchdogEndsTheProcessBySignal) {
    // The threadsafe style runs the death test in a freshly started process, which suits a binary
    // with threads and Qt objects.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, a one-unit watchdog with a mail export that sleeps 10 seconds must end the
    // process by SIGALRM within the 8 seconds of pumping. If the child reaches std::_Exit(0)
    // instead, it exits normally and the expectation fails.
    EXPECT_EXIT(
        {
            cfg.watchdog = 1;
            runStages().exportMail[Transport::soup] = [] {
                std::this_thread::sleep_for(10s);
                return 0;
            };
            auto w = window();
            w->command(CMD_EXPORT);
            pumpUntil([] { return false; }, 8s);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGALRM), "");
}

}  // namespace
