// The host of batch runs without windows: its loop hands the commands the
// workers post to the run control until the end of the run closes it; a
// close queued before the run command runs nothing.

#include "batchhost.h"
#include "config.h"
#include "runcommands.h"
#include "runstages.h"
#include "stagerecorder.h"

#include <gtest/gtest.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class BatchHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qvbatchhost." + std::to_string(::getpid()));
        fs::create_directories(dir);
        cfg.INIpath = (dir / "test.ini").string();
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.prgStart.clear();
        cfg.prgStop.clear();
        cfg.watchdog = 0;
        cfg.abbruch = 0;
        cfg.settingsChanged = 0;
        cfg.errorFlags = 0;
        rec.install(runStages(), {transportSoup}, false);
    }
    void TearDown() override {
        resetRunStages();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the loop, at most 20 s.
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

    StageRecorder rec;
    fs::path dir;
};

TEST_F(BatchHostTest, ABatchRunClosesTheLoopWhenItEnds) {
    BatchHost host;
    host.runControl().setBatchMode(true);
    host.post(CMD_EXCHANGE);
    ASSERT_TRUE(loopBounded(host));
    EXPECT_TRUE(host.closed());
    EXPECT_EQ(host.runControl().runsEnded(), 1);
    std::vector<std::string> calls = rec.get();
    // The imports run side by side; their order is open.
    std::sort(calls.begin() + 4, calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"scanMail", "scanNews", "exportMail", "exportNews", "importMail",
                                               "importNews", "linkMail2", "linkNews2"}));
}

TEST_F(BatchHostTest, ACloseQueuedBeforeTheRunCommandRunsNothing) {
    BatchHost host;
    host.runControl().setBatchMode(true);
    host.post(CMD_CLOSE_MAIN);
    host.post(CMD_IMPORT);
    ASSERT_TRUE(loopBounded(host));
    EXPECT_EQ(host.runControl().runsEnded(), 0);
    EXPECT_TRUE(rec.get().empty());
}

}  // namespace
