#include "haltex/haltex.h"

#include "platform/cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <unistd.h>
#include <unordered_map>

namespace haltex {

namespace {

constexpr char startText[] = "HaltExC.exe, 32-bit, Version 2.1\n";
constexpr char usageText[] =
    "\nUsage: HaltExC processname-or-PID processname-or-PID ...\n\n*** PID must be in decimal ***\n";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a pid argument without leading zeros, for the texts; an
// id too large for pid_t still prints as it was written.
std::string pidText(std::string_view arg) {
    size_t i = 0;
    while (i + 1 < arg.size() && arg[i] == '0')
        ++i;
    std::string s(arg.substr(i));
    return s.empty() ? std::string("0") : s;
}

// The parent id from the contents of /proc/PID/stat: "pid (comm) S ppid ...".
// comm may hold blanks and ')' itself, so the fields start after the last ')'.
bool parentFromStat(const std::string& stat, pid_t& parent) {
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream in(stat.substr(close + 1));
    std::string state;
    long ppid = -1;
    if (!(in >> state >> ppid) || ppid < 0 || ppid > INT_MAX)
        return false;
    parent = static_cast<pid_t>(ppid);
    return true;
}

std::string readLink(const std::string& path) {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// SIGTERM to one process: 0 or the errno value.
unsigned killOne(pid_t pid) {
    if (pid <= 0)
        return ESRCH;   // never a group or every process
    return ::kill(pid, SIGTERM) == 0 ? 0u : static_cast<unsigned>(errno);
}

// The texts after the start line each begin with a line end and end
// without one; the last is ended before the program ends, so that the shell's
// prompt starts a line of its own.
struct Output {
    std::FILE* file;
    bool lineOpen = false;
};

void printFlush(Output& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void printFlush(Output& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out.file, fmt, ap);
    va_end(ap);
    out.lineOpen = true;
    std::fflush(out.file);
}

int endOutput(Output& out, int exitCode) {
    if (out.lineOpen) std::fputc('\n', out.file);
    out.lineOpen = false;
    std::fflush(out.file);
    return exitCode;
}

// One name kill: the text for the result; ESRCH says nothing.
unsigned killNamed(Output& out, const std::string& path, pid_t pid) {
    unsigned rc = killOne(pid);
    if (rc == 0)
        printFlush(out, "\nFound %s (pid %u) and Killed it", path.c_str(), static_cast<unsigned>(pid));
    else if (rc != ESRCH)
        printFlush(out, "\nFound %s (pid %u) but kill failed (RC=%u)", path.c_str(),
                   static_cast<unsigned>(pid), rc);
    return rc;
}

// Ends the first process of module `m` and its parent shell. True when both
// kills succeeded.
bool killModule(Output& out, const Snapshot& snap, int m) {
    auto proc = std::find_if(snap.processes.begin(), snap.processes.end(),
                             [m](const Process& p) { return p.module == m; });
    if (proc == snap.processes.end())
        return false;
    pid_t parentPid = proc->parent;
    auto parent = std::find_if(snap.processes.begin(), snap.processes.end(),
                               [parentPid](const Process& p) { return p.pid == parentPid; });
    if (parent == snap.processes.end() || parent->module < 0)
        return false;
    const std::string& parentPath = snap.modules[static_cast<size_t>(parent->module)];
    if (!isCommandShell(parentPath))
        return false;
    if (killNamed(out, snap.modules[static_cast<size_t>(m)], proc->pid) != 0)
        return false;
    return killNamed(out, parentPath, parent->pid) == 0;
}

}  // namespace

bool isPidArgument(std::string_view arg) {
    return std::all_of(arg.begin(), arg.end(), isDigit);
}

pid_t pidValue(std::string_view arg) {
    long long v = 0;
    for (char c : arg) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
            return 0;
    }
    return static_cast<pid_t>(v);
}

bool pathMatchesName(std::string_view path, std::string_view name) {
    if (name.empty() || name.size() > path.size())
        return false;
    if (path.substr(path.size() - name.size()) != name)
        return false;
    size_t start = path.size() - name.size();
    return start == 0 || path[start - 1] == '/' || name.front() == '/';
}

bool isCommandShell(std::string_view path) {
    static constexpr std::string_view shells[] = {"sh", "dash", "bash", "ash", "ksh", "mksh", "zsh"};
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::find(std::begin(shells), std::end(shells), base) != std::end(shells);
}

int readSnapshot(const std::string& procRoot, Snapshot& snap, pid_t skipPid) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir)
        return errno ? errno : EIO;
    std::vector<pid_t> pids;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (n.empty() || !isPidArgument(n))
            continue;
        pid_t pid = pidValue(n);
        if (pid > 0 && pid != skipPid)
            pids.push_back(pid);
    }
    int rc = errno;
    ::closedir(dir);
    if (rc != 0)
        return rc;
    std::sort(pids.begin(), pids.end());

    std::unordered_map<std::string, int> moduleIndex;
    for (pid_t pid : pids) {
        std::string base = procRoot + "/" + std::to_string(pid);
        // The whole text: comm may hold a line feed, and a name such as
        // ") S 1234\n" would make the first line name a parent of its choice.
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        if (!statFile || stat.empty())
            continue;   // ended meanwhile
        Process p{pid, 0, -1};
        if (!parentFromStat(stat, p.parent))
            continue;
        std::string exe = readLink(base + "/exe");
        if (!exe.empty()) {
            auto [it, added] = moduleIndex.emplace(exe, static_cast<int>(snap.modules.size()));
            if (added)
                snap.modules.push_back(exe);
            p.module = it->second;
        }
        snap.processes.push_back(p);
    }
    return 0;
}

