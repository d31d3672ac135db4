// The run control without windows: the order of the stages, the TCP/IP
// directions through the stage table, the end of a run, the reply linking
// of the two imports, and the host of batch runs without a display.

#include "app/runcore/batchhost.h"
#include "app/runcore/runcommands.h"
#include "app/runcore/runstages.h"
#include "app/runcore/tests/runhost_helper.h"
#include "app/runcore/tests/stagerecorder.h"
#include "core/config.h"
#include "core/transports.h"

#include <gtest/gtest.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Recorder = StageRecorder;

class RunCore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qvruncore." + std::to_string(::getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        cfg.INIpath = (dir / "test.ini").string();
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.POP3server = cfg.SMTPserver = cfg.NNTPserver = "";
        cfg.newGroups = 0;
        cfg.prgStart.clear();
        cfg.prgStop.clear();
        cfg.watchdog = 0;
        cfg.abbruch = 0;
        cfg.settingsChanged = 0;
        cfg.errorFlags = 0;
        rec.install(runStages(), {Transport::tcpip, Transport::soup, Transport::uucp}, true);
    }
    void TearDown() override {
        resetRunStages();
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.POP3server = cfg.SMTPserver = cfg.NNTPserver = "";
        cfg.prgStart.clear();
        cfg.errorFlags = 0;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Recorder rec;

    // The stages called other than scan and linking.
    std::set<std::string> transferStages() {
        std::set<std::string> t;
        for (const auto& s : rec.get())
            if (s.rfind("scan", 0) != 0 && s.rfind("link", 0) != 0) t.insert(s);
        return t;
    }
    fs::path dir;
};

TEST_F(RunCore, StagesRunInOrderForEachCommandAndBoxes) {
    struct Case {
        int command;
        bool mail, news, batch;
        std::vector<std::string> before;  // in this order
        std::set<std::string> imports;    // in any order, after `before`
    } cases[] = {
        {CMD_EXPORT, true, true, false, {"scanMail", "scanNews", "exportMail1", "exportNews1"}, {}},
        {CMD_EXPORT, false, true, true, {"scanNews", "exportNews1"}, {}},
        {CMD_IMPORT, true, true, true, {}, {"importMail1", "importNews1", "linkMail2", "linkNews2"}},
        {CMD_IMPORT, true, false, false, {}, {"importMail1", "linkMail2"}},
        {CMD_EXCHANGE, true, true, false, {"scanMail", "scanNews", "exportMail1", "exportNews1"},
         {"importMail1", "importNews1", "linkMail2", "linkNews2"}},
        {CMD_EXCHANGE, false, true, true, {"scanNews", "exportNews1"}, {"importNews1", "linkNews2"}},
    };
    for (const auto& c : cases) {
        rec.clear();
        TestHost h;
        h.run.setTicked(RunControl::mailBox, c.mail);
        h.run.setTicked(RunControl::newsBox, c.news);
        h.run.setBatchMode(c.batch);
        h.run.command(c.command);
        EXPECT_TRUE(h.run.active());
        EXPECT_FALSE(h.itemsEnabled);
        ASSERT_TRUE(h.pumpUntil([&] { return !h.run.active(); })) << c.command;
        EXPECT_TRUE(h.itemsEnabled);
        EXPECT_FALSE(h.progress);
        EXPECT_EQ(h.mainClosed, c.batch);
        const auto calls = rec.get();
        ASSERT_EQ(calls.size(), c.before.size() + c.imports.size()) << c.command;
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.before.size()), c.before);
        EXPECT_EQ(std::set<std::string>(calls.begin() + c.before.size(), calls.end()), c.imports);
    }
}

