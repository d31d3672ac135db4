// A writer stopped before each of its writes in turn. Whatever it leaves, the
// base header describes the message chain as other Squish programs read it,
// an append made the way such a program makes it loses no message, and our
// own reading afterwards finds every message.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "platform/msgapi/msgapi_internal.h"
#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

using namespace sqbytes;

namespace {

constexpr uint32_t kId = 0xAFAE4453u;

std::string textOf(char c, size_t n) { return std::string(n, c) + "\r"; }

// Frames walked from begin_frame until last_frame is reached, or -1.
long framesToLast(const std::vector<uint8_t>& d) {
    const uint32_t last = get32(d, 108);
    long n = 0;
    for (uint32_t cur = get32(d, 104); cur && n < 100000; cur = get32(d, cur + 4)) {
        if (uint64_t(cur) + 28 > d.size() || get32(d, cur) != kId) return -1;
        ++n;
        if (cur == last) return n;
    }
    return -1;
}

// UMSGIDs of the message frames reachable from begin_frame by next_frame.
std::set<uint32_t> chainUids(const std::vector<uint8_t>& d) {
    std::set<uint32_t> uids, seen;
    for (uint32_t cur = get32(d, 104); cur && seen.insert(cur).second; cur = get32(d, cur + 4)) {
        if (uint64_t(cur) + 28 + 238 > d.size() || get32(d, cur) != kId) break;
        if (get16(d, cur + 24) == 0 && (get32(d, cur + 28) & MSGUID)) uids.insert(get32(d, cur + 28 + 214));
    }
    return uids;
}

// UMSGID -> text as handed out, read through the library.
std::map<uint32_t, std::string> readAll(const std::string& base, std::string& err) {
    std::map<uint32_t, std::string> out;
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) {
        err = MsgErrorDetail();
        return out;
    }
    for (uint32_t n = 1; n <= MsgGetNumMsg(a); ++n) {
        ReadBack b = readMessage(a, n);
        if (!b.ok) err = "message " + std::to_string(n) + " unreadable";
        out[MsgMsgnToUid(a, n)] = b.text;
    }
    MsgCloseArea(a);
    MsgCloseApi();
    return out;
}

enum Kind { APPEND, REWRITE, KILL };

struct Scenario {
    const char* name;
    std::vector<size_t> lengths;  // messages written first
    std::vector<uint32_t> kills;  // then killed (numbers, in this order), leaving free frames
    Kind kind;
    uint32_t target;              // message rewritten or killed
    size_t newLength;             // text of the new or rewritten message
    long window;                  // frames to last_frame minus num_msg allowed at one write point
};

// Free frames of 1,439 bytes are left by the kills; 600 fits them, 3,000 does not.
const Scenario kScenarios[] = {
    {"append into a free frame", {100, 1200, 100, 1200, 100, 100}, {4, 2}, APPEND, 0, 600, 0},
    {"append at the end", {100, 1200, 100, 1200, 100, 100}, {4, 2}, APPEND, 0, 3000, 0},
    {"append into a free frame of an empty area", {100, 1200}, {2, 1}, APPEND, 0, 600, 0},
    {"moving rewrite of the first message", {100, 1200, 100, 1200, 100, 100}, {4, 2}, REWRITE, 1, 3000, 0},
    {"moving rewrite of a middle message into a free frame", {100, 1200, 100, 1200, 100, 100}, {4, 2}, REWRITE,
     2, 600, 0},
    {"moving rewrite of the last message", {100, 1200, 100, 1200, 100, 100}, {4, 2}, REWRITE, 4, 3000, 1},
    {"moving rewrite of the last message into a free frame", {100, 1200, 100, 1200, 100, 100}, {4, 2}, REWRITE,
     4, 600, 1},
    {"moving rewrite of the only message", {100}, {}, REWRITE, 1, 3000, 0},
    {"kill of the first message", {100, 1200, 100, 1200, 100, 100}, {4, 2}, KILL, 1, 0, 0},
    {"kill of a middle message", {100, 1200, 100, 1200, 100, 100}, {4, 2}, KILL, 2, 0, -1},
    {"kill of the last message", {100, 1200, 100, 1200, 100, 100}, {4, 2}, KILL, 4, 0, 0},
    {"kill of the only message", {100}, {}, KILL, 1, 0, 0},
};

long g_stopAfter = 0;
long g_writes = 0;

void stopHere() {
    if (g_writes++ == g_stopAfter) _exit(0);
}

}  // namespace

class WriteOrderTest : public AreaTest {};

