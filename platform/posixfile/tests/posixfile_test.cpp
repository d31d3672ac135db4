/*
 * Tests the descriptor helpers on pipes and temporary files, including the retry after EINTR. To
 * cause EINTR, a handler installed without SA_RESTART is aimed at a worker thread once /proc shows
 * the thread asleep in the call. The test then waits for the thread to sleep again, which shows
 * the helper retried, and only then lets the call finish. The other tests cover end of file, error
 * values, the read limit, vectored positioned writes, descriptor ownership, fsync and
 * whole-or-nothing replacement.
 */
#include "platform/posixfile/posixfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Pipe {
    // -1 marks an end that is closed or was never opened, so the destructor skips it; a test that
    // closes an end itself sets it to -1.
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
};

class TempDir {
public:
    TempDir() {
        std::string t = "/tmp/posixfile.XXXXXX";
        path_ = ::mkdtemp(t.data());
    }
    // The folder and everything in it go when the object goes.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // file("") gives the folder path with a trailing slash, which the tests open as the folder
    // itself.
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts handler runs, so a test can see that its signal arrived.
std::atomic<int> signalsTaken{0};
void onSignal(int) { ++signalsTaken; }

// A handler without SA_RESTART: a blocked read or write returns EINTR.
class InterruptingSignal {
public:
    InterruptingSignal() {
        // sa_flags stays 0, so there is no SA_RESTART: the call returns EINTR instead of being
        // restarted.
        struct sigaction sa{};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGUSR1, &sa, &old_);
    }
    // The previous handler is restored after each test.
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_{};
};

// The scheduler state of a thread of this process ('S': asleep in a call).
char threadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state letter follows ") "; rfind is used because the thread name inside the parentheses
    // may itself hold ')'.
    const std::size_t close = s.rfind(')');
    // '?' when the file could not be read or is too short; it never equals 'S', so a wait for 'S'
    // times out.
    return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

bool waitUntil(const std::function<bool()>& done) {
    // Polls every millisecond and gives up after five seconds.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `call` on a thread, waits until it blocks, interrupts it by a signal,
// waits until it blocks again and then lets it finish through `unblock`.
void interruptWhileBlocked(const std::function<void()>& call, const std::function<void()>& unblock) {
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        // gettid, not the pthread handle, names the thread's entry under /proc.
        tid = ::gettid();
        call();
    });
    const int before = signalsTaken;
    // 'S' means the thread is asleep, taken here as blocked inside the call.
    ASSERT_TRUE(waitUntil([&] { return tid != 0 && threadState(tid) == 'S'; }));
    ::pthread_kill(t.native_handle(), SIGUSR1);
    // pthread_kill sends the signal to this thread only, so its blocking call is the one
    // interrupted.
    EXPECT_TRUE(waitUntil([&] { return signalsTaken > before; }));
    // Asleep again after the handler ran: the helper retried instead of returning.
    EXPECT_TRUE(waitUntil([&] { return threadState(tid) == 'S'; }));
    unblock();
    t.join();
}

TEST(PosixFile, ReadGoesOnAfterASignal) {
    InterruptingSignal sig;
    Pipe p;
    // Six bytes, delivered as two writes of three.
    char buf[6] = {};
    qv::ReadResult r;
    interruptWhileBlocked([&] { r = qv::readFull(p.r, buf, sizeof buf); },
                          [&] {
                              ASSERT_EQ(::write(p.w, "abc", 3), 3);
                              std::this_thread::sleep_for(5ms);  // two pieces, one short read
                              ASSERT_EQ(::write(p.w, "def", 3), 3);
                          });
    // Both pieces arrive, and no error is kept from the EINTR.
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(buf, r.bytes), "abcdef");
}

TEST(PosixFile, WriteGoesOnAfterASignal) {
    InterruptingSignal sig;
    Pipe p;
    // A full pipe: the next write blocks before it has written anything.
    ::fcntl(p.w, F_SETFL, O_NONBLOCK);
    // Non-blocking writes fill the pipe until one fails; blocking mode then comes back, so
    // writeFull blocks.
    std::string filler;
    for (char block[4096] = {}; ::write(p.w, block, sizeof block) > 0;) filler.append(sizeof block, '\0');
    ::fcntl(p.w, F_SETFL, 0);
    bool ok = false;
    interruptWhileBlocked([&] { ok = qv::writeFull(p.w, "tail"); },
                          [&] {
                              // Drains the pipe; a write that gave up never adds its tail.
                              ::fcntl(p.r, F_SETFL, O_NONBLOCK);
                              std::string all;
                              char buf[65536];
                              // Reads until the filler and the four tail bytes are in; the tail
                              // can only come from writeFull retrying after the signal.
                              waitUntil([&] {
                                  const ssize_t n = ::read(p.r, buf, sizeof buf);
                                  if (n > 0) all.append(buf, static_cast<std::size_t>(n));
                                  return all.size() >= filler.size() + 4;
                              });
                              EXPECT_EQ(all.substr(std::min(all.size(), filler.size())), "tail");
                          });
    EXPECT_TRUE(ok);
}

