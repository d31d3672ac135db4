// Damaged areas give a clear failure, or a repair that keeps every whole
// message and says what it left out: the area cannot be opened, the one
// message cannot be read, or the area is rebuilt. Never a crash, a hang or a
// write into the wrong place; and a failed write is reported as a failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

using namespace sqbytes;

namespace {

// Builds a three-message area with texts "Message 1\r" to "Message 3\r" plus NUL and UMSGIDs 1 to
// 3; f keeps what add returns per message, which the cases use as its frame offset in sqd.
struct Valid {
    RawBase raw;
    uint32_t f[3];
    Valid() {
        for (int i = 0; i < 3; ++i) {
            RawMsg m;
            m.attr = 0x20000;
            m.umsgid = uint32_t(i + 1);
            m.text = "Message " + std::to_string(i + 1) + "\r";
            m.text += '\0';
            f[i] = raw.add(m, uint32_t(i + 1));
        }
    }
};

// OPEN_FAILS wants a null area with MERR_BADF; MESSAGE_FAILS wants only badMsg unreadable. In
// both, the files must stay unchanged. REPAIRED and USABLE want kept readable messages and a
// working append, and only REPAIRED checks the parse and the one repair note.
enum Outcome { OPEN_FAILS, MESSAGE_FAILS, REPAIRED, USABLE };

struct Case {
    const char* name;
    std::function<void(Valid&)> damage;
    Outcome outcome;
    // 1-based number of the message that must fail to read under MESSAGE_FAILS; the other outcomes
    // pass 0.
    uint32_t badMsg;
    uint32_t kept = 3;  // messages after a repair (the first ones of Valid)
};

// Each entry corrupts one spot of a Valid area; where kept stays 3, the repair must keep all three
// messages.
const Case kCases[] = {
    {"data file shorter than its header", [](Valid& v) { v.raw.sqd.resize(100); }, OPEN_FAILS, 0},
    {"data file cut inside the last frame", [](Valid& v) { v.raw.sqd.resize(v.raw.sqd.size() - 10); },
     REPAIRED, 0, 2},
    {"bad frame id, last frame", [](Valid& v) { put32(v.raw.sqd, v.f[2], 0x12345678); }, REPAIRED, 0, 2},
    {"bad frame id, middle frame", [](Valid& v) { put32(v.raw.sqd, v.f[1], 0x12345678); }, MESSAGE_FAILS, 2},
    {"index points past the end, middle", [](Valid& v) { put32(v.raw.sqi, 12, 0xFFFFFF00); }, MESSAGE_FAILS, 2},
    {"index points past the end, last", [](Valid& v) { put32(v.raw.sqi, 24, 0xFFFFFF00); }, REPAIRED, 0},
    {"index points into a text", [](Valid& v) { put32(v.raw.sqi, 24, v.f[2] + 28 + 240); }, REPAIRED, 0},
    {"loop in the frame chain", [](Valid& v) { put32(v.raw.sqd, v.f[2] + 4, v.f[0]); }, REPAIRED, 0},
    {"message longer than its frame, middle",
     [](Valid& v) { put32(v.raw.sqd, v.f[1] + 16, get32(v.raw.sqd, v.f[1] + 12) + 100); }, MESSAGE_FAILS, 2},
    {"control longer than the message, first",
     [](Valid& v) { put32(v.raw.sqd, v.f[0] + 20, 5000); }, MESSAGE_FAILS, 1},
    {"frame length past the end, last", [](Valid& v) { put32(v.raw.sqd, v.f[2] + 12, 0x7FFFFFFF); }, REPAIRED,
     0, 2},
    {"the only message's frame id", [](Valid& v) {
         put32(v.raw.sqd, v.f[0], 0);
         // Besides zeroing the frame id, these edits rewrite base header words and shrink the
         // index to one 12-byte record, so the damaged frame is the only message listed.
         v.raw.set32(4, 1);
         v.raw.set32(8, 1);
         v.raw.set32(104, v.f[0]);
         v.raw.set32(108, v.f[0]);
         v.raw.sqi.resize(12);
     }, OPEN_FAILS, 0},
    {"frame header size 32", [](Valid& v) { put16(v.raw.sqd, 130, 32); }, OPEN_FAILS, 0},
    {"base header length 0", [](Valid& v) { put16(v.raw.sqd, 0, 0); }, OPEN_FAILS, 0},
    {"index one record short", [](Valid& v) { v.raw.sqi.resize(24); }, REPAIRED, 0},
    {"index missing", [](Valid& v) { v.raw.sqi.clear(); }, REPAIRED, 0},
    {"num_msg too high", [](Valid& v) { v.raw.set32(4, 7); }, REPAIRED, 0},
    {"free chain loops onto itself",
     [](Valid& v) {
         // Writes the free frame's own offset 4 bytes into it, the loop the case name describes;
         // the area must still open and take an append.
         uint32_t fr = v.raw.addFree(50);
         put32(v.raw.sqd, fr + 4, fr);
     },
     USABLE, 0},
};

}  // namespace