TEST_F(WriteOrderTest, EveryWritePointLeavesAChainOthersCanAppendTo) {
    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        // The area before the operation.
        std::map<uint32_t, std::string> before;
        {
            _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
            ASSERT_NE(a, nullptr);
            for (size_t i = 0; i < sc.lengths.size(); ++i)
                ASSERT_NE(appendMessage(a, "To", textOf(char('a' + i), sc.lengths[i])), 0u);
            for (uint32_t k : sc.kills) ASSERT_EQ(MsgKillMsg(a, k), 0);
            MsgCloseArea(a);
            MsgCloseApi();
            std::string err;
            before = readAll(base, err);
            ASSERT_EQ(err, "");
        }
        const auto sqd0 = slurp(base + ".sqd"), sqi0 = slurp(base + ".sqi");
        uint32_t targetUid = 0;
        if (sc.target) targetUid = std::next(before.begin(), sc.target - 1)->first;
        const std::string newText = textOf('N', sc.newLength) + '\0';

        int windows = 0;
        bool finished = false;
        for (long stop = 0; !finished && stop < 100; ++stop) {
            SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
            store(base + ".sqd", sqd0);
            store(base + ".sqi", sqi0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                g_stopAfter = stop;
                msgapi_detail::g_beforeWrite = stopHere;
                _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
                if (!a) _exit(2);
                const std::string t = newText.substr(0, newText.size() - 1);
                bool ok = sc.kind == APPEND ? appendMessage(a, "To", t) != 0
                          : sc.kind == REWRITE ? rewriteMessage(a, sc.target, t)
                                               : MsgKillMsg(a, sc.target) == 0;
                _exit(ok ? 1 : 2);
            }
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            ASSERT_TRUE(WIFEXITED(st));
            ASSERT_NE(WEXITSTATUS(st), 2) << "the operation failed";
            finished = WEXITSTATUS(st) == 1;

            // What another program reads in the base header.
            auto d = slurp(base + ".sqd");
            const uint32_t num = get32(d, 4);
            if (num == 0) {
                EXPECT_EQ(get32(d, 108), 0u);
                EXPECT_EQ(get32(d, 104), 0u);
            } else {
                ASSERT_NE(get32(d, 108), 0u) << "last_frame 0 with " << num << " messages";
                const long walked = framesToLast(d);
                if (walked != long(num)) {
                    ++windows;
                    EXPECT_NE(sc.window, 0) << walked << " frames to last_frame, num_msg " << num;
                    EXPECT_EQ(walked, long(num) + sc.window);
                    EXPECT_FALSE(finished);
                }
            }

            // Another program appends; nothing drops off the chain.
            const uint32_t fuid = foreignAppend(base, "foreign\r");
            const auto reachable = chainUids(slurp(base + ".sqd"));
            EXPECT_TRUE(reachable.count(fuid)) << "the foreign message is not on the chain";
            for (auto& [uid, text] : before) {
                if (!(sc.kind == KILL && uid == targetUid)) {
                    EXPECT_TRUE(reachable.count(uid)) << "UMSGID " << uid << " dropped off the chain";
                }
            }

            // And we read every message, as it was or as it was being written.
            std::string err;
            const auto got = readAll(base, err);
            ASSERT_EQ(err, "");
            EXPECT_EQ(parse(base).error, "");
            for (auto& [uid, text] : before) {
                auto g = got.find(uid);
                if (sc.kind == KILL && uid == targetUid) {
                    if (finished) {
                        EXPECT_EQ(g, got.end());
                    }
                    continue;
                }
                ASSERT_NE(g, got.end()) << "UMSGID " << uid << " lost";
                if (sc.kind == REWRITE && uid == targetUid)
                    EXPECT_TRUE(g->second == text || g->second == newText) << "UMSGID " << uid;
                else
                    EXPECT_EQ(g->second, text) << "UMSGID " << uid;
            }
            ASSERT_TRUE(got.count(fuid));
            EXPECT_EQ(got.at(fuid), std::string("foreign\r") + '\0');
            for (auto& [uid, text] : got) {
                if (before.count(uid) || uid == fuid) continue;
                EXPECT_EQ(sc.kind, APPEND) << "stray UMSGID " << uid;
                EXPECT_EQ(text, newText);
            }
            if (finished && sc.kind == APPEND) {
                EXPECT_EQ(got.size(), before.size() + 2);
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_LE(windows, 1);
        std::filesystem::remove(base + ".sqd");
        std::filesystem::remove(base + ".sqi");
    }
}

// Another program leaves the index longer than the messages after a kill,
// padded with records of 0xFFFFFFFF: a valid state, read without a write.
TEST_F(AreaTest, PaddedIndexIsReadWithoutWriting) {
    RawBase raw;
    for (uint32_t i = 1; i <= 3; ++i) {
        RawMsg m;
        m.attr = MSGUID;
        m.umsgid = i;
        m.text = "Message " + std::to_string(i) + "\r";
        m.text += '\0';
        raw.add(m, i);
    }
    raw.sqi.resize(raw.sqi.size() + 2 * 12, 0xFF);
    raw.save(base);
    struct stat d0, i0;
    ASSERT_EQ(stat((base + ".sqd").c_str(), &d0), 0);
    ASSERT_EQ(stat((base + ".sqi").c_str(), &i0), 0);
    usleep(20000);  // a write now would show in the time stamps

    std::string err;
    auto got = readAll(base, err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], std::string("Message 2\r") + '\0');
    EXPECT_EQ(slurp(base + ".sqd"), raw.sqd);
    EXPECT_EQ(slurp(base + ".sqi"), raw.sqi);
    struct stat d1, i1;
    ASSERT_EQ(stat((base + ".sqd").c_str(), &d1), 0);
    ASSERT_EQ(stat((base + ".sqi").c_str(), &i1), 0);
    for (auto [now, was] : {std::pair{d1, d0}, std::pair{i1, i0}}) {
        EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    }

    // Appends and kills work on it and keep it valid.
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(appendMessage(a, "To", "Message 4\r"), 4u);
    EXPECT_EQ(parse(base).error, "");
    EXPECT_EQ(MsgKillMsg(a, 1), 0);
    MsgCloseArea(a);
    MsgCloseApi();
    EXPECT_EQ(parse(base).error, "");
    got = readAll(base, err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.begin()->first, 2u);
    EXPECT_EQ(got.rbegin()->second, std::string("Message 4\r") + '\0');
}
