// Starting outside programs: exit status, death by a signal, files on the
// standard handles, the child's own environment, and stopping a wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/childprogram.h"
#include "core/tests/testutil_helper.h"

namespace fs = std::filesystem;
using qv::SpawnRequest;
using qv::SpawnResult;
using qv::SpawnStop;
using Kind = SpawnResult::Kind;

namespace {

// Fills in only the program and its arguments; every other field of the request keeps its default.
SpawnRequest request(const std::string& program, std::vector<std::string> args) {
    SpawnRequest r;
    r.program = program;
    r.args = std::move(args);
    return r;
}

// Runs the script through /bin/sh -c, so the shell parses only this one argument.
SpawnRequest shell(const std::string& script) { return request("/bin/sh", {"-c", script}); }

// True once the process is gone or only waits to be reaped by whoever
// adopted it; waits a bounded time for that.
bool ends(pid_t pid) {
    // Polls /proc/<pid>/stat up to 500 times, 10 ms apart (about 5 s). An empty read means the
    // process is gone. The state letter is looked for after the last ')', because the command name
    // in parentheses may itself contain ')'; "Z" there means a zombie.
    for (int i = 0; i < 500; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the file holds a whole line ending in '\n', so a number the shell is still writing
// is never parsed; gives -1 after about 5 s.
pid_t pidFrom(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        const std::string s = readFile(file);
        if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

using ChildProgram = InTempDir;

// "kill $$" makes the shell signal itself. shellStatus follows the shell convention of 128 plus
// the signal number, e.g. SIGTERM 15 gives 143. success is true only for an ordinary exit with 0.
TEST_F(ChildProgram, ExitStatusAndDeathBySignal) {
    struct Case {
        const char* script;
        Kind kind;
        int value;
        int shellStatus;
    } cases[] = {
        {"exit 0", Kind::exited, 0, 0},
        {"exit 3", Kind::exited, 3, 3},
        {"exit 255", Kind::exited, 255, 255},
        {"kill -TERM $$", Kind::signalled, SIGTERM, 128 + SIGTERM},
        {"kill -KILL $$", Kind::signalled, SIGKILL, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        const SpawnResult r = qv::runProgram(shell(c.script));
        EXPECT_EQ(r.kind, c.kind) << c.script;
        EXPECT_EQ(r.value, c.value) << c.script;
        EXPECT_EQ(r.shellStatus(), c.shellStatus) << c.script;
        EXPECT_EQ(r.success(), c.value == 0 && c.kind == Kind::exited) << c.script;
    }
}

// A program that cannot be started reports notStarted with the errno in value (ENOENT for a
// missing path) and shell status 127. The same holds for a bare name not found in PATH and for an
// input file that cannot be opened.
TEST_F(ChildProgram, ProgramsThatCannotStart) {
    SpawnResult r = qv::runProgram(request((dir_ / "missing").string(), {}));
    EXPECT_EQ(r.kind, Kind::notStarted);
    EXPECT_EQ(r.value, ENOENT);
    EXPECT_EQ(r.shellStatus(), 127);
    EXPECT_FALSE(r.success());
    r = qv::runProgram(request("no-such-program-qv", {}));
    EXPECT_EQ(r.kind, Kind::notStarted);
    SpawnRequest req = shell("exit 0");
    req.input = (dir_ / "no-input").string();
    r = qv::runProgram(req);
    EXPECT_EQ(r.kind, Kind::notStarted) << "an input file that cannot be opened";
}

// With no errorOutput set, error output goes to the output file after the standard output, so
// "oops" follows cat's lines. The file is created with owner read and write only. The second run
// truncates out.txt, so it reads empty once error output has its own file.
TEST_F(ChildProgram, StandardHandlesFromAndToFiles) {
    writeFile(dir_ / "in.txt", "line one\nline two\n");
    SpawnRequest req = shell("cat; echo oops >&2");
    req.input = "in.txt";
    req.output = "out.txt";
    EXPECT_TRUE(qv::runProgram(req).success());
    EXPECT_EQ(readFile(dir_ / "out.txt"), "line one\nline two\noops\n") << "error output follows output";
    EXPECT_EQ(fs::status(dir_ / "out.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    req.errorOutput = "err.txt";
    req.input.clear();  // /dev/null: a reader sees the end at once
    EXPECT_TRUE(qv::runProgram(req).success());
    EXPECT_EQ(readFile(dir_ / "out.txt"), "");
    EXPECT_EQ(readFile(dir_ / "err.txt"), "oops\n");

    // The working directory is the child's only; the files stay ours.
    fs::create_directories(dir_ / "sub");
    req = shell("pwd");
    req.workDir = (dir_ / "sub").string();
    req.output = "where.txt";
    EXPECT_TRUE(qv::runProgram(req).success());
    EXPECT_EQ(readFile(dir_ / "where.txt"), fs::canonical(dir_ / "sub").string() + "\n");
}

// The arguments go straight to printf found through PATH, with no shell in between. Command
// substitution, the pipe, the redirection and "$QV_SPAWN_A" therefore come out literally, no file
// is created, and the empty last argument is kept.
TEST_F(ChildProgram, ArgumentsReachNoShellAndEnvironmentOnlyTheChild) {
    const std::string hostile = "$(touch pwned) `touch pwned`; touch pwned | x > y";
    SpawnRequest req = request("printf", {"%s|%s|%s", hostile, "$QV_SPAWN_A", ""});  // found in PATH
    req.output = "args.txt";
    EXPECT_TRUE(qv::runProgram(req).success());
    EXPECT_EQ(readFile(dir_ / "args.txt"), hostile + "|$QV_SPAWN_A|");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "y"));

    ::setenv("QV_SPAWN_A", "ours", 1);
    ::setenv("QV_SPAWN_B", "inherited", 1);
    // setEnv overrides QV_SPAWN_A and adds QV_SPAWN_C for the child only, while QV_SPAWN_B is
    // inherited; the checks after the run show our own environment is unchanged.
    req = shell("printf '%s,%s,%s' \"$QV_SPAWN_A\" \"$QV_SPAWN_B\" \"$QV_SPAWN_C\"");
    req.setEnv = {"QV_SPAWN_A=child's", "QV_SPAWN_C=new"};
    req.output = "env.txt";
    EXPECT_TRUE(qv::runProgram(req).success());
    EXPECT_EQ(readFile(dir_ / "env.txt"), "child's,inherited,new");
    EXPECT_STREQ(std::getenv("QV_SPAWN_A"), "ours");
    EXPECT_EQ(std::getenv("QV_SPAWN_C"), nullptr);
    ::unsetenv("QV_SPAWN_A");
    ::unsetenv("QV_SPAWN_B");
}

// newSession gives the shell its own group, which the sleeper joins. The stopper thread sets the
// flag only once the sleeper's pid is in the file, so the grandchild surely exists. After the 200
// ms grace the stop goes on to SIGKILL, and kill(pid, 0) failing shows the child was reaped.
TEST_F(ChildProgram, StopFlagEndsTheChildAndWhatItStarted) {
    // The shell ignores SIGTERM, so the stop has to go on to SIGKILL; its
    // own child is in its group and ends with it.
    SpawnRequest req = shell("trap '' TERM; sleep 60 & echo $! > sleeper; wait");
    req.newSession = true;
    std::atomic<int> flag{0};
    SpawnStop stop;
    stop.flag = &flag;
    stop.grace = std::chrono::milliseconds(200);
    std::thread stopper([&] {
        pidFrom(dir_ / "sleeper");
        flag = 1;
    });
    const SpawnResult r = qv::runProgram(req, stop);
    stopper.join();
    EXPECT_EQ(r.kind, Kind::stopped);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(::kill(r.pid, 0), -1) << "the child was reaped";
    const pid_t sleeper = pidFrom(dir_ / "sleeper");
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(ends(sleeper));
}

// Start and wait are separate calls here. A write to the eventfd stops the wait, and Child::leave
// returns stopped without signalling the child. The caller must then kill and wait again, which
// reaps it and reports the SIGKILL.
TEST_F(ChildProgram, StopDescriptorCanLeaveTheChildRunning) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    SpawnRequest req = shell("echo started > mark; exec sleep 60");
    SpawnStop stop;
    stop.fd = fd;
    stop.child = SpawnStop::Child::leave;
    std::thread stopper([&] {
        pidFrom(dir_ / "mark");
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    });
    int error = 0;
    const pid_t pid = qv::startProgram(req, &error);
    ASSERT_GT(pid, 0) << error;
    const SpawnResult r = qv::waitProgram(pid, stop);
    stopper.join();
    EXPECT_EQ(r.kind, Kind::stopped);
    EXPECT_EQ(r.pid, pid);
    EXPECT_EQ(::kill(pid, 0), 0) << "left running for the caller";
    ::kill(pid, SIGKILL);
    const SpawnResult after = qv::waitProgram(pid);
    EXPECT_EQ(after.kind, Kind::signalled);
    EXPECT_EQ(after.value, SIGKILL);
    ::close(fd);
}

// The flag is checked during the wait but never set, so the result is the script's own exit with 7
// after about 0.3 s.
TEST_F(ChildProgram, WaitWithoutStopRunsToTheEnd) {
    // A stop flag that is never set does not end the wait early.
    std::atomic<int> flag{0};
    SpawnStop stop;
    stop.flag = &flag;
    const SpawnResult r = qv::runProgram(shell("sleep 0.3; exit 7"), stop);
    EXPECT_EQ(r.kind, Kind::exited);
    EXPECT_EQ(r.value, 7);
}

}  // namespace

// The user's start and stop commands keep the program's own output and error
// output (a cron job mails what they say); other programs get /dev/null.
TEST_F(ChildProgram, InheritedOutputReachesTheCallersHandles) {
    // Saves descriptors 1 and 2 and flushes stdio first, so text still buffered in this process is
    // not written into caller.out. Both handles are pointed at that file for the two runs and
    // restored afterwards; only the inheritOutput run's lines may appear in it.
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ASSERT_GE(savedOut, 0);
    FILE* out = std::fopen("caller.out", "w");
    ASSERT_NE(out, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fileno(out), 1);
    ::dup2(fileno(out), 2);
    SpawnRequest r = shell("echo said; echo complained >&2");
    r.inheritOutput = true;
    const SpawnResult inherited = qv::runProgram(r);
    const SpawnResult dropped = qv::runProgram(shell("echo lost; echo lost >&2"));
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::fclose(out);
    EXPECT_TRUE(inherited.success());
    EXPECT_TRUE(dropped.success());
    EXPECT_EQ(readFile("caller.out"), "said\ncomplained\n");
}
