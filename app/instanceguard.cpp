#include "app/instanceguard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/posixfile/posixfile.h"

namespace {

std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

InstanceGuard::InstanceGuard(const std::string& fallbackFolder)
    : fallbackBase_(fallbackFolder + "/quorvane-" + std::to_string(::getuid())) {
    // Beside nothing that a session sets: a desktop session and a cron job
    // of the same user share the home folder, but not XDG_RUNTIME_DIR.
    const std::string home = homeFolder();
    if (home.empty()) {
        usualPath_ = "~/.local/state/quorvane/quorvane.lock";
        useFallback("no home folder");
        return;
    }
    const std::filesystem::path dir = std::filesystem::path(home) / ".local/state/quorvane";
    usualPath_ = (dir / "quorvane.lock").string();
    // Private, as the program's other folders: the lock names the user's runs.
    int err = qv::makePrivateFolders(dir.string());
    std::error_code there;
    if (err == 0 && !std::filesystem::is_directory(dir, there)) err = there ? there.value() : ENOTDIR;
    if (err != 0) {
        useFallback(dir.string() + ": " + std::strerror(err));
        return;
    }
    lockPath_ = usualPath_;
    socketPath_ = (dir / "quorvane.sock").string();
}

void InstanceGuard::useFallback(const std::string& why) {
    lock_ = Lock::fallback;
    whyNotUsual_ = why;
    lockPath_ = fallbackBase_ + ".lock";
    socketPath_ = fallbackBase_ + ".sock";
}

InstanceGuard::~InstanceGuard() {
    if (server_ >= 0) {
        ::close(server_);
        ::unlink(socketPath_.c_str());
    }
    if (fd_ >= 0) {
        // The next holder writes its own kind; until then nobody reads ours.
        [[maybe_unused]] int rc = ::ftruncate(fd_, 0);
        ::close(fd_);
    }
}

InstanceGuard::Try InstanceGuard::tryLock(bool batch, std::string* why) {
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = std::strerror(errno);
        return Try::unusable;
    }
    // Another user's file (left by a run under sudo, or made first in a
    // shared /tmp): its holder could keep this program from ever starting.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        *why = "it belongs to another user";
        return Try::unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Try::busy;
        *why = std::strerror(err);
        return Try::unusable;
    }
    fd_ = fd;
    const std::string kind = std::string(batch ? "batch " : "window ") + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd_, kind.data(), kind.size(), 0);
    }
    return Try::got;
}

bool InstanceGuard::acquire(bool batch) {
    // A run goes on when no lock can be made, but first tries the fallback,
    // so that two runs of one user do not fetch one mailbox at once.
    if (lock_ == Lock::none || fd_ >= 0) return true;
    for (;;) {
        std::string why;
        switch (tryLock(batch, &why)) {
        case Try::got: return true;
        case Try::busy: return false;
        case Try::unusable:
            if (lock_ == Lock::usual) {
                useFallback(why);
                continue;
            }
            whyNotUsual_ += (whyNotUsual_.empty() ? "" : "; ") + lockPath_ + ": " + why;
            lock_ = Lock::none;
            return true;
        }
    }
}

InstanceGuard::Holder InstanceGuard::holder() const {
    Holder h;
    const int fd = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return h;
    char buf[64] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (n <= 0) return h;
    const std::string s(buf, static_cast<std::size_t>(n));
    const std::size_t blank = s.find(' ');
    if (blank == std::string::npos || s.back() != '\n') return h;  // not yet written whole
    const long pid = std::strtol(s.c_str() + blank + 1, nullptr, 10);
    // A holder killed before it could clear the file left its kind behind.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return h;
    const std::string kind = s.substr(0, blank);
    if (kind == "batch") h.kind = Holder::Kind::batch;
    else if (kind == "window") h.kind = Holder::Kind::window;
    else return h;
    h.pid = static_cast<pid_t>(pid);
    return h;
}

InstanceGuard::Turn InstanceGuard::waitForTurn(std::chrono::milliseconds limit,
                                               std::chrono::milliseconds slice) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (acquire(true)) return Turn::got;
        // A window instance that took the lock meanwhile ends no sooner than
        // its user closes it.
        if (holder().kind == Holder::Kind::window) return Turn::window;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return Turn::timedOut;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, end - now));
    }
}

bool InstanceGuard::askFirstToRaise() const {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof addr.sun_path) {
        ::close(s);
        return false;
    }
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    bool ok = false;
    // The first instance may still be starting: try for a few seconds.
    for (int i = 0; i < 30 && !ok; ++i) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ok = ::send(s, "raise\n", 6, MSG_NOSIGNAL) == 6;
            break;
        }
        usleep(100000);
    }
    ::close(s);
    return ok;
}

int InstanceGuard::listen() {
    if (fd_ < 0 || server_ >= 0) return server_;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    // We hold the lock, so a socket file left here is stale.
    ::unlink(socketPath_.c_str());
    // Only this user may connect: the socket is made without access for
    // others (the folder may be the shared /tmp).
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    if (!bound || ::listen(s, 8) != 0) {
        ::close(s);
        return -1;
    }
    server_ = s;
    return server_;
}

bool InstanceGuard::takeRaiseRequest() {
    if (server_ < 0) return false;
    const int c = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    // The second start sends its request right after connecting; one that
    // says nothing is not waited for long.
    timeval limit{0, 500000};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[16];
    ssize_t n;
    do n = ::recv(c, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    ::close(c);
    return n >= 5 && std::memcmp(buf, "raise", 5) == 0;
}
