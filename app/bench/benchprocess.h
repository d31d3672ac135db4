#pragma once
// What the program benchmarks share: one process timed from its start to its
// end, with its peak memory, the median of a series, and how many messages
// a run left in an area.

#include "app/tests/apptest_helper.h"
#include "platform/msgapi/msgapi.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct Timed {
    double seconds = 0;
    long peakKb = 0;  // largest resident size
    bool ok = false;  // exited with 0
    std::chrono::steady_clock::time_point started, ended;
};

// One process from its start to its end, waited for exactly (no polling
// delay in the figure) and at most `limit`. The peak comes from GNU time
// where it is there: a child's own count starts from its parent's size (a
// spawned child shares its parent's memory until it runs the program), and
// this parent is larger than an empty run.
inline Timed timeProcess(Sandbox& sb, const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::seconds limit) {
    Timed t;
    const std::filesystem::path timer = "/usr/bin/time", peakFile = sb.root() / "peak";
    const bool viaTimer = std::filesystem::exists(timer);
    std::vector<std::string> all = args;
    if (viaTimer) {
        all.insert(all.begin(), {"-f", "%M", "-o", peakFile.string(), program.string()});
        std::filesystem::remove(peakFile);
    }
    sb.program = viaTimer ? timer : program;
    t.started = std::chrono::steady_clock::now();
    const pid_t pid = sb.start(all);
    if (pid <= 0) return t;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&p, 1, static_cast<int>(limit.count() * 1000)) != 1) ::kill(pid, SIGKILL);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    t.ended = std::chrono::steady_clock::now();
    if (pidfd >= 0) ::close(pidfd);
    t.seconds = std::chrono::duration<double>(t.ended - t.started).count();
    t.peakKb = ru.ru_maxrss;
    if (viaTimer) {
        std::ifstream in(peakFile);
        in >> t.peakKb;
    }
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The messages of a Squish area; 0 when it cannot be opened.
inline long messageCount(const std::filesystem::path& area) {
    _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return 0;
    const long n = static_cast<long>(MsgGetNumMsg(a));
    MsgCloseArea(a);
    return n;
}

}  // namespace bench