TEST_F(AreaTest, DamagedAreas) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Valid v;
        c.damage(v);
        v.raw.save(base);
        // Snapshots taken before opening; the failing outcomes compare against them at the end to
        // show nothing was written.
        auto sqd = slurp(base + ".sqd"), sqi = slurp(base + ".sqi");
        // Discards notes left by earlier opens so that notes holds only this case's.
        MsgTakeRepairNotes();
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        const auto notes = MsgTakeRepairNotes();
        if (c.outcome == OPEN_FAILS) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(msgapierr, MERR_BADF);
            EXPECT_NE(MsgErrorDetail().find(base), std::string::npos) << MsgErrorDetail();
            if (a) MsgCloseArea(a);
        } else if (c.outcome == MESSAGE_FAILS) {
            ASSERT_NE(a, nullptr) << MsgErrorDetail();
            for (uint32_t n = 1; n <= 3; ++n) {
                ReadBack r = readMessage(a, n);
                if (n == c.badMsg) {
                    EXPECT_FALSE(r.ok);
                    EXPECT_EQ(msgapierr, MERR_BADMSG) << MsgErrorDetail();
                } else {
                    EXPECT_TRUE(r.ok) << n;
                    EXPECT_EQ(r.text, "Message " + std::to_string(n) + "\r" + '\0');
                }
            }
            // Neither the damaged message nor its neighbours are changed
            // through a damaged link.
            EXPECT_EQ(MsgKillMsg(a, c.badMsg), -1);
            // Both the kill and a 2000-byte rewrite, far longer than the 11-byte original, must be
            // refused.
            EXPECT_EQ(rewriteMessage(a, c.badMsg, std::string(2000, 'z')), false);
            MsgCloseArea(a);
        } else {
            ASSERT_NE(a, nullptr) << MsgErrorDetail();
            EXPECT_EQ(a->num_msg, c.kept);
            for (uint32_t n = 1; n <= c.kept; ++n)
                EXPECT_EQ(readMessage(a, n).text, "Message " + std::to_string(n) + "\r" + '\0') << n;
            // The new message must get the next number, e.g. kept 2 gives 3, so the rebuilt area
            // appends in the right place.
            EXPECT_EQ(appendMessage(a, "x", "after"), c.kept + 1);
            MsgCloseArea(a);
            if (c.outcome == REPAIRED) {
                EXPECT_EQ(parse(base).error, "");
                // Said, with what was left out.
                ASSERT_EQ(notes.size(), 1u);
                // With kept 2 the note must contain " before, 2 after".
                EXPECT_NE(notes[0].find(" before, " + std::to_string(c.kept) + " after"), std::string::npos)
                    << notes[0];
            }
            continue;
        }
        EXPECT_EQ(slurp(base + ".sqd"), sqd) << "data file written";
        EXPECT_EQ(slurp(base + ".sqi"), sqi) << "index written";
    }
}

TEST_F(AreaTest, NeighbourWithBadIdBlocksKill) {
    Valid v;
    // Zeroes only message 2's frame id; messages 1 and 3 are intact, yet killing either or
    // rewriting 3 must fail and leave sqd byte-identical.
    put32(v.raw.sqd, v.f[1], 0);
    v.raw.save(base);
    auto sqd = slurp(base + ".sqd");
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MsgKillMsg(a, 1), -1);
    // The refused kill reports MERR_BADF here, not the MERR_BADMSG a failed read gives.
    EXPECT_EQ(msgapierr, MERR_BADF);
    EXPECT_EQ(MsgKillMsg(a, 3), -1);
    EXPECT_FALSE(rewriteMessage(a, 3, std::string(3000, 'q')));
    EXPECT_EQ(slurp(base + ".sqd"), sqd);
    MsgCloseArea(a);
}

TEST_F(AreaTest, FailedWriteIsReportedAndLeavesNoMessage) {
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(appendMessage(a, "x", "before"), 1u);
    MsgCloseArea(a);
    // Size of the data file holding one message; the child's limit lets it grow by only 1000
    // bytes.
    off_t size = off_t(slurp(base + ".sqd").size());

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file size limit stands in for a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, passing the limit makes the write fail instead of killing the
        // child; 1000 spare bytes fit "small" but not a 5000-byte text.
        rlimit lim{rlim_t(size + 1000), rlim_t(size + 1000)};
        setrlimit(RLIMIT_FSIZE, &lim);
        _msgapi* c = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!c) _exit(10);
        // Exit codes 10 to 16 name the step that went wrong; the parent expects 0.
        if (appendMessage(c, "x", std::string(5000, 'b')) != 0) _exit(11);
        if (msgapierr != MERR_NODS) _exit(12);
        // The failed append must leave the count at 1 and still let a small append become message
        // 2.
        if (MsgGetNumMsg(c) != 1) _exit(13);
        if (appendMessage(c, "x", "small") != 2) _exit(14);
        // A failed rewrite must also leave message 1 as "before", checked after reopening.
        if (rewriteMessage(c, 1, std::string(5000, 'c'))) _exit(15);
        _exit(MsgCloseArea(c) == 0 ? 0 : 16);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    EXPECT_EQ(a->num_msg, 2u);
    // Texts include the closing NUL, so the expected strings give explicit lengths 7 and 6.
    EXPECT_EQ(readMessage(a, 1).text, std::string("before\0", 7));
    EXPECT_EQ(readMessage(a, 2).text, std::string("small\0", 6));
    MsgCloseArea(a);
    EXPECT_EQ(parse(base).error, "");
}
