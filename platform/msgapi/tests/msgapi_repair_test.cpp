// The repair of damaged areas keeps every whole message that the chain
// from begin_frame, the chain back from last_frame or the old index reaches,
// leaves a frame that is not whole where it lies, and says what it found.
// Afterwards the area passes the independent check and takes an append by
// another program (which trusts only last_frame, end_frame and num_msg)
// without losing a message. A reader opens an area without changing it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

using namespace sqbytes;

namespace {

constexpr uint32_t kMark = 0x6B726D51u;  // our change mark, reserved word at 252

// Six messages with UMSGIDs that have gaps; message 4 has no UMSGID in its
// header (another program wrote it), only in the index.
struct Area6 {
    RawBase raw;
    std::vector<uint32_t> f;                 // frame offsets
    std::map<uint32_t, RawMsg> byUid;        // what each UMSGID holds
    static constexpr uint32_t kUids[6] = {2, 3, 5, 8, 9, 12};
    Area6() {
        for (int i = 0; i < 6; ++i) {
            RawMsg m;
            m.attr = i == 3 ? 0 : 0x20000;
            m.umsgid = i == 3 ? 0 : kUids[i];
            m.to = "To " + std::to_string(i + 1);
            m.ctrl = i % 2 ? std::string("\x01MSGID: 2:240/1 ") + char('a' + i) + '\0' : "";
            m.text = "Message " + std::to_string(i + 1) + "\r" + std::string(size_t(40 * i), char('a' + i)) + '\0';
            f.push_back(raw.add(m, kUids[i]));
            byUid[kUids[i]] = m;
        }
    }
    uint32_t num() const { return raw.h32(4); }
    void setNum(uint32_t n) {
        raw.set32(4, n);
        raw.set32(8, n);
    }
    void mark() { raw.set32(252, kMark); }
};

// Which messages of Area6 (numbers 1..6) must be there after the repair; a
// set of texts where two frames hold one message (either may stay).
struct Case {
    const char* name;
    std::function<void(Area6&)> damage;
    std::set<int> kept;  // message numbers of Area6
    bool said;           // a repair line is expected
    std::map<int, std::string> otherText;  // message number -> the other text it may hold
    int extra = 0;       // messages kept beyond Area6's own (a frame the index alone names)
};

const std::set<int> kAll = {1, 2, 3, 4, 5, 6};

// A whole frame behind the chain that only the index names (an append of
// another program that died before linking it).
void addIndexOnlyFrame(Area6& v) {
    const uint32_t last = v.raw.h32(108), num = v.num(), end = v.raw.h32(120);
    RawMsg m;
    m.attr = 0x20000;
    m.umsgid = 13;
    m.text = std::string("Unlinked\r") + '\0';
    v.raw.add(m, 13);
    put32(v.raw.sqd, last + 4, 0);
    v.raw.set32(108, last);
    v.setNum(num);
    v.raw.set32(120, end);
    v.raw.last = last;
}

const Case kCases[] = {
    {"begin_frame 0", [](Area6& v) { v.raw.set32(104, 0); }, kAll, true, {}},
    {"last_frame 0", [](Area6& v) { v.raw.set32(108, 0); }, kAll, true, {}},
    {"middle next_frame broken, num_msg wrong",
     [](Area6& v) {
         put32(v.raw.sqd, v.f[2] + 4, 0xFFFFFF00u);
         v.setNum(9);
     },
     kAll, true, {}},
    {"middle next_frame skips a frame, high_msg wrong",
     [](Area6& v) {
         put32(v.raw.sqd, v.f[1] + 4, v.f[3]);
         v.raw.set32(8, 4);
     },
     kAll, true, {}},
    {"middle prev_frame broken, num_msg wrong",
     [](Area6& v) {
         put32(v.raw.sqd, v.f[3] + 8, 0xFFFFFF00u);
         v.setNum(2);
     },
     kAll, true, {}},
    {"index one record short", [](Area6& v) { v.raw.sqi.resize(5 * 12); }, kAll, true, {}},
    {"index one record long", addIndexOnlyFrame, kAll, true, {}, 1},
    {"frame id overwritten in the middle, num_msg wrong",
     [](Area6& v) {
         put32(v.raw.sqd, v.f[2], 0x20202020u);
         v.setNum(7);
     },
     {1, 2, 4, 5, 6}, true, {}},
    {"free chain pointing into a message frame",
     [](Area6& v) {
         const uint32_t fr = v.raw.addFree(300);
         put32(v.raw.sqd, fr + 4, v.f[1]);
         v.mark();
     },
     kAll, true, {}},
    // The change mark left by our own writes, stopped halfway.
    {"mark left set on a whole area", [](Area6& v) { v.mark(); }, kAll, false, {}},
    {"kill of message 3: index records moved down",
     [](Area6& v) {
         v.mark();
         std::copy(v.raw.sqi.begin() + 36, v.raw.sqi.end(), v.raw.sqi.begin() + 24);
     },
     kAll, false, {}},
    {"kill of message 3: out of the chain, base header not written",
     [](Area6& v) {
         v.mark();
         std::copy(v.raw.sqi.begin() + 36, v.raw.sqi.end(), v.raw.sqi.begin() + 24);
         put32(v.raw.sqd, v.f[3] + 8, v.f[1]);
         put32(v.raw.sqd, v.f[1] + 4, v.f[3]);
     },
     {1, 2, 4, 5, 6}, false, {}},
    {"moving rewrite of message 3: new frame linked from message 2 only",
     [](Area6& v) {
         v.mark();
         RawMsg m = v.byUid[5];
         m.text = std::string(3000, 'N') + '\0';
         const uint32_t last = v.raw.h32(108), end = v.raw.h32(120), num = v.num(), uid = v.raw.h32(20);
         const std::vector<uint8_t> sqi = v.raw.sqi;
         const uint32_t neu = v.raw.add(m, 5);
         v.raw.sqi = sqi;
         v.setNum(num);
         v.raw.set32(20, uid);
         v.raw.set32(108, last);
         v.raw.last = last;
         put32(v.raw.sqd, last + 4, 0);
         put32(v.raw.sqd, neu + 4, v.f[3]);
         put32(v.raw.sqd, neu + 8, v.f[1]);
         put32(v.raw.sqd, v.f[1] + 4, neu);
         v.raw.set32(120, std::max(end, uint32_t(v.raw.sqd.size())));
     },
     kAll, false, {{3, std::string(3000, 'N') + '\0'}}},
    {"append into a free frame: off the free chain, not linked",
     [](Area6& v) {
         const uint32_t fr = v.raw.addFree(400);
         v.mark();
         put16(v.raw.sqd, fr + 24, 0);
         put32(v.raw.sqd, fr + 8, v.raw.h32(108));
         v.raw.set32(112, 0);
         v.raw.set32(116, 0);
     },
     kAll, false, {}},
};

// The XMSG bytes of a stored frame.
std::vector<uint8_t> xmsgAt(const std::vector<uint8_t>& d, uint32_t ofs) {
    return std::vector<uint8_t>(d.begin() + ofs + 28, d.begin() + ofs + 28 + 238);
}

// Every message of `want` (Area6 numbers) is in the parsed area with its
// UMSGID, header, control and text.
void expectKept(const std::string& base, const Area6& v, const Case& c, size_t extraMessages) {
    const Parsed p = parse(base);
    ASSERT_EQ(p.error, "");
    const auto d = slurp(base + ".sqd");
    std::map<uint32_t, const Parsed::Msg*> byUid;
    for (const auto& m : p.msgs) byUid[m.uid] = &m;
    EXPECT_EQ(p.msgs.size(), c.kept.size() + size_t(c.extra) + extraMessages);
    for (int n : c.kept) {
        SCOPED_TRACE("message " + std::to_string(n));
        const uint32_t uid = Area6::kUids[n - 1];
        ASSERT_TRUE(byUid.count(uid)) << "UMSGID " << uid << " lost";
        const Parsed::Msg& got = *byUid[uid];
        const RawMsg& want = v.byUid.at(uid);
        EXPECT_EQ(got.ctrl, want.ctrl);
        auto other = c.otherText.find(n);
        if (other != c.otherText.end() && got.text == other->second) continue;  // the twin that stayed
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(xmsgAt(d, got.ofs), xmsgBytes(want));
    }
}

}  // namespace

