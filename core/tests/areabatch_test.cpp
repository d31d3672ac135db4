// Messages stored in runs under one lock: the lock is held through a run and
// let go between runs, another writer that waits for it gets in between and
// nothing is lost on either side, and a writer killed in the middle of a run
// leaves every message before the kill whole.

#include "core/squishmsg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/tests/testutil_helper.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace {

// Texts of different lengths, so that frames differ in size.
std::string textOf(const std::string& who, long n) {
    std::string t = who + " " + std::to_string(n) + "\r";
    for (long i = 0; i < n % 7; ++i) t += "a line of the body of " + who + " " + std::to_string(n) + "\r";
    return t;
}

long storeOne(AreaBatch& batch, const std::string& area, const std::string& who, long n,
              std::uint32_t* uid = nullptr) {
    const std::string text = textOf(who, n);
    return batch.store(area,
                       {.text = text.c_str(), .from = who.c_str(), .fidoAddress = "2:240/5", .to = "All",
                        .subject = "Subject", .control = "\x01PID: test"},
                       uid);
}

// Whether another open file description can take the area's lock now.
bool lockIsFree(const std::string& area) {
    const int fd = ::open((area + ".sqd").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool free = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    ::close(fd);  // the probe's lock goes with its description
    return free;
}

// The texts of every message, in number order, as another program reads
// them from the files (every rule of the format checked).
std::vector<std::string> textsOnDisk(const std::string& area, std::string& error) {
    const sqbytes::Parsed p = sqbytes::parse(area);
    error = p.error;
    std::vector<std::string> out;
    for (const auto& m : p.msgs) out.push_back(m.text.substr(0, m.text.find('\0')));
    return out;
}

class AreaBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        initmapi();
        cfg.abbruch = 0;
    }
    void TearDown() override {
        cfg.abbruch = 0;
        deinitmapi();
    }
    TempDir dir_;
};

TEST_F(AreaBatchTest, HoldsTheLockThroughARunAndLetsItGoBetweenRuns) {
    const std::string a = dir_.file("a"), b = dir_.file("b");
    AreaBatch batch(AreaBatch::Limits{.messages = 3, .holdMs = 600000});
    std::vector<std::uint32_t> uids(5);

    EXPECT_EQ(storeOne(batch, a, "one", 1, &uids[0]), 1);
    EXPECT_TRUE(batch.holding());
    EXPECT_FALSE(lockIsFree(a));
    EXPECT_EQ(storeOne(batch, a, "one", 2, &uids[1]), 2);
    EXPECT_FALSE(lockIsFree(a));
    // The third message ends the run by its count.
    EXPECT_EQ(storeOne(batch, a, "one", 3, &uids[2]), 3);
    EXPECT_FALSE(batch.holding());
    EXPECT_TRUE(lockIsFree(a));

    // A message into another area ends the run of the first.
    EXPECT_EQ(storeOne(batch, a, "one", 4, &uids[3]), 4);
    EXPECT_EQ(storeOne(batch, b, "two", 1, &uids[4]), 1);
    EXPECT_TRUE(lockIsFree(a));
    EXPECT_FALSE(lockIsFree(b));
    batch.release();
    EXPECT_TRUE(lockIsFree(b));

    // Every UMSGID handed out is the one the index holds.
    _msgapi* area = MsgOpenArea(a.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(area, nullptr);
    for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(MsgMsgnToUid(area, n), uids[n - 1]) << n;
    MsgCloseArea(area);
    std::string error;
    EXPECT_EQ(textsOnDisk(a, error).size(), 4u);
    EXPECT_EQ(error, "");
}

// The lock is held for at most `holdMs`: a run that lasts longer is let go.
TEST_F(AreaBatchTest, LetsTheLockGoAfterItsTime) {
    const std::string a = dir_.file("a");
    AreaBatch batch(AreaBatch::Limits{.messages = 1000, .holdMs = 50});
    EXPECT_EQ(storeOne(batch, a, "one", 1), 1);
    EXPECT_TRUE(batch.holding());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(storeOne(batch, a, "one", 2), 2);
    EXPECT_FALSE(batch.holding());
}

// Another program that appends through the area's lock, one message at a
// time, gets in between our runs; every message of both is there, whole and
// in each writer's order.
TEST_F(AreaBatchTest, AnotherWriterGetsInBetweenRunsAndNothingIsLost) {
    const std::string area = dir_.file("shared");
    constexpr long theirs = 40;
    AreaBatch batch(AreaBatch::Limits{.messages = 8, .holdMs = 500});
    ASSERT_EQ(storeOne(batch, area, "ours", 0), 1);  // our first run holds the lock

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(2);
        // The other writer: open, lock, append, unlock, close, per message.
        for (long n = 0; n < theirs; ++n) {
            _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
            if (!a || MsgLock(a) != 0) ::_exit(3);
            const std::string text = textOf("theirs", n);
            if (squishmsg2(a, text.c_str(), "theirs", "1:2/3", "All", "S", nullptr, nullptr, 0) < 0) ::_exit(4);
            MsgUnlock(a);
            MsgCloseArea(a);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "g", 1), 1);  // the other writer now waits for our lock
    ::close(go[1]);

    // We go on storing, as an import reading one mail after another, until
    // the other writer is done: it can only finish by getting in between our
    // runs.
    long ours = 1;
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp || ours > 20000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the other writer did not get the lock between " << ours << " of our messages";
        }
        ASSERT_GT(storeOne(batch, area, "ours", ours), 0);
        ++ours;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    batch.release();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::string error;
    const std::vector<std::string> texts = textsOnDisk(area, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(ours + theirs));
    long nextOurs = 0, nextTheirs = 0;
    for (const std::string& t : texts) {
        if (t.starts_with("ours "))
            EXPECT_EQ(t, textOf("ours", nextOurs++));
        else
            EXPECT_EQ(t, textOf("theirs", nextTheirs++));
    }
    EXPECT_EQ(nextOurs, ours);
    EXPECT_EQ(nextTheirs, theirs);
}