// Every TCP/IP direction goes through the stage table, so that a stand-in
// replaces the transfer; a direction without its server fails with its bit
// and calls nothing.
TEST_F(RunCore, TcpipDirectionsRunTheirStandInStages) {
    struct Case {
        int command;
        const char *pop3, *smtp, *nntp;
        std::set<std::string> transfers;  // the stages other than scan and linking
        std::uint32_t bits;
    } cases[] = {
        {CMD_EXPORT, "", "smtp.example.org", "news.example.org", {"exportMail0", "exportNews0"}, 0},
        {CMD_EXPORT, "pop.example.org", "", "", {"exportMail0"}, errNewsExport},
        {CMD_EXPORT, "", "", "news.example.org", {"exportNews0"}, errMailExport},
        {CMD_IMPORT, "pop.example.org", "", "news.example.org", {"importMail0", "importNews0", "newGroups"}, 0},
        {CMD_IMPORT, "", "", "news.example.org", {"importNews0"}, errMailImport},
        {CMD_IMPORT, "pop.example.org", "", "", {"importMail0", "newGroups"}, errNewsImport},
    };
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportTcpip;
    cfg.newGroups = 1;
    for (const auto& c : cases) {
        rec.clear();
        cfg.errorFlags = 0;
        cfg.POP3server = c.pop3;
        cfg.SMTPserver = c.smtp;
        cfg.NNTPserver = c.nntp;
        TestHost h;
        ASSERT_TRUE(h.runToEnd(c.command)) << c.command;
        const std::set<std::string> transfers = transferStages();
        EXPECT_EQ(transfers, c.transfers) << c.command << " " << c.pop3 << c.smtp << c.nntp;
        EXPECT_EQ(cfg.errorFlags.load(), c.bits);
    }
    // Reply linking of news by NNTP sits below the connections' bars.
    cfg.maxThreads = 4;
    cfg.POP3server = "pop.example.org";
    cfg.NNTPserver = "news.example.org";
    rec.clear();
    TestHost h;
    ASSERT_TRUE(h.runToEnd(CMD_IMPORT));
    const auto calls = rec.get();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "linkNews5"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "linkMail5"), 1);
}

// A UUCP import without its spool folder fails with its bit and calls
// nothing; the exports need no folder.
TEST_F(RunCore, UucpImportWithoutItsFolderFailsAlone) {
    struct Case {
        int command;
        const char *mailDir, *newsDir;
        std::set<std::string> transfers;
        std::uint32_t bits;
    } cases[] = {
        {CMD_IMPORT, "mail", "news", {"importMail2", "importNews2"}, 0},
        {CMD_IMPORT, "", "news", {"importNews2"}, errMailImport},
        {CMD_IMPORT, "mail", "", {"importMail2"}, errNewsImport},
        {CMD_EXPORT, "", "", {"exportMail2", "exportNews2"}, 0},
    };
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportUucp;
    for (const auto& c : cases) {
        rec.clear();
        cfg.errorFlags = 0;
        cfg.uucpMail = c.mailDir;
        cfg.uucpNews = c.newsDir;
        TestHost h;
        ASSERT_TRUE(h.runToEnd(c.command)) << c.command;
        const std::set<std::string> transfers = transferStages();
        EXPECT_EQ(transfers, c.transfers) << c.command << " " << c.mailDir << "/" << c.newsDir;
        EXPECT_EQ(cfg.errorFlags.load(), c.bits);
    }
    cfg.uucpMail.clear();
    cfg.uucpNews.clear();
}

// Every transport of the table has the program's own stage for each
// direction it serves, and the run control finds it by the transport's code.
TEST_F(RunCore, EveryTransportHasItsStagesForTheDirectionsItServes) {
    resetRunStages();
    const RunStages& s = runStages();
    for (const TransportInfo& t : transports()) {
        const std::optional<Transport> tr = transportOf(t.code);
        ASSERT_TRUE(tr) << t.code;
        EXPECT_EQ(static_cast<bool>(s.importMail[*tr]), (t.serves & mailImport) != 0) << t.code;
        EXPECT_EQ(static_cast<bool>(s.importNews[*tr]), (t.serves & newsImport) != 0) << t.code;
        EXPECT_EQ(static_cast<bool>(s.exportMail[*tr]), (t.serves & mailExport) != 0) << t.code;
        EXPECT_EQ(static_cast<bool>(s.exportNews[*tr]), (t.serves & newsExport) != 0) << t.code;
    }
    EXPECT_FALSE(transportOf(-1));
}

// The progress window closed while the start command runs, the cancelled
// start command and the last worker all ask for the end: it happens once.
TEST_F(RunCore, EndAskedForSeveralTimesEndsTheRunOnce) {
    cfg.prgStart = "exec sleep 30 >/dev/null 2>&1";
    TestHost h;
    h.run.command(CMD_EXPORT);
    ASSERT_TRUE(h.progress);
    h.pumpUntil([] { return false; }, 300ms);
    h.closeProgressWindow();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.run.active(); }));
    h.pumpUntil([] { return false; }, 300ms);  // any late request
    EXPECT_EQ(h.run.runsEnded(), 1);
    EXPECT_TRUE(h.itemsEnabled);
}