class RepairTest : public AreaTest {};

TEST_F(RepairTest, EveryWholeReachedMessageIsKept) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Area6 v;
        c.damage(v);
        v.raw.save(base);
        MsgTakeRepairNotes();
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorDetail();
        MsgCloseArea(a);
        MsgCloseApi();
        const auto notes = MsgTakeRepairNotes();
        if (c.said) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].rfind(base + ".sqd: ", 0), 0u) << notes[0];
            EXPECT_NE(notes[0].find(" before, " + std::to_string(c.kept.size() + size_t(c.extra)) + " after"),
                      std::string::npos)
                << notes[0];
        } else {
            EXPECT_TRUE(notes.empty()) << notes[0];
        }
        expectKept(base, v, c, 0);

        // Another program appends by last_frame, end_frame and num_msg.
        const uint32_t fuid = foreignAppend(base, "foreign\r");
        expectKept(base, v, c, 1);
        EXPECT_EQ(parse(base).msgs.back().uid, fuid);
        // And we open it again without a repair, and append.
        a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorDetail();
        EXPECT_NE(appendMessage(a, "x", "ours"), 0u);
        MsgCloseArea(a);
        MsgCloseApi();
        EXPECT_TRUE(MsgTakeRepairNotes().empty());
        expectKept(base, v, c, 2);
    }
}

