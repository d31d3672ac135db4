#pragma once
// One running program per user: a lock file held for the life of the process,
// and a local socket through which a second start asks the first to come to
// the front. The holder writes its kind (batch run or window) and process id
// into the lock file, so that a second batch run can tell whether to wait for
// its turn. No Qt: a batch run without a display uses it too.

#include <chrono>
#include <string>
#include <sys/types.h>

class InstanceGuard {
public:
    // In the user's home folder ($HOME, else the password entry's):
    // ~/.local/state/quorvane/quorvane.lock and .sock. Where that lock cannot
    // be used (no such folder, a file of another user, a folder or a dangling
    // link in its place), the fallback in fallbackFolder with the user id in
    // the names, so that the runs of one user still exclude each other.
    explicit InstanceGuard(const std::string& fallbackFolder = "/tmp");
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the lock and records this process as a batch run or a window.
    // False: another instance holds it. True also when no lock could be used
    // at all: the run goes on unguarded (see usualLockNote).
    bool acquire(bool batch);

    // Why the usual lock is not in use (empty while it is), and, when the
    // fallback could not be used either, why not. lockPath() is then the
    // lock in use, and guarded() false when there is none.
    const std::string& whyNotUsual() const { return whyNotUsual_; }
    const std::string& usualLockPath() const { return usualPath_; }
    bool guarded() const { return fd_ >= 0; }

    struct Holder {
        enum class Kind { unknown, batch, window } kind = Kind::unknown;
        pid_t pid = 0;
    };
    // Who holds the lock, as the holder recorded it; unknown while it has not
    // yet written, or when what is there was left by a process that is gone.
    Holder holder() const;

    enum class Turn { got, window, timedOut };
    // Second batch run: tries the lock every `slice` until it is free (got,
    // the lock is then ours), until a window instance holds it, or until
    // `limit` has passed.
    Turn waitForTurn(std::chrono::milliseconds limit,
                     std::chrono::milliseconds slice = std::chrono::milliseconds(200));

    // Second instance: asks the running one to raise its window.
    bool askFirstToRaise() const;
    // First instance: starts listening for raise requests. The descriptor
    // to watch for them, -1 when there is none.
    int listen();
    // Takes one waiting request when the descriptor is readable; true when
    // it asked the window to come to the front.
    bool takeRaiseRequest();

    const std::string& lockPath() const { return lockPath_; }
    const std::string& socketPath() const { return socketPath_; }

private:
    enum class Try { got, busy, unusable };
    // Which lock lockPath_ names: the usual one, the fallback, or none (the
    // run goes on unguarded).
    enum class Lock { usual, fallback, none };
    Try tryLock(bool batch, std::string* why);
    void useFallback(const std::string& why);

    std::string fallbackBase_;
    std::string usualPath_;
    std::string whyNotUsual_;  // empty: the usual lock is in use
    Lock lock_ = Lock::usual;
    std::string lockPath_;
    std::string socketPath_;
    int fd_ = -1;
    int server_ = -1;
};