// A writer killed in the middle of a run (the lock held, messages written
// since it was taken) leaves every message it had stored whole and readable,
// and the area takes the next message as after any kill.
TEST_F(AreaBatchTest, KillInTheMiddleOfARunKeepsEveryMessageBeforeIt) {
    const std::string area = dir_.file("killed");
    constexpr long runLength = 64;
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(done[0]);
        AreaBatch batch(AreaBatch::Limits{.messages = runLength, .holdMs = 600000});
        for (long n = 0;; ++n) {
            if (storeOne(batch, area, "ours", n) != n + 1) ::_exit(3);
            // Reported once stored: the parent counts what must survive.
            const std::uint32_t stored = static_cast<std::uint32_t>(n + 1);
            if (::write(done[1], &stored, sizeof stored) != sizeof stored) ::_exit(4);
        }
    }
    ::close(done[1]);
    // Killed inside the fourth run, a few messages after it took the lock.
    const std::uint32_t killAt = 3 * runLength + 5;
    std::uint32_t reported = 0;
    while (reported < killAt) {
        std::uint32_t n = 0;
        ASSERT_EQ(::read(done[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
        reported = n;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(done[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Through our reader (which checks the area, and repairs what a kill
    // between two writes of one message left).
    _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    const std::uint32_t count = MsgGetNumMsg(a);
    EXPECT_GE(count, reported);
    for (std::uint32_t n = 1; n <= count; ++n) {
        _msgh* m = MsgOpenMsg(a, MOPEN_READ, n);
        ASSERT_NE(m, nullptr) << n;
        std::vector<std::uint8_t> text(MsgGetTextLen(m) + 1);
        ASSERT_GE(MsgReadMsg(m, nullptr, 0, static_cast<std::uint32_t>(text.size() - 1), text.data(), 0, nullptr), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), textOf("ours", n - 1)) << n;
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);

    // The next run appends as usual, and another program reads it all.
    AreaBatch next;
    EXPECT_EQ(storeOne(next, area, "next", 1), static_cast<long>(count) + 1);
    next.release();
    std::string error;
    const std::vector<std::string> texts = textsOnDisk(area, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(texts.size(), count + 1);
    EXPECT_EQ(texts.back(), textOf("next", 1));
}

}  // namespace
