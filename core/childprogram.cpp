/*
 * Starts a child program with posix_spawnp and waits for it, turning the outcome into a
 * SpawnResult. startProgram builds the argument vector and a merged environment, redirects
 * standard input, output and error output, and resets the child's signal mask and dispositions.
 * waitProgram watches the child through a pidfd or by polling, ends it with SIGTERM and then
 * SIGKILL on a stop or at its time limit, and only then reaps it with waitpid. Until that reap the
 * wait only peeks at the child, so its id stays valid for kill. runProgram chains the two and
 * reports a failed start as notStarted.
 */
#include "core/childprogram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace qv {

namespace {

// With a pidfd but a stop flag, the wait still wakes this often to read the flag.
constexpr int stopPollMs = 100;
// Without a pidfd the wait looks at the child this often.
constexpr int reapPollMs = 20;

// "NAME" of a "NAME=value" entry.
std::string_view nameOf(const std::string& entry) {
    const std::size_t eq = entry.find('=');
    // An entry without '=' is all name.
    return std::string_view(entry).substr(0, eq == std::string::npos ? entry.size() : eq);
}

bool replaced(const char* inherited, const std::vector<std::string>& set) {
    for (const std::string& s : set) {
        const std::string_view n = nameOf(s);
        // The '=' check keeps the inherited "PATHX=..." from matching a set entry named PATH.
        if (std::strncmp(inherited, n.data(), n.size()) == 0 && inherited[n.size()] == '=') return true;
    }
    return false;
}

// A descriptor that becomes readable when the child ends; -1 where the kernel
// has none (the wait then polls waitpid).
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Only built where the header defines the number; any failure gives -1 and the wait falls back
    // to polling.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// A check that never blocks: a poll timeout of 0 only reports the fd's present state; hang-up and
// error count as a stop too.
bool stopRequested(const SpawnStop& stop) {
    if (stop.flag && stop.flag->load() != 0) return true;
    if (stop.fd >= 0) {
        pollfd p{stop.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    }
    return false;
}

SpawnResult fromStatus(pid_t pid, int status) {
    SpawnResult r;
    r.pid = pid;
    if (WIFEXITED(status)) {
        r.kind = SpawnResult::Kind::exited;
        r.value = WEXITSTATUS(status);
    } else {
        r.kind = SpawnResult::Kind::signalled;
        // A status that is neither an exit nor a signal death is reported as signalled with value
        // 0.
        r.value = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return r;
}

enum class Wait { ended, stopped, timedOut, failed };

// Waits until the child has ended, without reaping it (its id stays taken
// until then), until the stop asks for it, or until limitMs pass (negative:
// no limit). `err` holds errno after a failure.
Wait waitFor(pid_t pid, int pidfd, const SpawnStop* stop, int limitMs, int& err) {
    int waited = 0;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped; with WNOHANG a running child gives 0 and si_pid 0, so
        // only a matching si_pid means it ended.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid) return Wait::ended;
        } else if (errno != EINTR) {
            err = errno;
            return Wait::failed;
        }
        if (stop && stopRequested(*stop)) return Wait::stopped;
        if (limitMs >= 0 && waited >= limitMs) return Wait::timedOut;

        // A pidfd wakes us when the child ends; the stop flag still needs a
        // look now and then, and without a pidfd so does the child.
        int slice = -1;
        if (pidfd < 0) slice = reapPollMs;
        else if (stop && stop->flag) slice = stopPollMs;
        // Example: no pidfd, limit 50 ms, 40 waited: slice = min(20, 10) = 10. A pidfd, no flag
        // and no limit gives -1, blocking until a descriptor wakes the poll.
        if (limitMs >= 0) slice = slice < 0 ? limitMs - waited : std::min(slice, limitMs - waited);
        pollfd p[2];
        nfds_t n = 0;
        if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
        if (stop && stop->fd >= 0) p[n++] = {stop->fd, POLLIN, 0};
        if (::poll(p, n, slice) < 0 && errno != EINTR) {
            err = errno;
            return Wait::failed;
        }
        // Whole slices are counted even when poll wakes early, so the limit can be reached sooner
        // than real time.
        if (slice > 0) waited += slice;  // enough to reach a limit
    }
}

}  // namespace

int SpawnResult::shellStatus() const {
    switch (kind) {
        case Kind::exited: return value;
        case Kind::signalled:
        // A timedOut child that exited meanwhile has value 0 and gives 128.
        case Kind::timedOut: return 128 + value;
        case Kind::notStarted: return 127;
        default: return -1;
    }
}

