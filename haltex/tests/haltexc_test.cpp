// The process killer: argument rules, name matching, and the program itself
// against real processes that the test starts under unique names.
#include "haltex/haltex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <spawn.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared for spawn, which hands each started process this test's environment plus at most one
// variable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Started again as a copy of this test with QV_HALTEX_COMM set, the program
// gives itself that process name and waits to be ended.
const bool renamedCopy = [] {
    // Runs during static initialization, before the test framework's main, so a copy started with
    // the variable never reaches any test.
    const char* name = std::getenv("QV_HALTEX_COMM");
    if (!name)
        return false;
    ::prctl(PR_SET_NAME, name);
    // PR_SET_NAME changes only the name in /proc/PID/stat, keeping at most 15 bytes, while
    // /proc/PID/exe still names the copied binary; pausing keeps that state until a signal ends
    // the process.
    for (;;)
        ::pause();
}();

// exitCode is -1 when the pipe failed or the program ended without a normal exit, as by a signal.
struct Result {
    int exitCode;
    std::string out;
};

// Runs the built program with the given arguments, standard output captured;
// with `uid` set, the program runs as that user.
Result runHaltexc(const std::vector<std::string>& args, uid_t uid = static_cast<uid_t>(-1),
                  std::string prog = std::string(QV_BIN_DIR) + "/haltexc") {
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Result r{-1, {}};
    int fds[2];
    if (::pipe(fds) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // The group is changed first, since once setuid has given up root setgid would be refused;
        // one number serves as both ids. 126 and 127 tell a failed switch and a failed exec apart.
        if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    // The write end was closed above, so read returns 0 once the child exits; reading everything
    // before waitpid keeps a child with more output than the pipe holds from blocking.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Starts argv[0] by its path, as posix_spawn does no PATH search, with extraEnv in NAME=value form
// added; returns the child's id or -1, and the caller reaps it.
pid_t spawn(const std::vector<std::string>& argv, const std::string& extraEnv = {}) {
    std::vector<char*> a;
    for (const std::string& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    if (!extraEnv.empty())
        env.push_back(const_cast<char*>(extraEnv.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), env.data()) != 0)
        return -1;
    return pid;
}

std::string readAll(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return {};
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// Empty for an unreadable link, as for an ended process or another user's; the error_code overload
// does not throw.
std::string exeOf(pid_t pid) {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : p.string();
}

// The first process running `exe`, waiting until the shell has started it.
pid_t waitForProgram(const std::string& exe) {
    // About five seconds in 10 ms rounds; each round returns the first /proc entry, in directory
    // order, whose exe link equals exe exactly, so exe must be the path the kernel reports.
    for (int i = 0; i < 500; ++i) {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string n = e.path().filename().string();
            if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos &&
                exeOf(std::atoi(n.c_str())) == exe)
                return std::atoi(n.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Signal 0 only checks existence and permission; a zombie still counts, so processes that are not
// this test's children are checked with endsSoon.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A process that is gone or only waits to be reaped by whoever adopted it.
bool endsSoon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (!f)
            return true;
        char line[512] = {};
        bool zombie = false;
        if (std::fgets(line, sizeof line, f)) {
            const char* close = std::strrchr(line, ')');
            // The state letter follows the space after the last ')'; 'Z' marks an ended process
            // not yet reaped.
            zombie = close && close[1] == ' ' && close[2] == 'Z';
        }
        std::fclose(f);
        if (zombie)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reaps a child, giving it a bounded time to end; a child still running is
// ended here so that no test leaves processes behind.
bool endedWithin(pid_t pid) {
    // waitpid returns pid only for a child of this process, so pid must be one; WNOHANG lets the
    // loop give up.
    for (int i = 0; i < 500; ++i) {
        int st;
        if (::waitpid(pid, &st, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

// A copy of sleep under a name no other process has.
class Copies : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart; remove_all clears a folder an interrupted
        // earlier run left behind.
        dir_ = fs::temp_directory_path() / ("haltex_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::path sleepBin = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
        ASSERT_TRUE(fs::exists(sleepBin)) << "the tests need a sleep program";
        // A copied sleep has a path and file name no unrelated process shares, so name arguments
        // only end processes this test started.
        prog_ = dir_ / ("qvnap" + std::to_string(::getpid()));
        fs::copy_file(sleepBin, prog_, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(fs::exists("/bin/sh")) << "the tests need /bin/sh";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string progName() const { return prog_.filename().string(); }
    fs::path dir_;
    fs::path prog_;
};

const char startText[] = "HaltExC.exe, 32-bit, Version 2.1\n";

}  // namespace

// Traced: "007" sums to 7; "2147483648" passes INT_MAX (2147483647) on its last digit, so pidValue
// returns 0, which kill never sees.
TEST(HaltexArguments, PidArgumentsAndValues) {
    struct Case { const char* arg; bool isPid; pid_t value; };
    const Case cases[] = {
        {"123", true, 123},
        {"007", true, 7},
        {"", true, 0},            // empty counts as an id of 0
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", true, 0},  // does not fit: never reaches kill()
        {"99999999999999999999", true, 0},
        {"-5", false, 0},
        {"12a", false, 0},
        {"sleep", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(haltex::isPidArgument(c.arg), c.isPid) << c.arg;
        if (c.isPid) {
            EXPECT_EQ(haltex::pidValue(c.arg), c.value) << c.arg;
        }
    }
}

// Traced: "/bin/sleep" ends "/usr/bin/sleep" and starts with '/', so it matches; in
// "/usr/bin/nosleep" the name follows 'o', not '/'; "/usr/a" is longer than "/a" and fails the
// size check at once.
TEST(HaltexMatching, NamesAgainstPaths) {
    struct Case { const char* path; const char* name; bool match; };
    const Case cases[] = {
        {"/usr/bin/sleep", "sleep", true},
        {"sleep", "sleep", true},
        {"/usr/bin/sleep", "bin/sleep", true},
        {"/usr/bin/sleep", "/usr/bin/sleep", true},
        {"/usr/bin/sleep", "/bin/sleep", true},
        {"/usr/bin/nosleep", "sleep", false},   // only the tail of a longer name
        {"/usr/bin/sleep", "Sleep", false},     // letter case counts
        {"/usr/bin/sleep", "slee", false},
        {"/usr/bin/sleep", "usr", false},       // a folder is no program
        {"/usr/bin/sleep", "", false},
        {"/a", "/usr/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(haltex::pathMatchesName(c.path, c.name), c.match) << c.path << " / " << c.name;
}

// Only the last path part is looked up, so "bashful" and "ssh" fail, and the empty path gives an
// empty base.
TEST(HaltexMatching, CommandShells) {
    for (const char* p : {"/bin/sh", "/usr/bin/dash", "/bin/bash", "/usr/bin/zsh"})
        EXPECT_TRUE(haltex::isCommandShell(p)) << p;
    for (const char* p : {"/usr/bin/sleep", "/usr/bin/bashful", "/usr/bin/ssh", ""})
        EXPECT_FALSE(haltex::isCommandShell(p)) << p;
}

TEST(HaltexSnapshot, SeesOwnParentAndPath) {
    haltex::Snapshot snap;
    ASSERT_EQ(haltex::readSnapshot("/proc", snap, 0), 0);
    auto self = std::find_if(snap.processes.begin(), snap.processes.end(),
                             [](const haltex::Process& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, snap.processes.end());
    EXPECT_EQ(self->parent, ::getppid());
    ASSERT_GE(self->module, 0);
    EXPECT_EQ(snap.modules[static_cast<size_t>(self->module)], exeOf(::getpid()));
    // The errno of the failed opendir comes back; snap's contents are not checked here.
    EXPECT_NE(haltex::readSnapshot("/nonexistent-proc-root", snap, 0), 0);
}

TEST(HaltexProgram, NoArgumentsShowsUsage) {
    Result r = runHaltexc({});
    EXPECT_EQ(r.exitCode, 87);
    EXPECT_EQ(r.out, std::string(startText) +
                         "\nUsage: HaltExC processname-or-PID processname-or-PID ...\n\n"
                         "*** PID must be in decimal ***\n");
}

TEST(HaltexProgram, IdsThatNameNoProcessSignalNothing) {
    // 0, the empty argument and an id too large never become kill(0) or
    // kill(-1): this test would not survive that.
    Result r = runHaltexc({"0", "", "2147483647", "99999999999"});
    EXPECT_EQ(r.exitCode, 0);
    // "0" and "" give pidValue 0, which killOne answers with ESRCH without calling kill; the id
    // too large also gives 0 but pidText prints it as written. endOutput adds the last line end.
    EXPECT_EQ(r.out, std::string(startText) +
                         "\nPid 0 not found\nPid 0 not found\nPid 2147483647 not found"
                         "\nPid 99999999999 not found\n");
}

// --help and --version are answered, never taken as the name of a program
// to end: a program of that name started by a shell lives on.
TEST_F(Copies, HelpAndVersionAreAnsweredAndSignalNothing) {
    const std::string usage = std::string(startText) +
                              "\nUsage: HaltExC processname-or-PID processname-or-PID ...\n\n"
                              "*** PID must be in decimal ***\n";
    const struct {
        const char* arg;
        std::string out;
    } cases[] = {{"--help", usage}, {"--version", "haltexc (Quorvane) 0.99.b\n"}};
    for (const auto& c : cases) {
        const fs::path named = dir_ / c.arg;
        fs::copy_file(prog_, named);
        // The quotes keep the path one word, and "; true" stops sh from replacing itself with the
        // program, so the shell stays its parent.
        const pid_t shell = spawn({"/bin/sh", "-c", "'" + named.string() + "' 60; true"});
        ASSERT_GT(shell, 0);
        const pid_t prog = waitForProgram(named.string());
        ASSERT_GT(prog, 0);
        const Result r = runHaltexc({c.arg});
        EXPECT_EQ(r.exitCode, 0) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
        EXPECT_TRUE(alive(prog)) << c.arg;
        EXPECT_TRUE(alive(shell)) << c.arg;
        ::kill(shell, SIGTERM);
        ::kill(prog, SIGTERM);
        // Only the shell is this test's child; the copy is reaped by whichever process adopts it.
        EXPECT_TRUE(endedWithin(shell));
    }
}

TEST_F(Copies, OtherFailureOfAnIdKill) {
    // A process of another user: as root the program runs as nobody against
    // our own process, otherwise against process 1.
    pid_t target = 1;
    uid_t runAs = static_cast<uid_t>(-1);
    pid_t child = -1;
    // As root every kill would be allowed, so the program runs as user 65534 against a child of
    // this test; otherwise it runs as this user against process 1, which it may not signal.
    if (::geteuid() == 0) {
        child = spawn({prog_.string(), "60"});
        ASSERT_GT(child, 0);
        target = child;
        runAs = 65534;
    }
    // A copy that the other user can surely reach, whatever the build folder's
    // permissions.
    fs::path copy = dir_ / "haltexc";
    fs::copy_file(fs::path(QV_BIN_DIR) / "haltexc", copy);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    Result r = runHaltexc({std::to_string(target)}, runAs, copy.string());
    EXPECT_EQ(r.exitCode, 0);
    // EPERM is printed as a number; a failed kill still leaves exit code 0.
    EXPECT_EQ(r.out, std::string(startText) + "\nFound Pid " + std::to_string(target) +
                         " but kill failed (RC=" + std::to_string(EPERM) + ")\n");
    if (child > 0) {
        EXPECT_TRUE(alive(child));
        ::kill(child, SIGTERM);
        EXPECT_TRUE(endedWithin(child));
    }
}

TEST_F(Copies, KillsById) {
    pid_t pid = spawn({prog_.string(), "60"});
    ASSERT_GT(pid, 0);
    Result r = runHaltexc({std::to_string(pid)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(startText) + "\nFound pid " + std::to_string(pid) + " and Killed it\n");
    EXPECT_TRUE(endedWithin(pid));
}

TEST_F(Copies, KillsProgramAndItsShellByName) {
    pid_t shell = spawn({"/bin/sh", "-c", prog_.string() + " 60; true"});
    ASSERT_GT(shell, 0);
    pid_t prog = waitForProgram(prog_.string());
    ASSERT_GT(prog, 0);
    // The shell's path as the kernel reports it, which differs from /bin/sh when that is a link;
    // haltexc prints this path.
    std::string shellPath = exeOf(shell);

    Result r = runHaltexc({progName()});
    EXPECT_EQ(r.exitCode, 0);
    // The program's line comes first, as killModule ends the shell only after the program's kill
    // succeeded.
    EXPECT_EQ(r.out, std::string(startText) + "\nFound " + prog_.string() + " (pid " +
                         std::to_string(prog) + ") and Killed it" + "\nFound " + shellPath +
                         " (pid " + std::to_string(shell) + ") and Killed it\n");
    EXPECT_TRUE(endedWithin(shell));
    // The copy is the shell's child, not this test's, so endsSoon waits for it.
    EXPECT_TRUE(endsSoon(prog));
}

TEST_F(Copies, ProgramWhoseParentIsNoShellIsLeftAlone) {
    pid_t pid = spawn({prog_.string(), "60"});   // parent: this test, no shell
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitForProgram(prog_.string()), pid);
    Result r = runHaltexc({progName()});
    EXPECT_EQ(r.exitCode, 0);
    // Without a shell parent nothing is signalled or printed: only the start line, with no line
    // end added.
    EXPECT_EQ(r.out, startText);
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(endedWithin(pid));
}

TEST_F(Copies, LongerFileNameDoesNotMatch) {
    // The name now follows 'x', not '/', so pathMatchesName rejects this path.
    fs::path longer = dir_ / ("x" + progName());
    fs::copy_file(prog_, longer);
    pid_t shell = spawn({"/bin/sh", "-c", longer.string() + " 60; true"});
    ASSERT_GT(shell, 0);
    pid_t prog = waitForProgram(longer.string());
    ASSERT_GT(prog, 0);
    Result r = runHaltexc({progName()});
    EXPECT_EQ(r.out, startText);
    EXPECT_TRUE(alive(prog));
    ::kill(shell, SIGKILL);
    ::kill(prog, SIGTERM);
    EXPECT_TRUE(endedWithin(shell));
    EXPECT_TRUE(endsSoon(prog));
}

TEST_F(Copies, IdsAreKilledBeforeNames) {
    // Runs prog_, whose path does not end in the second copy's name, so only the shell-run copy
    // matches by name.
    pid_t byId = spawn({prog_.string(), "60"});
    ASSERT_GT(byId, 0);
    fs::path second = dir_ / (progName() + "b");
    fs::copy_file(prog_, second);
    pid_t shell = spawn({"/bin/sh", "-c", second.string() + " 60; true"});
    ASSERT_GT(shell, 0);
    pid_t prog = waitForProgram(second.string());
    ASSERT_GT(prog, 0);

    // The name comes first, yet run handles every id before any name, so the id line must come
    // first.
    Result r = runHaltexc({second.filename().string(), std::to_string(byId)});
    EXPECT_EQ(r.exitCode, 0);
    std::string idLine = "\nFound pid " + std::to_string(byId) + " and Killed it";
    std::string nameLine = "\nFound " + second.string() + " (pid " + std::to_string(prog) + ")";
    ASSERT_NE(r.out.find(idLine), std::string::npos) << r.out;
    ASSERT_NE(r.out.find(nameLine), std::string::npos) << r.out;
    EXPECT_LT(r.out.find(idLine), r.out.find(nameLine));
    EXPECT_TRUE(endedWithin(byId));
    EXPECT_TRUE(endedWithin(shell));
}

TEST(HaltexProgram, RefusesItsOwnIdInAnySpelling) {
    // The shell hands its own id to haltexc and becomes it.
    const std::string prog = std::string(QV_BIN_DIR) + "/haltexc";
    // sh runs here: "$0" is haltexc and "$$" the shell's id, which exec keeps, so haltexc gets its
    // own id, plain and with leading zeros that pidValue ignores.
    Result r = runHaltexc({"-c", "exec \"$0\" \"$$\" \"000$$\"", prog}, static_cast<uid_t>(-1), "/bin/sh");
    EXPECT_EQ(r.exitCode, 0) << "haltexc ended itself";
    const std::string line = " refused: it is haltexc itself";
    ASSERT_EQ(r.out.rfind(startText, 0), 0u) << r.out;
    const std::size_t first = r.out.find(line);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Killed"), std::string::npos) << r.out;
}

TEST(HaltexProgram, RefusesTheInitProcess) {
    // Inside a PID namespace of its own, where process 1 is a shell made for
    // the test; the machine's own process 1 is never a target.
    const std::string unshare = fs::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare";
    // A new PID namespace, a fork so the command becomes its process 1, and a /proc of that
    // namespace.
    const std::vector<std::string> ns{"-p", "-f", "--mount-proc"};
    std::vector<std::string> probe = ns;
    probe.push_back("/bin/true");
    // A nonzero exit of the probe means the namespace may not be made here.
    if (!fs::exists(unshare) || runHaltexc(probe, static_cast<uid_t>(-1), unshare).exitCode != 0)
        GTEST_SKIP() << "a private PID namespace is not permitted here (unshare -p -f --mount-proc as root)";

    std::vector<std::string> args = ns;
    // The shell exits 9 unless it is process 1, runs haltexc with 1, 0001 and 01, all worth 1,
    // then echoes init-alive only if process 1, itself, survived.
    for (const char* a : {"/bin/sh", "-c",
                          "test $$ = 1 || exit 9; \"$0\" 1 0001 01; kill -0 1 && echo init-alive",
                          QV_BIN_DIR "/haltexc"})
        args.emplace_back(a);
    Result r = runHaltexc(args, static_cast<uid_t>(-1), unshare);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string refused = "\nPid 1 refused: it is the init process";
    // Three refusals, the line end endOutput adds, then the shell's echo.
    EXPECT_EQ(r.out, std::string(startText) + refused + refused + refused + "\ninit-alive\n");
}

TEST_F(Copies, ProcessNameCannotChooseItsParent) {
    // A shell that the renamed process claims as its parent: taken at its
    // word, haltexc would end that shell and the process with it.
    pid_t shell = spawn({"/bin/sh", "-c", prog_.string() + " 60; true"});
    ASSERT_GT(shell, 0);
    pid_t prog = waitForProgram(prog_.string());
    ASSERT_GT(prog, 0);

    fs::path renamer = dir_ / ("qvren" + std::to_string(::getpid()));
    // A copy of this test binary: its exe link ends in the name given to haltexc, and its static
    // initializer renames it.
    fs::copy_file("/proc/self/exe", renamer);
    // The name closes the parenthesis early and puts the shell's id where the parent field stands,
    // so a parser stopping at the first ')' or line would take that shell as parent; with an id of
    // up to seven digits it fits in 15 bytes.
    const std::string comm = ") S " + std::to_string(shell) + "\n";
    pid_t pid = spawn({renamer.string()}, "QV_HALTEX_COMM=" + comm);
    ASSERT_GT(pid, 0);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    bool renamed = false;
    // Up to five seconds until stat shows the new name in its parentheses.
    for (int i = 0; i < 500 && !renamed; ++i) {
        renamed = readAll(stat).find("(" + comm + ")") != std::string::npos;
        if (!renamed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(renamed) << readAll(stat);

    Result r = runHaltexc({renamer.filename().string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, startText);   // its real parent is this test, no shell
    EXPECT_TRUE(alive(shell));
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(endedWithin(pid));
    ::kill(shell, SIGKILL);
    ::kill(prog, SIGTERM);
    EXPECT_TRUE(endedWithin(shell));
    EXPECT_TRUE(endsSoon(prog));
}
