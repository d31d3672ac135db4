// Batch runs that meet another instance, and a batch run ended by a signal.
// The long runs here wait in their start command, which the test releases.

#include "app/instanceguard.h"
#include "app/startup.h"
#include "app/tests/apptest_helper.h"
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A profile whose runs wait in the start command until the file "go"
// exists; each run notes itself in "runs". Language 2 is missing, so the
// settings are marked changed and saved at the end.
std::vector<std::string> gatedProfile(const Sandbox& sb) {
    qv::Profile p;
    p.setInteger("common", "language", 2);
    p.setBytes("common", "log", "test.log");
    p.setBytes("areas", "emailPath", (sb.work() / "email").string());  // something to do
    // Bounded, so that nothing is left behind when a test fails.
    p.setBytes("common", "prgStart",
               "echo $$ >> runs; i=0; while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done");
    p.save((sb.work() / "test.ini").string());
    return {"-I", (sb.work() / "test.ini").string()};
}

// Whatever a test leaves: the gate opens and the programs it started end.
struct Cleanup {
    const Sandbox& sb;
    std::vector<pid_t> pids;
    ~Cleanup() {
        std::ofstream(sb.work() / "go").put('\n');
        for (pid_t p : pids) {
            if (::waitpid(p, nullptr, WNOHANG) == 0) {
                ::kill(p, SIGKILL);
                ::waitpid(p, nullptr, 0);
            }
        }
    }
};

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::vector<std::string> plus(std::vector<std::string> a, std::initializer_list<const char*> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A variable of the test process's environment, set back at the end.
class EnvFor {
public:
    // nullopt: unset.
    EnvFor(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        set(value);
    }
    ~EnvFor() { set(old_); }
    void set(const std::optional<std::string>& value) {
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(BatchTurn, OneLockForTheUserWithOrWithoutARuntimeFolder) {
    // A run from a desktop session and one from cron (no XDG_RUNTIME_DIR)
    // once took two locks and fetched the same mailbox at once.
    Sandbox sb;
    EnvFor home("HOME", sb.home().string());
    EnvFor runtime("XDG_RUNTIME_DIR", sb.runtime().string());
    InstanceGuard desktop;
    ASSERT_TRUE(desktop.acquire(true));
    runtime.set(std::nullopt);
    InstanceGuard cron;
    EXPECT_FALSE(cron.acquire(true));
    EXPECT_EQ(cron.lockPath(), desktop.lockPath());
}

// A usual lock that cannot be used (a run under sudo left it to root, or
// something else stands at its path) once let every run go unguarded: two
// batch runs fetched one mailbox at once. The fallback keeps them apart.
TEST(BatchTurn, UnusableLockFallsBackToTheTemporaryFolder) {
    const struct {
        const char* name;
        std::function<bool(const fs::path& folder)> spoil;  // false: cannot be made here
    } cases[] = {
        {"another user's file",
         [](const fs::path& f) {
             std::ofstream(f / "quorvane.lock").put('\n');
             return ::chown((f / "quorvane.lock").c_str(), 65534, 65534) == 0 && ::getuid() != 65534;
         }},
        {"a folder", [](const fs::path& f) { return fs::create_directory(f / "quorvane.lock"); }},
        {"a dangling link",
         [](const fs::path& f) {
             fs::create_symlink(f / "gone", f / "quorvane.lock");
             return true;
         }},
        {"no state folder",
         [](const fs::path& f) {
             fs::remove_all(f);
             std::ofstream(f).put('\n');  // a file where the folder should be
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        EnvFor home("HOME", sb.home().string());
        fs::create_directories(sb.lockFolder());
        if (!c.spoil(sb.lockFolder())) {
            std::printf("skipped (needs root): %s\n", c.name);
            continue;
        }
        const fs::path tmp = sb.root() / "tmp";
        InstanceGuard first(tmp.string());
        ASSERT_TRUE(first.acquire(true));
        EXPECT_TRUE(first.guarded());
        EXPECT_EQ(first.lockPath(), (tmp / ("quorvane-" + std::to_string(::getuid()) + ".lock")).string());
        EXPECT_FALSE(first.whyNotUsual().empty());
        InstanceGuard second(tmp.string());
        EXPECT_FALSE(second.acquire(true)) << "the second run waits for the first";
        EXPECT_EQ(second.holder().kind, InstanceGuard::Holder::Kind::batch);
    }
}

TEST(BatchTurn, WithoutAnyUsableLockTheRunGoesOnAndSaysWhy) {
    Sandbox sb;
    EnvFor home("HOME", sb.home().string());
    fs::create_directories(sb.lockFolder() / "quorvane.lock");
    const fs::path tmp = sb.root() / "tmp";
    fs::create_directories(tmp / ("quorvane-" + std::to_string(::getuid()) + ".lock"));
    InstanceGuard guard(tmp.string());
    EXPECT_TRUE(guard.acquire(true));
    EXPECT_FALSE(guard.guarded());
    EXPECT_NE(guard.whyNotUsual().find(tmp.string()), std::string::npos) << guard.whyNotUsual();
    EXPECT_EQ(guard.usualLockPath(), (sb.lockFolder() / "quorvane.lock").string());
}

// The run names the lock it used in its log.
TEST(BatchTurn, RunLogsTheFallbackLockItUsed) {
    Sandbox sb;
    const auto args = gatedProfile(sb);
    std::ofstream(sb.work() / "go").put('\n');
    fs::create_directories(sb.lockFolder() / "quorvane.lock");
    const ProgramResult r = sb.run(plus(args, {"IN", "-M", "-N"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = sb.readFile(sb.work() / "test.log");
    const std::string fallback = "/tmp/quorvane-" + std::to_string(::getuid()) + ".lock";
    const std::size_t at = log.find((sb.lockFolder() / "quorvane.lock").string());
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(fallback, at), std::string::npos) << log;
}

TEST(BatchTurn, GuardTellsBatchFromWindowAndWaitsForTheLock) {
    Sandbox sb;
    EnvFor home("HOME", sb.home().string());
    using Kind = InstanceGuard::Holder::Kind;
    auto first = std::make_unique<InstanceGuard>();
    ASSERT_TRUE(first->acquire(true));
    auto second = std::make_unique<InstanceGuard>();
    EXPECT_FALSE(second->acquire(true));
    EXPECT_EQ(second->holder().kind, Kind::batch);
    EXPECT_EQ(second->holder().pid, ::getpid());
    EXPECT_EQ(second->waitForTurn(300ms, 50ms), InstanceGuard::Turn::timedOut);

    std::thread ender([&] {
        std::this_thread::sleep_for(200ms);
        first.reset();
    });
    EXPECT_EQ(second->waitForTurn(20s, 50ms), InstanceGuard::Turn::got);
    ender.join();
    second.reset();

    // A window instance: a batch run does not wait for it.
    InstanceGuard window;
    ASSERT_TRUE(window.acquire(false));
    InstanceGuard batch;
    EXPECT_FALSE(batch.acquire(true));
    EXPECT_EQ(batch.holder().kind, Kind::window);
    EXPECT_EQ(batch.waitForTurn(20s, 50ms), InstanceGuard::Turn::window);
}

TEST(BatchTurn, SecondBatchRunWaitsForTheFirstThenRuns) {
    Sandbox sb;
    const auto args = gatedProfile(sb);
    Cleanup cleanup{sb, {}};
    const pid_t first = sb.start(plus(args, {"IN", "-M", "-N"}), 1);
    ASSERT_GT(first, 0);
    cleanup.pids.push_back(first);
    ASSERT_TRUE(waitFor([&] { return fs::exists(sb.work() / "runs"); })) << sb.readFile(sb.root() / "stderr1");

    const pid_t second = sb.start(plus(args, {"OUT", "-M", "-N"}), 2);
    ASSERT_GT(second, 0);
    cleanup.pids.push_back(second);
    ASSERT_TRUE(waitFor([&] { return sb.readFile(sb.root() / "stderr2").find("waits") != std::string::npos; }))
        << sb.readFile(sb.root() / "stderr2");
    EXPECT_EQ(lines(sb.readFile(sb.work() / "runs")), 1) << "the second has not run yet";

    std::ofstream(sb.work() / "go").put('\n');
    const ProgramResult r1 = sb.wait(first, 30s, 1);
    const ProgramResult r2 = sb.wait(second, 30s, 2);
    ASSERT_TRUE(r1.exited) << r1.err;
    ASSERT_TRUE(r2.exited) << r2.err;
    EXPECT_EQ(r1.exitCode, 0) << r1.err;
    EXPECT_EQ(r2.exitCode, 0) << r2.err;
    EXPECT_NE(r2.err.find("starts now"), std::string::npos) << r2.err;
    EXPECT_EQ(lines(sb.readFile(sb.work() / "runs")), 2) << "both runs happened";
    const std::string log = sb.readFile(sb.work() / "test.log");
    std::size_t runsEnded = 0;
    for (std::size_t at = log.find("Run finished"); at != std::string::npos; at = log.find("Run finished", at + 1))
        ++runsEnded;
    EXPECT_EQ(runsEnded, 2u) << log;
}

TEST(BatchTurn, BatchRunMeetingAWindowEndsWithZeroAndSaysSo) {
    Sandbox sb;
    const auto args = gatedProfile(sb);
    sb.env["QT_QPA_PLATFORM"] = "offscreen";
    Cleanup cleanup{sb, {}};
    const pid_t window = sb.start(args, 1);
    ASSERT_GT(window, 0);
    cleanup.pids.push_back(window);
    ASSERT_TRUE(waitFor([&] { return fs::exists(sb.lockFolder() / "quorvane.sock"); }))
        << sb.readFile(sb.root() / "stderr1");

    const ProgramResult r = sb.run(plus(args, {"IN"}), 20s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("did not happen"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(sb.work() / "runs")) << "no run was started";
    EXPECT_EQ(::kill(window, 0), 0) << "the window instance goes on";
    ::kill(window, SIGTERM);
    EXPECT_TRUE(sb.wait(window, 20s, 1).exited);
}

TEST(BatchTurn, BatchRunStoppedBySignalEndsByThatSignalAfterItsShutDown) {
    Sandbox sb;
    const auto args = gatedProfile(sb);
    Cleanup cleanup{sb, {}};
    const pid_t pid = sb.start(plus(args, {"IN"}), 1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(sb.work() / "runs"); })) << sb.readFile(sb.root() / "stderr1");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);

    int status = 0;
    const bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    // The start command was left running when the run stopped; end it here.
    const pid_t command = std::atoi(sb.readFile(sb.work() / "runs").c_str());
    if (command > 0) ::kill(command, SIGKILL);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGTERM);

    // The orderly end came first: settings saved, log closed.
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_NE(log.find("Stop requested"), std::string::npos) << log;
    EXPECT_NE(log.find("Quorvane ended"), std::string::npos) << log;
    auto prof = qv::Profile::load((sb.work() / "test.ini").string());
    EXPECT_EQ(prof.integer("common", "language"), 0) << "settings saved";
}

}  // namespace
