// The files byte for byte: areas assembled by hand from the format tables are
// read correctly, what this layer writes matches hand-assembled bytes, and
// fields this system does not use survive its writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/msgapi/msgapi_internal.h"
#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

using namespace sqbytes;

namespace {

// Copies n bytes starting at offset from; the caller keeps from + n inside v.
std::vector<uint8_t> range(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

// Three messages as another program could leave them: UMSGIDs with gaps,
// control and text with and without closing NULs, unused fields set, and
// free frames of three sizes.
struct ForeignArea {
    RawBase raw;
    // Frame offsets returned by add and addFree, used later to find each message's and each free
    // frame's bytes in the data file.
    uint32_t f1, f2, f3, freeSmall, freeFit, freeBig;
    ForeignArea() {
        raw.set32(12, 0x11111111);  // skip_msg
        raw.set32(16, 0x22222222);  // high_water
        putStr(raw.sqd, 24, "C:\\SQUISH\\AREA", 80);
        raw.set32(124, 500);        // max_msg
        put16(raw.sqd, 128, 14);    // keep_days
        // Fills every reserved header byte from 132 to 255 with the low byte of its own offset, so
        // no run of them is zero and any write that clears or shifts them shows in a byte
        // comparison.
        for (size_t i = 132; i < 256; ++i) raw.sqd[i] = uint8_t(i);

        RawMsg m1;
        m1.attr = 0x20000 | MSGPRIVATE;
        m1.umsgid = 5;
        m1.to = "All";
        // The explicit length 26 keeps the closing NUL inside the string, where a plain literal
        // would stop at it; the text below does the same with 19.
        m1.ctrl = std::string("\x01MSGID: 2:240/1 1234abcd\0", 26);
        m1.text = std::string("First line\rSecond\r\0", 19);
        m1.utcOfs = -120;
        m1.replyto = 3;
        m1.replies[0] = 9;
        m1.replies[8] = 77;
        m1.frameReserved = 0x5A5A;
        // The second argument is the UMSGID put in the index record; for m1 it matches the
        // header's umsgid, while m2 has its UMSGID only in the index.
        f1 = raw.add(m1, 5);

        RawMsg m2;  // no closing NULs, no UMSGID in the header
        m2.to = "Quorvane Gateway";
        m2.ctrl = "\x01PID: Other 1.0";
        m2.text = "No NUL here\r";
        m2.slack = 40;
        // Twenty characters and no terminator, so the read-back can check that all 20 bytes come
        // through as they are.
        m2.ftsc = "02 Feb 02  12:34:56X";  // all 20 bytes used
        f2 = raw.add(m2, 9);

        RawMsg m3;  // no control information, empty text
        m3.attr = MSGREAD;
        m3.to = "SYSOP";
        f3 = raw.add(m3, 20);
        // After UMSGIDs 5, 9 and 20 the header's next UMSGID is set to 30, so the next append must
        // take 30 from the header, not 21.
        raw.set32(20, 30);  // next UMSGID, with a gap

        // Free frames of 100, 600 and 2000 bytes give one too small, one best fit and one larger
        // choice for the 300-byte append made later; the 2000-byte frame later takes a 900-byte
        // rewrite.
        freeSmall = raw.addFree(100);
        freeFit = raw.addFree(600);
        freeBig = raw.addFree(2000);
    }
};

}  // namespace

// The empty name hashes to 0 and a single character to its own code (0x61 for 'a'); the longer
// names check values over more characters.
TEST(SquishHash, ValuesFromTheIndexTable) {
    struct {
        const char* name;
        uint32_t hash;
    } rows[] = {{"", 0}, {"a", 0x61}, {"AB", 0x672}, {"All", 0x682c}, {"Quorvane Gateway", 0x6dcacfe9}};
    for (auto& r : rows) EXPECT_EQ(SquishHash(r.name), r.hash) << r.name;
}

// 0x2A21 splits into day 1 (low five bits), month 1 (next four bits) and year field 21 (top seven
// bits). 0x6001 splits into hour 12 (top five bits), minute 0 (next six bits) and 1 in the low
// five bits, which ss holds as stored. Packing the fields back must give the same two words.
TEST(Stamp, WordsRoundTrip) {
    _stamp s = stampFromWords(0x2A21, 0x6001);
    EXPECT_EQ(s.date.da, 1);
    EXPECT_EQ(s.date.mo, 1);
    EXPECT_EQ(s.date.yr, 21);
    EXPECT_EQ(s.time.hh, 12);
    EXPECT_EQ(s.time.mm, 0);
    EXPECT_EQ(s.time.ss, 1);
    EXPECT_EQ(stampDateWord(s), 0x2A21);
    EXPECT_EQ(stampTimeWord(s), 0x6001);
}

TEST_F(AreaTest, NewAreaAndMessageAreByteExact) {
    // MSGAREA_CRIFNEC creates the missing area; the new data file must equal a default RawBase
    // image byte for byte, and the index starts empty.
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    RawBase want;
    EXPECT_EQ(slurp(base + ".sqd"), want.sqd);
    EXPECT_TRUE(slurp(base + ".sqi").empty());

    // Zero-initialised, so any field not set here is zero in the written XMSG.
    _xmsg x{};
    x.attr = MSGPRIVATE | MSGSCANNED;
    strcpy(x.from, "Quorvane");
    strcpy(x.to, "John Doe");
    strcpy(x.subj, "Hello");
    x.orig = {2, 240, 1, 0};
    x.dest = {2, 240, 1, 0};
    x.date_written = stampFromWords(0x2A21, 0x6000);
    x.date_arrived = stampFromWords(0x2A22, 0x6001);
    const char ctrl[] = "\x01MSGID: a@b [<1@b>]QV099";
    const char text[] = "Hi\rThere\r";
    _msgh* m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(m, nullptr);
    // Both lengths use sizeof, so the closing NULs of text and control are written and counted.
    ASSERT_EQ(MsgWriteMsg(m, 0, &x, reinterpret_cast<const uint8_t*>(text), sizeof text, sizeof text, sizeof ctrl,
                          reinterpret_cast<const uint8_t*>(ctrl)),
              0);
    MsgCloseMsg(m);
    EXPECT_EQ(a->high_msg, 1u);
    EXPECT_EQ(a->num_msg, 1u);
    EXPECT_EQ(MsgCloseArea(a), 0);

    RawMsg r;
    // The written attr is expected to carry 0x20000 as well, though x.attr did not set it.
    r.attr = MSGPRIVATE | MSGSCANNED | 0x20000;
    r.from = "Quorvane";
    r.to = "John Doe";
    r.subj = "Hello";
    r.orig[0] = 2, r.orig[1] = 240, r.orig[2] = 1, r.orig[3] = 0;
    std::copy(r.orig, r.orig + 4, r.dest);
    // UMSGID 1 is the first one the new area hands out; add also puts it in the index record.
    r.umsgid = 1;
    r.ftsc = "";
    r.ctrl.assign(ctrl, sizeof ctrl);
    r.text.assign(text, sizeof text);
    want.add(r, 1);
    // Comparing both whole files checks the frame header, XMSG, control, text and index record at
    // once.
    EXPECT_EQ(slurp(base + ".sqd"), want.sqd);
    EXPECT_EQ(slurp(base + ".sqi"), want.sqi);
}

TEST_F(AreaTest, ReadsAForeignArea) {
    ForeignArea f;
    f.raw.save(base);
    // MSGAREA_NORMAL does not create anything, so the hand-made files must be taken as they are.
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();
    EXPECT_EQ(a->num_msg, 3u);
    // The three messages are numbered 1 to 3, whatever their UMSGIDs 5, 9 and 20.
    EXPECT_EQ(MsgGetHighMsg(a), 3u);

    ReadBack m1 = readMessage(a, 1);
    ASSERT_TRUE(m1.ok);
    EXPECT_EQ(m1.ctrl, std::string("\x01MSGID: 2:240/1 1234abcd\0", 26));
    EXPECT_EQ(m1.text, std::string("First line\rSecond\r\0", 19));
    EXPECT_EQ(m1.x.attr, 0x20000u | MSGPRIVATE);
    EXPECT_STREQ(m1.x.to, "All");
    EXPECT_STREQ(m1.x.from, "Sender");
    EXPECT_EQ(m1.x.utc_ofs, -120);
    EXPECT_EQ(m1.x.replyto, 3u);
    EXPECT_EQ(m1.x.replies[0], 9u);
    EXPECT_EQ(m1.x.replies[8], 77u);
    EXPECT_EQ(m1.x.umsgid, 5u);
    EXPECT_EQ(m1.x.orig.net, 240);
    EXPECT_EQ(m1.x.dest.point, 3);
    EXPECT_EQ(stampDateWord(m1.x.date_written), 0x2A21);
    EXPECT_EQ(stampTimeWord(m1.x.date_arrived), 0x6001);

    // Without closing NULs one is added, and the lengths count it.
    ReadBack m2 = readMessage(a, 2);
    ASSERT_TRUE(m2.ok);
    EXPECT_EQ(m2.ctrl, std::string("\x01PID: Other 1.0\0", 16));
    EXPECT_EQ(m2.text, std::string("No NUL here\r\0", 13));
    EXPECT_EQ(std::string(m2.x.ftsc_date, 20), "02 Feb 02  12:34:56X");

    ReadBack m3 = readMessage(a, 3);
    ASSERT_TRUE(m3.ok);
    // With no control information and an empty text, each comes back as one NUL.
    EXPECT_EQ(m3.ctrl, std::string("\0", 1));
    EXPECT_EQ(m3.text, std::string("\0", 1));

    // Some of the text, from an offset.
    _msgh* h = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(h, nullptr);
    // buf is zeroed and longer than the 4 bytes read, so std::string(buf) stops after them.
    char buf[8] = {};
    EXPECT_EQ(MsgReadMsg(h, nullptr, 6, 4, reinterpret_cast<uint8_t*>(buf), 0, nullptr), 4);
    EXPECT_EQ(std::string(buf), "line");
    // Offset 100 lies past the 19 text bytes, so nothing is read, 0 is returned and buf still
    // holds "line".
    EXPECT_EQ(MsgReadMsg(h, nullptr, 100, 4, reinterpret_cast<uint8_t*>(buf), 0, nullptr), 0);
    MsgCloseMsg(h);

    // UMSGIDs 5, 9 and 20 are messages 1, 2 and 3. UID_EXACT gives 0 for 6, which no message
    // holds. UID_NEXT gives the first message at or above the UMSGID and UID_PREV the last one at
    // or below. Both give 0 when there is none, as for 21 with UID_NEXT and 4 with UID_PREV.
    struct {
        uint32_t uid;
        int type;
        uint32_t msgn;
    } rows[] = {{5, UID_EXACT, 1}, {9, UID_EXACT, 2}, {20, UID_EXACT, 3}, {6, UID_EXACT, 0},
                {6, UID_NEXT, 2},  {6, UID_PREV, 1},  {21, UID_NEXT, 0}, {4, UID_PREV, 0},
                {21, UID_PREV, 3}, {1, UID_NEXT, 1}};
    for (auto& r : rows) EXPECT_EQ(MsgUidToMsgn(a, r.uid, r.type), r.msgn) << r.uid << " " << r.type;
    EXPECT_EQ(MsgMsgnToUid(a, 2), 9u);
    // A number past num_msg maps to UMSGID 0, and opening it fails with MERR_NOENT.
    EXPECT_EQ(MsgMsgnToUid(a, 4), 0u);
    EXPECT_EQ(MsgOpenMsg(a, MOPEN_READ, 4), nullptr);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    EXPECT_EQ(MsgCloseArea(a), 0);
    // Reading, lookups and closing must leave the data file byte for byte as saved.
    EXPECT_EQ(slurp(base + ".sqd"), f.raw.sqd) << "reading changed the area";
}

// Every UMSGID, present or not, around gaps of single kills and of a long
// run of them, is found as the index says.
TEST_F(AreaTest, UidSearchAgreesWithTheIndexAroundGaps) {
    // Opened locked, so the appends and kills run under one lock, released by MsgUnlock at the
    // end.
    _msgapi* a = MsgOpenAreaLocked(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_NE(appendMessage(a, "x", "m"), 0u);
    // Killing from 300 down never renumbers a message not yet visited, so n is still the n-th
    // created message, whose UMSGID is n in this new area.
    for (uint32_t n = 300; n >= 1; --n) {
        if (n % 7 == 0 || (n > 100 && n < 140) || n == 1) {
            ASSERT_EQ(MsgKillMsg(a, n), 0);
        }
    }
    std::vector<uint32_t> uids;  // by message number - 1
    for (uint32_t n = 1; n <= MsgGetNumMsg(a); ++n) uids.push_back(MsgMsgnToUid(a, n));
    ASSERT_TRUE(std::is_sorted(uids.begin(), uids.end()));
    // Expected values come from lower_bound on the sorted UMSGIDs. With 1 and 7 killed, uids
    // starts 2, 3, 4, 5, 6, 8. For uid 7, lower_bound lands on 8 at index 5, so next is 6, exact
    // is 0 and prev is 5, the message holding 6. Running two past the last UMSGID covers UID_NEXT
    // with nothing above.
    for (uint32_t uid = 0; uid <= uids.back() + 2; ++uid) {
        const auto at = std::lower_bound(uids.begin(), uids.end(), uid);
        const uint32_t next = at == uids.end() ? 0 : uint32_t(at - uids.begin()) + 1;
        const uint32_t exact = at != uids.end() && *at == uid ? next : 0;
        // The lower_bound index counts the UMSGIDs below uid, which is the number of the last
        // message below it, or 0 when there is none.
        const uint32_t prev = exact ? exact : uint32_t(at - uids.begin());
        EXPECT_EQ(MsgUidToMsgn(a, uid, UID_EXACT), exact) << uid;
        EXPECT_EQ(MsgUidToMsgn(a, uid, UID_NEXT), next) << uid;
        EXPECT_EQ(MsgUidToMsgn(a, uid, UID_PREV), prev) << uid;
    }
    MsgUnlock(a);
    MsgCloseArea(a);
}

TEST_F(AreaTest, ForeignFieldsSurviveEveryWrite) {
    ForeignArea f;
    f.raw.save(base);
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorDetail();

    // New message: best fit among the free frames, next UMSGID from the header.
    ASSERT_EQ(appendMessage(a, "Reader", std::string(300, 'x')), 4u);
    EXPECT_EQ(MsgMsgnToUid(a, 4), 30u);
    auto d = slurp(base + ".sqd");
    EXPECT_EQ(get32(d, 108), f.freeFit) << "not placed in the best-fitting free frame";
    // The free chain left is freeSmall then freeBig: free_frame at 112 is freeSmall, its
    // next_frame (frame offset 4) is freeBig, and freeBig's prev_frame (offset 8) points back to
    // freeSmall.
    EXPECT_EQ(get32(d, 112), f.freeSmall);
    EXPECT_EQ(get32(d, f.freeSmall + 4), f.freeBig);
    EXPECT_EQ(get32(d, f.freeBig + 8), f.freeSmall);
    EXPECT_EQ(get32(d, 20), 31u);

    // Header only: the read bit reaches the index, the rest of the XMSG stays.
    _msgh* h = MsgOpenMsg(a, MOPEN_RW, 2);
    ASSERT_NE(h, nullptr);
    _xmsg x{};
    // A zero length with a null buffer reads only the XMSG.
    ASSERT_EQ(MsgReadMsg(h, &x, 0, 0, nullptr, 0, nullptr), 0);
    x.attr |= MSGREAD | MSGSCANNED;
    // With no text and no control given, only the XMSG is rewritten.
    ASSERT_EQ(MsgWriteMsg(h, 0, &x, nullptr, 0, 0, 0, nullptr), 0);
    MsgCloseMsg(h);
    d = slurp(base + ".sqd");
    // The XMSG is the 238 bytes after the 28-byte frame header.
    auto xm = range(d, f.f2 + 28, 238), was = range(f.raw.sqd, f.f2 + 28, 238);
    EXPECT_EQ(get32(xm, 0), MSGREAD | MSGSCANNED | 0x20000u);
    // Offset 214 of the XMSG holds the UMSGID; m2 had none in its header, and the write fills in 9
    // from the index.
    EXPECT_EQ(get32(xm, 214), 9u);
    // Bytes 4 to 213 and the 20-byte date string at 218 must stay as the other program left them.
    EXPECT_EQ(range(xm, 4, 210), range(was, 4, 210));
    EXPECT_EQ(range(xm, 218, 20), range(was, 218, 20));
    EXPECT_EQ(range(d, f.f2 + 28 + 238, 28), range(f.raw.sqd, f.f2 + 28 + 238, 28)) << "control or text changed";
    auto idx = slurp(base + ".sqi");
    // Index records are 12 bytes long; offset 8 of the second record is its hash, with the read
    // bit as the top bit.
    EXPECT_EQ(get32(idx, 12 + 8), hashOf("Quorvane Gateway") | 0x80000000u);

    // Kill: later numbers move down, the UMSGID is gone for good.
    ASSERT_EQ(MsgKillMsg(a, 1), 0) << MsgErrorDetail();
    EXPECT_EQ(a->num_msg, 3u);
    EXPECT_EQ(MsgUidToMsgn(a, 5, UID_EXACT), 0u);
    EXPECT_EQ(MsgMsgnToUid(a, 1), 9u);
    EXPECT_EQ(MsgMsgnToUid(a, 3), 30u);

    // Rewrite with a longer text: same number and UMSGID, new frame.
    ASSERT_TRUE(rewriteMessage(a, 2, std::string(900, 'y')));
    EXPECT_EQ(MsgMsgnToUid(a, 2), 20u);
    ReadBack r = readMessage(a, 2);
    EXPECT_EQ(r.text, std::string(900, 'y') + '\0');
    EXPECT_STREQ(r.x.to, "SYSOP");
    // A shorter one stays in its frame.
    uint32_t before = get32(slurp(base + ".sqi"), 12);
    ASSERT_TRUE(rewriteMessage(a, 2, "short"));
    EXPECT_EQ(get32(slurp(base + ".sqi"), 12), before);
    EXPECT_EQ(readMessage(a, 2).text, std::string("short\0", 6));
    EXPECT_EQ(MsgCloseArea(a), 0);

    d = slurp(base + ".sqd");
    // These are base-header fields this layer does not use: skip_msg and high_water at 12, the
    // 80-byte path at 24, max_msg and keep_days at 124, and the reserved bytes from 132.
    EXPECT_EQ(range(d, 12, 8), range(f.raw.sqd, 12, 8));
    EXPECT_EQ(range(d, 24, 80), range(f.raw.sqd, 24, 80));
    EXPECT_EQ(range(d, 124, 6), range(f.raw.sqd, 124, 6));
    EXPECT_EQ(range(d, 132, 124), range(f.raw.sqd, 132, 124));
    EXPECT_EQ(get16(d, f.f2 + 26), 0) << "frame reserved field";
    Parsed p = parse(base);
    EXPECT_EQ(p.error, "");
    ASSERT_EQ(p.msgs.size(), 3u);
    EXPECT_EQ(p.msgs[0].text, "No NUL here\r");
    EXPECT_EQ(p.msgs[0].ctrl, "\x01PID: Other 1.0");
    // Parsed in chain order: msgs[0] is UMSGID 9, its text still without NULs, and msgs[1] is the
    // rewritten 20, now in the 2000-byte free frame.
    EXPECT_EQ(p.msgs[1].ofs, f.freeBig) << "the longer text goes to the best-fitting free frame";
    // The free chain then holds freeSmall and the frames left by the kill (f1) and by the move
    // (f3), in that order.
    EXPECT_EQ(p.freeFrames, (std::vector<uint32_t>{f.freeSmall, f.f1, f.f3}));
}

// Counts calls of the write hook, which is installed around a single MsgWriteMsg below.
int g_writes = 0;
void countWrite() { ++g_writes; }

// A header-only write rewrites the index record's hash only when the hash
// (to name, read bit) changes: reply links change neither.
TEST_F(AreaTest, HeaderWriteTouchesTheIndexOnlyForANewHash) {
    // writes is the expected number of hook calls: 1 for the XMSG alone, 2 when the index record's
    // hash is rewritten as well.
    struct Case {
        const char* name;
        void (*change)(_xmsg&);
        const char* to;
        uint32_t readBit;
        int writes;
    };
    const Case cases[] = {
        {"reply links", [](_xmsg& x) { x.replyto = 7, x.replies[0] = 9; }, "Fred", 0, 1},
        {"to name", [](_xmsg& x) { std::strcpy(x.to, "Wilma"); }, "Wilma", 0, 2},
        {"read bit", [](_xmsg& x) { x.attr |= MSGREAD; }, "Fred", 0x80000000u, 2},
    };
    // Each case removes both files first, so it starts from a fresh one-message area.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((base + ".sqd").c_str());
        ::unlink((base + ".sqi").c_str());
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorDetail();
        ASSERT_EQ(appendMessage(a, "Fred", "text"), 1u);
        _msgh* h = MsgOpenMsg(a, MOPEN_RW, 1);
        ASSERT_NE(h, nullptr);
        _xmsg x{};
        ASSERT_EQ(MsgReadMsg(h, &x, 0, 0, nullptr, 0, nullptr), 0);
        c.change(x);
        g_writes = 0;
        // The hook is set only around the write, so the append and read above are not counted.
        msgapi_detail::g_beforeWrite = countWrite;
        EXPECT_EQ(MsgWriteMsg(h, 0, &x, nullptr, 0, 0, 0, nullptr), 0);
        msgapi_detail::g_beforeWrite = nullptr;
        EXPECT_EQ(g_writes, c.writes);
        MsgCloseMsg(h);
        EXPECT_EQ(MsgCloseArea(a), 0);
        // The first index record's hash at offset 8 is the to name's hash, with 0x80000000 added
        // when the read bit was set.
        EXPECT_EQ(get32(slurp(base + ".sqi"), 8), hashOf(c.to) | c.readBit);
        ReadBack r = readMessage(a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH), 1);
        EXPECT_STREQ(r.x.to, c.to);
        MsgCloseArea(a);
    }
}