TEST(PosixFile, ReadsStopAtTheEndAndReportFailures) {
    TempDir dir;
    const std::string path = dir.file("f");
    std::ofstream(path) << "0123456789";
    qv::OwnedFd fd(qv::openFile(path, O_RDONLY));
    ASSERT_TRUE(fd.valid());

    char buf[16];
    // Four bytes from offset 3, without moving the file position.
    qv::ReadResult r = qv::preadFull(fd.get(), buf, 4, 3);
    EXPECT_EQ(std::string(buf, r.bytes), "3456");
    r = qv::readFull(fd.get(), buf, sizeof buf);  // the position is still 0
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(buf, r.bytes), "0123456789");

    // Opening a folder succeeds, but reading it fails with EISDIR, which readFull reports in
    // error.
    qv::OwnedFd folder(qv::openFile(dir.file(""), O_RDONLY | O_DIRECTORY));
    r = qv::readFull(folder.get(), buf, sizeof buf);
    EXPECT_EQ(r.error, EISDIR);
    std::string out;
    EXPECT_EQ(qv::readFile(dir.file("missing"), out), ENOENT);
}

TEST(PosixFile, ReadToEndKeepsToItsLimit) {
    Pipe p;
    const std::string text(100000, 'x');  // more than one buffer
    std::thread writer([&] {
        qv::writeFull(p.w, text);
        ::close(p.w);
        // The close lets readToEnd see end of file, and -1 stops Pipe's destructor from closing
        // the end again.
        p.w = -1;
    });
    // readToEnd appends, so the prefix must survive.
    std::string out = "head:";
    EXPECT_EQ(qv::readToEnd(p.r, out), 0);
    writer.join();
    EXPECT_EQ(out, "head:" + text);

    TempDir dir;
    std::ofstream(dir.file("f")) << "0123456789";
    out.clear();
    EXPECT_EQ(qv::readFile(dir.file("f"), out), 0);
    EXPECT_EQ(out, "0123456789");
    const qv::OwnedFd fd(qv::openFile(dir.file("f"), O_RDONLY));
    out = "ab";
    // 2 bytes held plus 10 read would make 12, over the limit of 11, so nothing is appended.
    EXPECT_EQ(qv::readToEnd(fd.get(), out, 11), EFBIG);
    EXPECT_EQ(out, "ab");
}

TEST(PosixFile, PositionedWritesOfPieces) {
    TempDir dir;
    const std::string path = dir.file("f");
    qv::OwnedFd fd(qv::openFile(path, O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(qv::writeFull(fd.get(), "..........."));
    char a[] = "ab", c[] = "cde";
    // Empty entries at the start, middle and end are skipped; ab and cde go to offsets 2 to 6.
    iovec pieces[] = {{nullptr, 0}, {a, 2}, {nullptr, 0}, {c, 3}, {nullptr, 0}};
    EXPECT_TRUE(qv::pwritevFull(fd.get(), pieces, 5, 2));
    EXPECT_TRUE(qv::pwriteFull(fd.get(), "Z", 1, 10));
    // A count of 0 writes nothing and succeeds.
    EXPECT_TRUE(qv::pwritevFull(fd.get(), pieces, 0, 0));
    // close gives up the descriptor even while it reports, so valid is false afterwards.
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(contents(path), "..abcde...Z");
}

TEST(PosixFile, OwnedDescriptorClosesOnceAndKeepsErrno) {
    int raw;
    {
        qv::OwnedFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        // Moving leaves the source at -1, so only the new owner closes.
        qv::OwnedFd moved(std::move(fd));
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        // Set just before both destructors run, which must leave it unchanged.
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    // F_GETFD fails on a closed descriptor.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed
    qv::OwnedFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // release hands the descriptor over without closing it.
    const int held = kept.release();
    EXPECT_NE(::fcntl(held, F_GETFD), -1);
    ::close(held);
}

TEST(PosixFile, SyncPathReportsWhatFailed) {
    TempDir dir;
    std::ofstream(dir.file("f")) << "x";
    EXPECT_TRUE(qv::syncPath(dir.file("f")));
    EXPECT_TRUE(qv::syncPath(dir.file(""), O_DIRECTORY));
    errno = 0;
    // The open fails, so errno comes from open.
    EXPECT_FALSE(qv::syncPath(dir.file("missing")));
    EXPECT_EQ(errno, ENOENT);
    // A file opened with O_DIRECTORY fails with ENOTDIR.
    EXPECT_FALSE(qv::syncPath(dir.file("f"), O_DIRECTORY));
    EXPECT_EQ(errno, ENOTDIR);
}

// A replaced file is whole with its own mode; a failure leaves the old file
// and no temporary file beside it.
TEST(PosixFile, ReplaceFileIsWholeOrNothing) {
    TempDir dir;
    const std::string f = dir.file("list.txt");
    // umask is 0 during the call, so the mode checked below is the one replaceFile set.
    const mode_t oldMask = ::umask(0);
    const int err = qv::replaceFile(f, "one\n", 0600);
    ::umask(oldMask);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(contents(f), "one\n");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    bool renaming = true;
    // The folder part does not exist, so the temporary cannot be made and renaming stays false.
    EXPECT_EQ(qv::replaceFile(dir.file("missing/x"), "x", 0600, &renaming), ENOENT);
    EXPECT_FALSE(renaming);
    std::filesystem::create_directory(dir.file("folder"));
    // The temporary is made and written in the test folder, and then the rename over a folder
    // fails with EISDIR after renaming was set.
    EXPECT_EQ(qv::replaceFile(dir.file("folder"), "two\n", 0600, &renaming), EISDIR);
    EXPECT_TRUE(renaming);
    EXPECT_EQ(contents(f), "one\n");
    int entries = 0;
    // Counting the entries shows that the failed temporary was removed.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file(""))) ++entries;
    EXPECT_EQ(entries, 2);  // list.txt and folder
}

}  // namespace
