// Processes, folders and a line client for the peer tests.
#include "testpeers/testpeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::testpeers {

using namespace std::chrono;

// mkdtemp fills in the XXXXXX and creates the folder with mode 0700, which is why it is widened
// afterwards.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qvpeer.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Server users (dovenull, news) need to reach their files below it.
    ::chmod(path_.c_str(), 0755);
}

// Removal errors are ignored so the destructor never throws.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// The pointers point into v, so v must outlive the result and must not be resized. A trailing
// nullptr ends the list, as execve requires.
std::vector<char*> cstrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Caller entries override inherited ones, and entries without '=' are dropped. The result is
// sorted by name because it is built from a std::map.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto eq = s.find('=');
        if (eq != std::string::npos) all[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> out;
    for (auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// Children get only the three standard descriptors.
void closeOtherFds() {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

// Returns true when the child is reaped, or when waitpid fails for a reason other than EINTR, so a
// pid that is already gone does not hang the caller. Returns false at the deadline. Polls every 10
// ms.
bool waitPid(pid_t pid, int& status, milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;
        if (steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

// Runs argv without a shell, feeding input on stdin and collecting stdout and stderr together. If
// a pipe or fork fails, it returns a default RunResult.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input, milliseconds timeout) {
    RunResult res;
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the exec'd child. dup2 clears the flag on the
    // descriptors it creates as 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) != 0) return res;
    if (::pipe2(out, O_CLOEXEC) != 0) { ::close(in[0]); ::close(in[1]); return res; }
    // The strings are copied and converted before fork, so the child only has to redirect and
    // exec.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = mergedEnv(env);
    auto cargs = cstrings(args);
    auto cenv = cstrings(envs);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        closeOtherFds();
        ::execve(cargs[0], cargs.data(), cenv.data());
        // 127 reports a failed exec, for example a missing binary.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) { ::close(in[1]); ::close(out[0]); return res; }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // Closing stdin at once gives the child EOF when there is nothing to send.
    if (input.empty()) { ::close(in[1]); in[1] = -1; }
    auto end = steady_clock::now() + timeout;
    bool outOpen = true;
    while (outOpen) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) { res.timedOut = true; break; }
        pollfd p[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // Once stdin is closed, only the output descriptor is polled. Each wait is capped at 100
        // ms so the deadline is rechecked.
        int n = ::poll(p, in[1] >= 0 ? 2 : 1, static_cast<int>(std::min<long>(left, 100)));
        if (n < 0 && errno != EINTR) break;
        if (p[0].revents) {
            char buf[4096];
            ssize_t r = ::read(out[0], buf, sizeof buf);
            if (r > 0) res.output.append(buf, static_cast<size_t>(r));
            else if (r == 0 || errno != EAGAIN) outOpen = false;
        }
        if (in[1] >= 0 && p[1].revents) {
            ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A hard write error, such as the child closing its stdin, marks everything as written
            // so the pipe is closed and the loop only drains output.
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) { ::close(in[1]); in[1] = -1; }
        }
    }
    if (in[1] >= 0) ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    // Even when the deadline has passed, the child gets at least 100 ms to be reaped before it is
    // killed.
    if (res.timedOut || !waitPid(pid, status, milliseconds(std::max<long>(
            100, duration_cast<milliseconds>(end - steady_clock::now()).count())))) {
        res.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // A signal death maps to 128 plus the signal number. For example, SIGKILL (9) gives 137.
    if (WIFEXITED(status)) res.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) res.status = 128 + WTERMSIG(status);
    return res;
}

namespace {
// Set as the watchdog's process name, which /proc/<pid>/comm then shows. sweepNamespace uses it to
// spare other watchdogs.
const char* const kWatchdogName = "qvpeer-watch";
}  // namespace

namespace detail {

// Kills every other process in this network namespace: whatever a server
// started, in whatever process group, goes with the test.
void sweepNamespace() {
    struct stat mine{};
    // Namespaces are compared by the inode and device of their /proc ns/net link.
    if (::stat("/proc/self/ns/net", &mine) != 0) return;
    struct stat init{};
    // Never sweep the machine's own namespace.
    if (::stat("/proc/1/ns/net", &init) == 0 && init.st_ino == mine.st_ino) return;
    pid_t self = ::getpid();
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only the all-digit entries in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t p = std::atoi(name.c_str());
        if (p == self) continue;
        // Other watchdogs still have their own folders to remove.
        std::ifstream comm(e.path() / "comm");
        std::string comName;
        if (std::getline(comm, comName) && comName == kWatchdogName) continue;
        struct stat st{};
        if (::stat((e.path() / "ns/net").c_str(), &st) == 0 && st.st_ino == mine.st_ino &&
            st.st_dev == mine.st_dev)
            ::kill(p, SIGKILL);
    }
}

}  // namespace detail

using detail::sweepNamespace;

// Stops any earlier server first. The child's output is appended to logFile. removeOnCrash names a
// folder the watchdog deletes if the test process ends without calling stop.
std::string Daemon::start(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const fs::path& logFile,
                          const fs::path& removeOnCrash) {
    stop();
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = mergedEnv(env);
    auto cargs = cstrings(args);
    auto cenv = cstrings(envs);
    int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) return "cannot create " + logFile.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // stdin comes from /dev/null so the server never waits on the terminal.
        int nul = ::open("/dev/null", O_RDONLY);
        ::dup2(nul, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        closeOtherFds();
        ::execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    ::close(logFd);
    if (pid < 0) return "fork failed";
    ::setpgid(pid, pid);
    pid_ = pid;
    // The watchdog waits for the end of a pipe only the test process holds.
    int fds[2];
    // The test process keeps the write end in watchFd_. If pipe or fork fails, the server runs
    // without a watchdog.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        pid_t w = ::fork();
        if (w == 0) {
            ::prctl(PR_SET_NAME, kWatchdogName);
            // Hold no other watchdog's pipe open, or its stop would wait for us.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != fds[0]) ::close(fd);
            // A stop writes a byte first; the end of the pipe alone means the
            // test process went away without stopping its server.
            char c;
            ssize_t r;
            while ((r = ::read(fds[0], &c, 1)) < 0 && errno == EINTR) {
            }
            ::kill(-pid, SIGKILL);
            // r is 0 only on EOF, meaning every write end has closed without a stop byte.
            if (r == 0) {
                sweepNamespace();
                // Killed processes may still be going away; try a few times.
                for (int i = 0; i < 20 && !removeOnCrash.empty(); ++i) {
                    std::error_code ec;
                    fs::remove_all(removeOnCrash, ec);
                    if (!fs::exists(removeOnCrash, ec)) break;
                    ::usleep(100000);
                }
            }
            _exit(0);
        }
        ::close(fds[0]);
        if (w > 0) { watchdog_ = w; watchFd_ = fds[1]; }
        else ::close(fds[1]);
    }
    return {};
}

