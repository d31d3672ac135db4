/*
 * Starts the built program as a child process inside a throw-away folder tree under /tmp and
 * collects how it ended. The constructor makes the tree, start spawns the program with an
 * environment and standard streams pointing into that tree, and wait reaps the child within a time
 * limit and reads back what it wrote. Standard output and error go to files named by a slot
 * number, so start and wait must be given the same slot for one child. The destructor removes the
 * whole tree, ignoring errors.
 */
#include "app/tests/apptest_helper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

Sandbox::Sandbox() {
    // mkdtemp replaces the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/qvapptest.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (auto d : {work(), config(), runtime(), root_ / "home", root_ / "tmp"})
        std::filesystem::create_directories(d);
    // Only the owner may use the runtime folder (mode 0700), as XDG_RUNTIME_DIR requires.
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    program = std::filesystem::path(QV_BIN_DIR) / "quorvane";
}

Sandbox::~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

pid_t Sandbox::start(const std::vector<std::string>& args, int stderrSlot) {
    std::map<std::string, std::string> vars;
    // The caller's environment is the base; every assignment below overrides it.
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // No display unless a test asks for one; the program must not find ours.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PGPPATH"})
        vars.erase(v);
    vars["HOME"] = (root_ / "home").string();
    vars["XDG_RUNTIME_DIR"] = runtime().string();
    vars["XDG_CONFIG_HOME"] = config().string();
    vars["TMPDIR"] = (root_ / "tmp").string();
    // The test's own variables come last, so they can replace even HOME or the XDG folders.
    for (auto& [k, v] : env) {
        if (v.empty()) vars.erase(k);
        else vars[k] = v;
    }
    // envStrings owns the texts that envp points into; both must live until posix_spawn has
    // returned.
    std::vector<std::string> envStrings;
    for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string errPath = (root_ / ("stderr" + std::to_string(stderrSlot))).string();
    const std::string outPath = (root_ / ("stdout" + std::to_string(stderrSlot))).string();
    // Standard input is /dev/null so the program never waits on a terminal; the output files are
    // truncated so a reused slot holds only this run.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, work().c_str());
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does no PATH search; on failure the caller gets -1,
    // which wait turns into an empty result.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

ProgramResult Sandbox::wait(pid_t pid, std::chrono::milliseconds timeout, int stderrSlot) {
    ProgramResult r;
    if (pid <= 0) return r;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        // Past the deadline the child is killed and reaped; exited stays false, and what it wrote
        // so far is still returned.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.err = readFile(root_ / ("stderr" + std::to_string(stderrSlot)));
            r.out = readFile(root_ / ("stdout" + std::to_string(stderrSlot)));
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal also leaves exited false and exitCode -1.
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exitCode = WEXITSTATUS(status);
    }
    r.err = readFile(root_ / ("stderr" + std::to_string(stderrSlot)));
    r.out = readFile(root_ / ("stdout" + std::to_string(stderrSlot)));
    return r;
}

std::string Sandbox::readFile(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