TEST_F(AreaTest, OpenModesAndArguments) {
    // Without CRIFNEC a missing area is not created.
    EXPECT_EQ(MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH), nullptr);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    EXPECT_FALSE(std::filesystem::exists(base + ".sqd"));
    EXPECT_EQ(MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x01), nullptr);  // not Squish
    EXPECT_EQ(msgapierr, MERR_BADA);
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(appendMessage(a, "x", "one"), 1u);
    _msgh* r = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(r, nullptr);
    _xmsg x{};
    // A handle opened with MOPEN_READ refuses writes with MERR_BADA.
    EXPECT_EQ(MsgWriteMsg(r, 0, &x, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(msgapierr, MERR_BADA);
    EXPECT_EQ(MsgCloseArea(a), -1);  // a message is still open
    EXPECT_EQ(msgapierr, MERR_EOPEN);
    MsgCloseMsg(r);
    // Only message 1 exists, so killing 2 gives MERR_NOENT.
    EXPECT_EQ(MsgKillMsg(a, 2), -1);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    // An unlock with no lock held fails; two locks are matched by two unlocks.
    EXPECT_EQ(MsgUnlock(a), -1);
    EXPECT_EQ(MsgLock(a), 0);
    EXPECT_EQ(MsgLock(a), 0);
    EXPECT_EQ(MsgUnlock(a), 0);
    EXPECT_EQ(MsgUnlock(a), 0);
    EXPECT_EQ(MsgCloseArea(a), 0);
    // Open again, existing area in create mode keeps its message.
    a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->num_msg, 1u);
    EXPECT_EQ(readMessage(a, 1).text, std::string("one\0", 4));
    MsgCloseArea(a);
}