// waitpid with WNOHANG returns 0 while the child lives. Once the child is reaped here, later calls
// get -1 and also report false.
bool Daemon::running() {
    if (pid_ <= 0) return false;
    int status;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

void Daemon::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status;
        // A server still starting up may ignore SIGTERM; its state dies with the folder anyway.
        if (!waitPid(pid_, status, 1500ms)) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // Helpers that outlive the main process in its group.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
    }
    if (watchFd_ >= 0) {
        const char stopped = 's';
        // The byte tells the watchdog this is a normal stop, so it skips the sweep and the folder
        // removal.
        if (::write(watchFd_, &stopped, 1) != 1) {
        }
        ::close(watchFd_);
        watchFd_ = -1;
    }
    if (watchdog_ > 0) {
        int status;
        // The watchdog gets 2 s to exit before it is killed and reaped.
        if (!waitPid(watchdog_, status, 2s)) { ::kill(watchdog_, SIGKILL); ::waitpid(watchdog_, &status, 0); }
        watchdog_ = -1;
    }
}

// Tries a fresh loopback connection every 50 ms until one succeeds or the timeout ends. If socket
// fails, fd is -1 and that attempt simply fails.
bool waitForPort(int port, milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

LineClient::LineClient(milliseconds timeout) : timeout_(timeout) {}
LineClient::~LineClient() { close(); }

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Resets the buffer and the failure flag from any earlier session. host must be a numeric IPv4
// address, because it is parsed with inet_pton and never resolved.
bool LineClient::connect(int port, const std::string& host) {
    close();
    buf_.clear();
    failed_ = false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        failed_ = true;
        return false;
    }
    return true;
}

bool LineClient::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size() && fd_ >= 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t w = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    if (done != text.size()) failed_ = true;
    // failed_ is sticky: after any earlier failure this returns false, and only connect clears it.
    return !failed_;
}

bool LineClient::sendLine(const std::string& line) { return send(line + "\r\n"); }

// The timeout covers the whole call, not each recv. Lines may end in LF or CRLF, and the CR is
// dropped. On EOF or timeout, failed_ is set and an empty string is returned, while any partial
// line stays buffered.
std::string LineClient::readLine() {
    auto end = steady_clock::now() + timeout_;
    for (;;) {
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (fd_ < 0 || left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char tmp[4096];
        ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
        if (r <= 0) break;
        buf_.append(tmp, static_cast<size_t>(r));
    }
    failed_ = true;
    return {};
}

// Returns an empty string, with failed_ set, when sending fails.
std::string LineClient::command(const std::string& line) {
    if (!sendLine(line)) return {};
    return readLine();
}

// Reads a multi-line reply up to the lone "." line and removes dot-stuffing, so "..x" becomes
// ".x". On failure it returns the lines read so far, without the terminator.
std::vector<std::string> LineClient::readBlock() {
    std::vector<std::string> lines;
    for (;;) {
        std::string l = readLine();
        if (failed_) break;
        if (l == ".") break;
        if (!l.empty() && l[0] == '.') l.erase(0, 1);
        lines.push_back(l);
    }
    return lines;
}

}  // namespace qv::testpeers