// One field of one frame's header damaged while our change mark is set (a
// run of ours killed in a kill or moving rewrite): every other message is
// kept, a frame that is no longer whole is left out, and the area takes new
// messages again. A broken next_frame leaves its frame whole: it is kept.
TEST_F(RepairTest, OneDamagedFrameUnderTheMarkIsLeftOut) {
    struct Field {
        const char* name;
        uint32_t at;   // offset in the frame header of the byte flipped
        bool whole;    // the frame is still whole afterwards
    };
    const Field fields[] = {{"frame id", 1, false},      {"next_frame", 7, true},  {"frame_length", 15, false},
                            {"msg_length", 19, false},   {"clen", 23, false},      {"frame_type", 24, false}};
    for (int victim : {0, 2, 5}) {
        for (const Field& fd : fields) {
            SCOPED_TRACE(std::string(fd.name) + " of message " + std::to_string(victim + 1));
            Area6 v;
            v.mark();
            v.raw.sqd[v.f[size_t(victim)] + fd.at] ^= 0xFF;
            v.raw.save(base);
            _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
            ASSERT_NE(a, nullptr) << MsgErrorDetail();
            EXPECT_EQ(appendMessage(a, "x", "after the repair"), fd.whole ? 7u : 6u);
            MsgCloseArea(a);
            MsgCloseApi();
            const auto notes = MsgTakeRepairNotes();
            ASSERT_EQ(notes.size(), 1u);
            Case c{fd.name, nullptr, kAll, true, {}};
            if (!fd.whole) c.kept.erase(victim + 1);
            expectKept(base, v, c, 1);
            EXPECT_EQ(parse(base).msgs.back().text, std::string("after the repair") + '\0');
        }
    }
}

// A reader changes nothing: no repair, no index made, the files opened for
// reading under a read lock; a damaged area is read by its index.
TEST_F(RepairTest, ReadOnlyOpenChangesNothing) {
    Area6 v;
    v.raw.set32(104, 0);  // begin_frame 0
    v.mark();
    v.raw.save(base);
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_READONLY, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    EXPECT_EQ(MsgNeedsRepair(a), 1);
    ASSERT_EQ(MsgGetNumMsg(a), 6u);
    for (uint32_t n = 1; n <= 6; ++n) {
        ReadBack r = readMessage(a, n);
        ASSERT_TRUE(r.ok) << n;
        EXPECT_EQ(r.text, v.byUid.at(Area6::kUids[n - 1]).text);
    }
    EXPECT_EQ(MsgOpenMsg(a, MOPEN_CREATE, 0), nullptr);
    EXPECT_EQ(msgapierr, MERR_BADA);
    EXPECT_EQ(MsgOpenMsg(a, MOPEN_RW, 1), nullptr);
    EXPECT_EQ(MsgKillMsg(a, 1), -1);

    // Held, it keeps writers out and lets readers in.
    ASSERT_EQ(MsgLock(a), 0);
    const int fd = open((base + ".sqd").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    fl.l_type = F_WRLCK;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), -1);
    fl.l_type = F_RDLCK;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    close(fd);
    MsgUnlock(a);
    MsgCloseArea(a);
    MsgCloseApi();
    EXPECT_EQ(slurp(base + ".sqd"), v.raw.sqd);
    EXPECT_EQ(slurp(base + ".sqi"), v.raw.sqi);

    // A missing index is not made; a whole area needs no repair.
    std::filesystem::remove(base + ".sqi");
    a = MsgOpenArea(base.c_str(), MSGAREA_READONLY, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    EXPECT_EQ(MsgNeedsRepair(a), 1);
    EXPECT_EQ(MsgGetNumMsg(a), 0u);
    MsgCloseArea(a);
    EXPECT_FALSE(std::filesystem::exists(base + ".sqi"));
    Area6().raw.save(base);
    a = MsgOpenArea(base.c_str(), MSGAREA_READONLY, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    EXPECT_EQ(MsgNeedsRepair(a), 0);
    EXPECT_EQ(MsgGetNumMsg(a), 6u);
    MsgCloseArea(a);
    MsgCloseApi();
    EXPECT_TRUE(MsgTakeRepairNotes().empty());
}