// Mail is private whatever the umask; an area that exists keeps the mode its
// owner gave it, also when its index has to be made again.
TEST_F(AreaTest, NewAreaIsPrivateAndAnAreaThatExistsKeepsItsMode) {
    // Returns the permission bits, or 07777 when stat fails, which no expectation below matches.
    auto mode = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    const std::string sqd = base + ".sqd", sqi = base + ".sqi";
    // Under both a permissive umask and 022, new files must still come out 0600.
    for (mode_t mask : {mode_t(0), mode_t(022)}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        std::filesystem::remove(sqd);
        std::filesystem::remove(sqi);
        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(appendMessage(a, "x", "one"), 1u);
        MsgCloseArea(a);
        EXPECT_EQ(mode(sqd), 0600u);
        EXPECT_EQ(mode(sqi), 0600u);

        // The data file is widened to 0640 and the index removed; the NORMAL open must make the
        // index again with the data file's mode and leave that mode unchanged.
        ASSERT_EQ(::chmod(sqd.c_str(), 0640), 0);
        std::filesystem::remove(sqi);
        a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->num_msg, 1u);
        MsgCloseArea(a);
        EXPECT_EQ(mode(sqd), 0640u);
        EXPECT_EQ(mode(sqi), 0640u);
        ::umask(old);
    }
}
