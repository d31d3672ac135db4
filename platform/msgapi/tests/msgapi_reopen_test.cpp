// Opening an area again: files kept open from an earlier handle are used
// only while the paths still name them, never shared with another handle or
// a forked child; an area opened locked keeps the lock until MsgUnlock.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace fs = std::filesystem;

namespace {

// 1 when a byte arrived within ms, 0 when none did.
int waitByte(int fd, int ms, char& c) {
    // Waits up to ms for the read end to become readable; a timeout, a poll error or a failed read
    // all count as no byte.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return 0;
    return read(fd, &c, 1) == 1 ? 1 : 0;
}

}  // namespace

TEST_F(AreaTest, OpenedLockedAreaBlocksOthersUntilUnlock) {
    // A locked open in NORMAL mode does not create a missing area.
    EXPECT_EQ(MsgOpenAreaLocked(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH), nullptr);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    // Closed handles leave their files open for the next opener; the child
    // inherits them and must not lock through them.
    _msgapi* first = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(MsgCloseArea(first), 0);

    // go tells the child when to try its open; opened carries '1' or '0' once the child's open
    // returns.
    int go[2], opened[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(opened), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c;
        // The child opens only after the parent holds the lock, so its open has to wait for
        // MsgUnlock.
        if (read(go[0], &c, 1) != 1) _exit(2);
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (write(opened[1], a ? "1" : "0", 1) != 1) _exit(2);
        // The parent appends message 1 while the child waits, so the child's append must be number
        // 2.
        bool ok = a && appendMessage(a, "child", "from the child") == 2;
        // _exit skips the test framework's teardown in the child; the exit status reports open,
        // append and close together.
        _exit(a && MsgCloseArea(a) == 0 && ok ? 0 : 1);
    }
    _msgapi* a = MsgOpenAreaLocked(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    ASSERT_EQ(write(go[1], "g", 1), 1);
    char c = 0;
    // No byte within 300 ms means the child is still blocked in its open.
    EXPECT_EQ(waitByte(opened[0], 300, c), 0) << "the child opened the area while it was locked";
    EXPECT_EQ(appendMessage(a, "parent", "from the parent"), 1u);
    EXPECT_EQ(MsgUnlock(a), 0);
    EXPECT_EQ(waitByte(opened[0], 10000, c), 1);
    EXPECT_EQ(c, '1');
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(MsgGetNumMsg(a), 2u);
    EXPECT_EQ(MsgCloseArea(a), 0);
    for (int fd : {go[0], go[1], opened[0], opened[1]}) close(fd);
    sqbytes::Parsed p = sqbytes::parse(base);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.msgs.size(), 2u);
    // The parent's message comes first, since the child could only append after the unlock.
    EXPECT_EQ(p.msgs[0].text, std::string("from the parent\0", 16));
    EXPECT_EQ(p.msgs[1].text, std::string("from the child\0", 15));
}

TEST_F(AreaTest, ReopenFollowsFilesReplacedMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(const std::string& base, const std::string& aside)> change;
        uint32_t messagesAfter;  // in the area at base, after one more append
    };
    // With both files moved away, a new area is created at base holding only the new message. A
    // copied index renamed over the old one names the same message, so the append is number 2.
    const Case cases[] = {
        {"both files moved away",
         [](const std::string& b, const std::string& aside) {
             fs::rename(b + ".sqd", aside + ".sqd");
             fs::rename(b + ".sqi", aside + ".sqi");
         },
         1},
        {"index replaced by a copy",
         [](const std::string& b, const std::string& aside) {
             fs::copy_file(b + ".sqi", aside + ".sqi");
             fs::rename(aside + ".sqi", b + ".sqi");
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so nothing from the previous case remains.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string aside = dir + "/aside";
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(appendMessage(a, "x", "before"), 1u);
        ASSERT_EQ(MsgCloseArea(a), 0);
        c.change(base, aside);
        a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorDetail();
        EXPECT_EQ(appendMessage(a, "x", "after"), c.messagesAfter);
        ASSERT_EQ(MsgCloseArea(a), 0);
        sqbytes::Parsed p = sqbytes::parse(base);
        EXPECT_EQ(p.error, "");
        ASSERT_EQ(p.msgs.size(), c.messagesAfter);
        EXPECT_EQ(p.msgs.back().text, std::string("after\0", 6));
        // The moved-aside area must still hold only "before", so the append went to the files now
        // at base, not to those kept open from the earlier handle.
        if (fs::exists(aside + ".sqd")) {
            sqbytes::Parsed old = sqbytes::parse(aside);
            EXPECT_EQ(old.error, "");
            ASSERT_EQ(old.msgs.size(), 1u);
            EXPECT_EQ(old.msgs[0].text, std::string("before\0", 7));
        }
    }
}