// The run control adds no wait of its own around reply linking (the
// engine's lock keeps the two sides apart): here each stand-in can finish
// only once the other has started, which a run control that holds one side
// back until the other is done never allows.
TEST_F(RunCore, ReplyLinkingOfBothImportsIsNotHeldBackByTheRunControl) {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool bothSeen[2] = {false, false};
    auto link = [&](int side) {
        std::unique_lock<std::mutex> l(m);
        ++started;
        cv.notify_all();
        bothSeen[side] = cv.wait_for(l, 10s, [&] { return started == 2; });
    };
    runStages().linkMailReplies = [&](int) { link(0); };
    runStages().linkNewsReplies = [&](int) { link(1); };
    TestHost h;
    ASSERT_TRUE(h.runToEnd(CMD_IMPORT));
    EXPECT_TRUE(bothSeen[0]);
    EXPECT_TRUE(bothSeen[1]);
}

// The batch host's loop, at most 20 s.
bool loopBounded(BatchHost& host) {
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec limit{};
    limit.it_value.tv_sec = 20;
    ::timerfd_settime(timer, 0, &limit, nullptr);
    bool timedOut = false;
    host.loop({{timer, [&] {
                    timedOut = true;
                    host.close();
                }}});
    ::close(timer);
    return !timedOut;
}

// The host of a batch run without a display hands the commands its workers
// post to the run control until the end of the run closes it.
TEST_F(RunCore, BatchHostLoopEndsWithTheBatchRun) {
    BatchHost host;
    host.runControl().setBatchMode(true);
    host.post(CMD_EXCHANGE);
    ASSERT_TRUE(loopBounded(host));
    EXPECT_TRUE(host.closed());
    EXPECT_EQ(host.runControl().runsEnded(), 1);
    std::vector<std::string> calls = rec.get();
    // The imports run side by side; their order is open.
    ASSERT_EQ(calls.size(), 8u);
    std::sort(calls.begin() + 4, calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"scanMail", "scanNews", "exportMail1", "exportNews1", "importMail1",
                                               "importNews1", "linkMail2", "linkNews2"}));
}

// A batch run runs its start and stop commands once each around its
// stages; an empty one runs nothing, and -P skips both.
TEST_F(RunCore, BatchRunRunsItsStartAndStopCommandsOnceUnlessSkipped) {
    struct Case {
        bool start, stop, skip;
    } cases[] = {{true, true, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    const fs::path out = dir / "commands";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " stop " << c.stop << " -P " << c.skip);
        fs::remove(out);
        cfg.prgStart = c.start ? "echo start >> '" + out.string() + "'" : "";
        cfg.prgStop = c.stop ? "echo stop >> '" + out.string() + "'" : "";
        rec.clear();
        {
            BatchHost host;
            host.runControl().setBatchMode(true);
            host.runControl().setSkipPrograms(c.skip);
            host.post(CMD_IMPORT);
            ASSERT_TRUE(loopBounded(host));
            EXPECT_EQ(host.runControl().runsEnded(), 1);
        }  // waits for the stop command
        std::ifstream in(out);
        const std::string ran{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(ran, c.skip ? "" : std::string(c.start ? "start\n" : "") + (c.stop ? "stop\n" : ""));
        std::vector<std::string> calls = rec.get();
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, (std::vector<std::string>{"importMail1", "importNews1", "linkMail2", "linkNews2"}));
    }
    cfg.prgStop.clear();
}

// A close queued before the run command (a rejected command line) runs
// nothing, as with the window.
TEST_F(RunCore, BatchHostCloseBeforeTheRunCommandRunsNothing) {
    BatchHost host;
    host.runControl().setBatchMode(true);
    host.post(CMD_CLOSE_MAIN);
    host.post(CMD_IMPORT);
    ASSERT_TRUE(loopBounded(host));
    EXPECT_EQ(host.runControl().runsEnded(), 0);
    EXPECT_TRUE(rec.get().empty());
}

// A watchdog of 0 or below is off: one below 0 once fired at once and ended
// the run by SIGALRM before its first stage was done.
TEST_F(RunCore, WatchdogOfZeroOrBelowIsOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int seconds : {0, -5, INT_MIN}) {
        EXPECT_EXIT(
            {
                cfg.watchdog = seconds;
                runStages().exportMail[Transport::soup] = [] {
                    std::this_thread::sleep_for(300ms);
                    return 0;
                };
                TestHost h;
                h.run.setTicked(RunControl::mailBox, true);
                h.run.command(CMD_EXPORT);
                const bool ended = h.pumpUntil([&] { return !h.run.active(); });
                std::_Exit(ended ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << seconds;
    }
}

}  // namespace
