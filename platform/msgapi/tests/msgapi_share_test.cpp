// Several processes and threads appending to one area, each with its own
// handle, under the byte-0 lock: nothing lost, nothing doubled.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace {

std::string textFor(int writer, int i) {
    return "writer " + std::to_string(writer) + " message " + std::to_string(i) + "\r" +
           std::string(size_t(i * 37 % 500), char('a' + writer));
}

// Opens, locks, appends one message, unlocks and closes, as an import does.
bool importOne(const std::string& base, int writer, int i) {
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
    if (!a) return false;
    bool ok = MsgLock(a) == 0;
    uint32_t n = ok ? appendMessage(a, "To " + std::to_string(writer), textFor(writer, i)) : 0;
    ok = ok && n == a->high_msg && n != 0;
    MsgUnlock(a);
    return MsgCloseArea(a) == 0 && ok;
}

// Every message once, texts intact, UMSGIDs unique and ascending, chain,
// index and hashes in agreement.
void checkArea(const std::string& base, int writers, int perWriter) {
    sqbytes::Parsed p = sqbytes::parse(base);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.msgs.size(), size_t(writers * perWriter));
    std::map<std::string, int> seen;
    for (auto& m : p.msgs) ++seen[m.text];
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < perWriter; ++i) EXPECT_EQ(seen[textFor(w, i) + '\0'], 1) << w << " " << i;
    for (size_t i = 0; i < p.msgs.size(); ++i) EXPECT_EQ(p.msgs[i].uid, i + 1);
}

}  // namespace

TEST_F(AreaTest, WriterProcessesShareOneArea) {
    constexpr int kWriters = 6, kEach = 60;
    // The area does not exist yet: all of them create it at once.
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i)
                if (!importOne(base, w, i)) _exit(1);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(k, &st, 0), k);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    checkArea(base, kWriters, kEach);
}

TEST_F(AreaTest, ThreadsWithOwnHandlesShareOneArea) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int w = 0; w < kThreads; ++w)
        ts.emplace_back([&, w] {
            // One long-lived handle per thread, locked per message.
            _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
            if (!a) {
                ++failures;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                if (MsgLock(a) != 0 || appendMessage(a, "To " + std::to_string(w), textFor(w, i)) == 0)
                    ++failures;
                MsgUnlock(a);
            }
            MsgCloseArea(a);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    checkArea(base, kThreads, kEach);
}

TEST_F(AreaTest, LockedHandleSeesOthersAfterRelock) {
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    _msgapi* b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(appendMessage(a, "x", "from a"), 1u);
    ASSERT_EQ(appendMessage(b, "x", "from b"), 2u);
    EXPECT_EQ(MsgGetNumMsg(a), 2u);
    _msgh* held = MsgOpenMsg(b, MOPEN_READ, 2);
    _msgh* gone = MsgOpenMsg(b, MOPEN_READ, 1);
    ASSERT_TRUE(held && gone);
    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(readMessage(b, 1).text, std::string("from b\0", 7));
    EXPECT_EQ(MsgGetHighMsg(b), 1u);
    // An open message follows its UMSGID to its new number.
    char buf[16] = {};
    EXPECT_EQ(MsgReadMsg(held, nullptr, 0, sizeof buf, reinterpret_cast<uint8_t*>(buf), 0, nullptr), 7);
    EXPECT_STREQ(buf, "from b");
    EXPECT_EQ(MsgReadMsg(gone, nullptr, 0, sizeof buf, reinterpret_cast<uint8_t*>(buf), 0, nullptr), -1);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    MsgCloseMsg(held);
    MsgCloseMsg(gone);
    MsgCloseArea(a);
    MsgCloseArea(b);
}

// A message handle remembers where its message is while nothing moves it;
// our own changes under the same lock (a moving rewrite through another
// handle, a kill) move it, and the handle follows.
TEST_F(AreaTest, OpenMessageFollowsChangesMadeUnderTheSameLock) {
    _msgapi* a = MsgOpenAreaLocked(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(appendMessage(a, "x", "first"), 1u);
    ASSERT_EQ(appendMessage(a, "x", "second", "\x01MSGID: 1"), 2u);
    _msgh* held = MsgOpenMsg(a, MOPEN_READ, 2);
    ASSERT_NE(held, nullptr);
    auto text = [&] {
        std::string t(MsgGetTextLen(held), '?');
        const int32_t got = MsgReadMsg(held, nullptr, 0, uint32_t(t.size()), reinterpret_cast<uint8_t*>(t.data()), 0,
                                       nullptr);
        return got == int32_t(t.size()) ? t : "read failed";
    };
    EXPECT_EQ(text(), std::string("second\0", 7));
    EXPECT_EQ(MsgGetCtrlLen(held), 10u);

    const std::string longer(3000, 'L');  // does not fit: a new frame
    ASSERT_TRUE(rewriteMessage(a, 2, longer));
    EXPECT_EQ(text(), longer + '\0');
    EXPECT_EQ(MsgGetCtrlLen(held), 1u) << "the rewrite stored no control information";

    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(text(), longer + '\0');
    ASSERT_TRUE(rewriteMessage(a, 1, "short"));  // fits its frame
    EXPECT_EQ(text(), std::string("short\0", 6));
    MsgCloseMsg(held);
    MsgUnlock(a);
    MsgCloseArea(a);
}