pid_t startProgram(const SpawnRequest& request, int* error) {
    int dummy = 0;
    // The error pointer is optional; a local takes the errno when it is null.
    if (!error) error = &dummy;
    *error = 0;

    std::vector<char*> argv;
    // posix_spawnp takes char* const[]; the strings live in the request until after the call.
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!replaced(*e, request.setEnv)) env.emplace_back(*e);
    // setEnv entries come after the filtered inherited ones; two setEnv entries of the same name
    // are both passed.
    env.insert(env.end(), request.setEnv.begin(), request.setEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        *error = rc;
        return -1;
    }
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        *error = rc;
        return -1;
    }
    const char* in = request.input.empty() ? "/dev/null" : request.input.c_str();
    // An open inputFd wins over the input file name.
    if (request.inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    if (request.inheritOutput) {
        // Nothing to do: the child keeps descriptors 1 and 2.
    } else if (request.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, 1);
    } else if (request.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, request.output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (request.inheritOutput) {
    } else if (request.errorOutput.empty()) {
        // File actions run in order, so error output follows whatever descriptor 1 became just
        // above.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, request.errorOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // The chdir is queued after the opens, so relative input and output names resolve from the
    // caller's directory.
    if (!request.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.workDir.c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Both flags are needed for the empty mask and the default actions set above to take effect.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The copy may hold a pass phrase: clear it before the memory goes back.
    for (std::string& e : env) std::fill(e.begin(), e.end(), '\0');
    if (rc != 0) {
        *error = rc;
        return -1;
    }
    return pid;
}

SpawnResult waitProgram(pid_t pid, const SpawnStop& stop, bool newSession) {
    SpawnResult r;
    r.pid = pid;
    const int pidfd = openPidfd(pid);
    int err = 0;
    const bool stoppable = stop.flag || stop.fd >= 0;
    // A limit of 0 or less means no limit (-1).
    const int limitMs = stop.limit.count() > 0 ? static_cast<int>(stop.limit.count()) : -1;
    Wait w = waitFor(pid, pidfd, stoppable ? &stop : nullptr, limitMs, err);
    const bool timedOut = w == Wait::timedOut;
    const bool stopped = w == Wait::stopped;
    // With leave the child keeps running unreaped; a time limit still ends it, as only a stop
    // checks leave.
    if (stopped && stop.child == SpawnStop::Child::leave) {
        if (pidfd >= 0) ::close(pidfd);
        r.kind = SpawnResult::Kind::stopped;
        return r;
    }
    if (stopped || timedOut) {
        // A negative id sends the signal to the whole process group the child leads.
        const pid_t target = newSession ? -pid : pid;
        ::kill(target, SIGTERM);
        // The grace wait ignores the stop, which has already been seen.
        w = waitFor(pid, pidfd, nullptr, static_cast<int>(stop.grace.count()), err);
        if (w == Wait::timedOut) {
            ::kill(target, SIGKILL);
            w = waitFor(pid, pidfd, nullptr, -1, err);
        }
        // The leader is not reaped yet, so its id still names its group:
        // whatever the group still holds ends with it.
        if (newSession) ::kill(-pid, SIGKILL);
    }
    if (pidfd >= 0) ::close(pidfd);
    if (w == Wait::failed) {
        r.kind = SpawnResult::Kind::waitFailed;
        r.value = err;
        return r;
    }
    int status = 0;
    // The child is reaped only here, after every kill; EINTR just retries.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            r.kind = SpawnResult::Kind::waitFailed;
            r.value = errno;
            return r;
        }
    }
    if (stopped) {
        r.kind = SpawnResult::Kind::stopped;
        return r;
    }
    if (timedOut) {
        r.kind = SpawnResult::Kind::timedOut;
        // Value is the signal that ended it, or 0 when it exited on its own within the grace.
        r.value = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return r;
    }
    return fromStatus(pid, status);
}

SpawnResult runProgram(const SpawnRequest& request, const SpawnStop& stop) {
    int error = 0;
    const pid_t pid = startProgram(request, &error);
    if (pid < 0) {
        SpawnResult r;
        r.kind = SpawnResult::Kind::notStarted;
        r.value = error;
        return r;
    }
    return waitProgram(pid, stop, request.newSession);
}

}  // namespace qv