int run(int argc, char** argv, std::FILE* file) {
    // Never a name: a program called "--help" run by a shell would be ended.
    if (qv::cli::answered(argc, argv, std::string(startText) + usageText, qv::cli::versionLine("haltexc"), file))
        return exitOk;
    Output out{file};
    try {
        std::vector<std::string> pidArgs;
        std::vector<std::string> names;
        for (int i = 1; i < argc; ++i) {
            std::string_view a(argv[i]);
            if (isPidArgument(a))
                pidArgs.emplace_back(a);
            else
                names.emplace_back(a);
        }

        std::fputs(startText, file);
        if (argc <= 1) {
            std::fputs(usageText, file);
            std::fflush(file);
            return exitUsage;
        }

        // The process list is read before anything is killed: when it fails,
        // no process dies, not even those given by id.
        Snapshot snap;
        if (!names.empty()) {
            int rc = readSnapshot("/proc", snap, ::getpid());
            if (rc != 0) {
                printFlush(out, "\nProcess status query failed. RC: %u.", static_cast<unsigned>(rc));
                return endOutput(out, rc);
            }
        }

        const pid_t self = ::getpid();
        for (const std::string& arg : pidArgs) {
            pid_t pid = pidValue(arg);
            // The init process takes the whole system (or namespace) with it,
            // and ourselves we would end before the texts are out.
            if (pid == 1 || pid == self) {
                printFlush(out, "\nPid %u refused: %s", static_cast<unsigned>(pid),
                           pid == 1 ? "it is the init process" : "it is haltexc itself");
                continue;
            }
            unsigned rc = killOne(pid);
            if (rc == 0)
                printFlush(out, "\nFound pid %u and Killed it", static_cast<unsigned>(pid));
            else if (rc == ESRCH)
                printFlush(out, "\nPid %s not found", pidText(arg).c_str());
            else
                printFlush(out, "\nFound Pid %u but kill failed (RC=%u)", static_cast<unsigned>(pid), rc);
        }

        for (size_t m = 0; m < snap.modules.size(); ++m) {
            const std::string& path = snap.modules[m];
            bool named = std::any_of(names.begin(), names.end(),
                                     [&path](const std::string& n) { return pathMatchesName(path, n); });
            if (named && killModule(out, snap, static_cast<int>(m)))
                break;
        }
        return endOutput(out, exitOk);
    } catch (const std::bad_alloc&) {
        std::fputs("\nOut of memory!\n", file);
        std::fflush(file);
        return exitNoMemory;
    }
}

}  // namespace haltex
