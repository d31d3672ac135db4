/*
 * Tests the message-base glue: parsing network addresses, turning date text into _stamp and back
 * across time zones, reading and writing control entries (REPLY, MSGID, PID), trimming stored
 * text, and writing messages with squishmsg and squishmsg2. SquishMsgTest starts the message API
 * for each test and puts back the global cfg fields the tests change (unsecureReply, iAddress,
 * abbruch). ZoneGuard switches TZ so each row converts in its own zone. Written areas live in
 * TempDir folders and are checked both through the message API, with readBack and messageCount,
 * and byte by byte on disk.
 */
#include "core/squishmsg.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/testutil_helper.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace fs = std::filesystem;

namespace {

// Stores the year as an offset from 1980 and the seconds halved, as the stamp fields hold them.
// For example, 57 s is stored as 28, which show prints as 56.
_stamp makeStamp(int year, int month, int day, int h, int m, int s) {
    _stamp st{};
    st.date.yr = static_cast<std::uint16_t>(year - 1980);
    st.date.mo = static_cast<std::uint16_t>(month);
    st.date.da = static_cast<std::uint16_t>(day);
    st.time.hh = static_cast<std::uint16_t>(h);
    st.time.mm = static_cast<std::uint16_t>(m);
    st.time.ss = static_cast<std::uint16_t>(s / 2);
    return st;
}

// Undoes makeStamp's encoding so that failures print a readable date. Fields are not zero-padded,
// so a stamp reads "12:34:0", not "12:34:00".
std::string show(const _stamp& s) {
    std::ostringstream o;
    o << 1980 + s.date.yr << '-' << s.date.mo << '-' << s.date.da << ' ' << s.time.hh << ':'
      << s.time.mm << ':' << s.time.ss * 2;
    return o.str();
}

// Compares the printed form of date and time, field by field.
bool sameStamp(const _stamp& a, const _stamp& b) { return show(a) == show(b); }

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    // The old TZ is saved only if it was set. had_ tells the destructor whether to restore it or
    // to unset it.
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        set(tz);
    }
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library reload the zone after TZ changes. Without it, later local-time
        // conversions could keep the previous zone.
        tzset();
    }
    void set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Reads four bytes at position at, least significant first. Each byte goes through unsigned char
// so that bytes of 0x80 and up do not sign-extend. For example, bytes 00 01 00 00 give 256.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// One message as read back through the message base.
struct Stored {
    _xmsg x{};
    std::string control;  // without the NUL the reader adds
    std::string text;
};

// Opens the area read-only for this call and closes it again, so it works after squishmsg has
// closed the area. Each buffer is one byte longer than the length passed to MsgReadMsg; that byte
// stays zero from the vector's setup and ends the C string copied into text and control. Returns
// false if the area or the message cannot be opened, or if the read fails.
bool readBack(const std::string& path, std::uint32_t number, Stored& out) {
    _msgapi* a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return false;
    _msgh* m = MsgOpenMsg(a, MOPEN_READ, number);
    bool ok = false;
    if (m) {
        std::vector<std::uint8_t> text(MsgGetTextLen(m) + 1), ctrl(MsgGetCtrlLen(m) + 1);
        ok = MsgReadMsg(m, &out.x, 0, static_cast<std::uint32_t>(text.size() - 1), text.data(),
                        static_cast<std::uint32_t>(ctrl.size() - 1), ctrl.data()) >= 0;
        out.text = reinterpret_cast<const char*>(text.data());
        out.control = reinterpret_cast<const char*>(ctrl.data());
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return ok;
}

// Returns 0 both for an empty area and for one that cannot be opened.
std::uint32_t messageCount(const std::string& path) {
    _msgapi* a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return 0;
    const std::uint32_t n = MsgGetNumMsg(a);
    MsgCloseArea(a);
    return n;
}

class SquishMsgTest : public ::testing::Test {
protected:
    // initmapi must come before any message API call in the test. abbruch is cleared so that a
    // stop set by an earlier test does not carry over.
    void SetUp() override {
        initmapi();
        savedUnsecure = cfg.unsecureReply;
        savedAddress = cfg.iAddress;
        cfg.abbruch = 0;
    }
    // The cfg fields are put back before deinitmapi shuts the message API down.
    void TearDown() override {
        cfg.unsecureReply = savedUnsecure;
        cfg.iAddress = savedAddress;
        cfg.abbruch = 0;
        deinitmapi();
    }
    int savedUnsecure = 0;
    std::string savedAddress;
};

// ---- FidoNet addresses ------------------------------------------------------

TEST_F(SquishMsgTest, ParseFidoAddress) {
    struct Row {
        const char* text;
        int zone, net, node, point;
    };
    // Missing parts read as 0, and a zone over range is clamped (99999 gives 65535). Text after
    // '@' is ignored, and letters leave every part 0.
    const Row rows[] = {
        {"1:2/3.4", 1, 2, 3, 4},
        {"1:2/3", 1, 2, 3, 0},
        {"2/3", 0, 2, 3, 0},
        {"2:240/5.0", 2, 240, 5, 0},
        {"3", 0, 0, 3, 0},
        {"3.7", 0, 0, 3, 7},
        {".7", 0, 0, 0, 7},
        {"2:", 2, 0, 0, 0},
        {"1:2/", 1, 2, 0, 0},
        {"", 0, 0, 0, 0},
        {"2:240/5.1@fidonet", 2, 240, 5, 1},
        {"99999:1/1", 65535, 1, 1, 0},
        {"x:y/z.w", 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const _netaddr a = parseFidoAddress(r.text);
        EXPECT_EQ(a.zone, r.zone);
        EXPECT_EQ(a.net, r.net);
        EXPECT_EQ(a.node, r.node);
        EXPECT_EQ(a.point, r.point);
    }
    // A null text gives the all-zero address.
    const _netaddr none = parseFidoAddress(nullptr);
    EXPECT_EQ(none.zone + none.net + none.node + none.point, 0);
}

// ---- date stamps ------------------------------------------------------------

TEST_F(SquishMsgTest, GetDatum) {
    struct Row {
        const char* text;
        const char* expected;  // null: no stamp
    };
    const std::string longWord(200, 'J');
    // The 200-letter month word checks that an overlong word is refused.
    const std::string longMonth = "5 " + longWord + " 1995 12:34:56";
    // Seconds are halved into the stamp, so odd seconds lose one (57 gives 56, 59 gives 58, 3
    // gives 2). The year offset holds 0 to 127 (see tmToStamp below), so only 1980 to 2107 fit.
    // Month names must match the English abbreviations with their case, and the day must exist in
    // that month.
    const Row rows[] = {
        {"Mon, 5 Jun 1995 12:34:56 +0100", "1995-6-5 12:34:56"},
        {"5 Jun 1995 12:34:56", "1995-6-5 12:34:56"},
        {"Mon, 5 Jun 95 12:34", "1995-6-5 12:34:0"},
        {"  Tue, 31 Dec 2024 23:59:59 GMT and more", "2024-12-31 23:59:58"},
        {"5 Jun 1995 12:34:57", "1995-6-5 12:34:56"},   // seconds halved
        {"Sun, 29 Feb 2004 1:2:3", "2004-2-29 1:2:2"},
        {"5 Jun 1995 12:34", nullptr},                  // no first word, no seconds
        {"5 June 1995 12:34:56", nullptr},
        {"5 jun 1995 12:34:56", nullptr},               // names as written only
        {"Mon, 5 Jun 1975 12:34:56", nullptr},          // before the stamp's range
        {"Mon, 5 Jun 2108 12:34:56", nullptr},          // after it
        {"Mon, 31 Jun 1995 12:34:56", nullptr},
        {"Fri, 29 Feb 2002 12:00:00", nullptr},
        {"Mon, 5 Jun 1995 24:00:00", nullptr},
        {"Mon, 99999999999999999999 Jun 1995 12:34:56", nullptr},
        {longMonth.c_str(), nullptr},
        {"", nullptr},
        {"Monday", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::unique_ptr<_stamp> s = getDatum(r.text);
        if (!r.expected) {
            EXPECT_FALSE(s) << show(*s);
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(show(*s), r.expected);
        }
    }
    // A null text gives no stamp.
    EXPECT_FALSE(getDatum(nullptr));
}

// Under UTC0, getTime is a plain UTC conversion, so 802355696 checks the date-to-seconds
// arithmetic alone.
TEST_F(SquishMsgTest, TmToStampAndBack) {
    ZoneGuard tz("UTC0");
    std::tm t{};
    t.tm_year = 95, t.tm_mon = 5, t.tm_mday = 5, t.tm_hour = 12, t.tm_min = 34, t.tm_sec = 57;
    const _stamp s = tmToStamp(t);
    EXPECT_EQ(show(s), "1995-6-5 12:34:56");
    const std::tm back = stampToTm(s);
    EXPECT_EQ(back.tm_wday, 1);  // Monday, filled in
    EXPECT_EQ(back.tm_sec, 56);
    EXPECT_EQ(getTime(s), 802355696);

    // tmToStamp clamps the year rather than wrapping it: 1975 gives offset 0, and tm_year 250
    // gives 127.
    t.tm_year = 75;
    EXPECT_EQ(tmToStamp(t).date.yr, 0);
    t.tm_year = 250;
    EXPECT_EQ(tmToStamp(t).date.yr, 127);

    EXPECT_EQ(getTime(makeStamp(1980, 1, 1, 0, 0, 0)), 315532800);
    EXPECT_EQ(getTime(_stamp{}), 0);  // day 0, month 0: no date
    // 29 February 2001 does not exist, so getTime gives 0, as it does for the empty stamp.
    EXPECT_EQ(getTime(makeStamp(2001, 2, 29, 0, 0, 0)), 0);
}

// The C library decides daylight saving for each stamp's own date: a summer
// stamp converted after a winter one is not an hour off.
TEST_F(SquishMsgTest, DaylightSavingPerStamp) {
    ZoneGuard tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(getTime(makeStamp(2020, 1, 15, 12, 0, 0)), 1579107600);  // 17:00 UTC
    EXPECT_EQ(getTime(makeStamp(2020, 7, 1, 12, 0, 0)), 1593619200);   // 16:00 UTC
    // Converting the January stamp again after the July one gives the same value, so no
    // daylight-saving state carries over from one call to the next.
    EXPECT_EQ(getTime(makeStamp(2020, 1, 15, 12, 0, 0)), 1579107600);
    EXPECT_EQ(stampToTm(makeStamp(2020, 7, 1, 12, 0, 0)).tm_isdst, 1);
    EXPECT_EQ(stampToTm(makeStamp(2020, 1, 15, 12, 0, 0)).tm_isdst, 0);
}

// The window runs from before-4 to before+2 because halving the seconds loses up to one and the
// clock moves while the test runs.
TEST_F(SquishMsgTest, CurrentStampAndUnreadableStamp) {
    const std::time_t before = std::time(nullptr);
    const _stamp now = currentStamp();
    const std::time_t t = getTime(now);
    EXPECT_LE(t, before + 2);
    EXPECT_GE(t, before - 4);
    // A stamp that is no date gives now.
    std::tm asNow = stampToTm(_stamp{});
    // An empty stamp turns into the current time, and abbruch is not set for it.
    const std::time_t got = std::mktime(&asNow);
    EXPECT_LE(std::abs(got - before), 5);
    EXPECT_EQ(cfg.abbruch, 0);
}

// A 2100 stamp is still converted (tm_year 200), but it sets abbruch and adds one to
// getAnzahlFehler.
TEST_F(SquishMsgTest, FutureStampStopsTheRun) {
    const int errors = getAnzahlFehler();
    const std::tm t = stampToTm(makeStamp(2100, 1, 1, 0, 0, 0));
    EXPECT_EQ(t.tm_year, 200);
    EXPECT_EQ(cfg.abbruch, 1);
    EXPECT_EQ(getAnzahlFehler(), errors + 1);
    cfg.abbruch = 0;
    // getDate goes through the same check: it sets abbruch again and still returns its line.
    getDate(makeStamp(2100, 1, 1, 0, 0, 0));  // the line is still produced
    EXPECT_EQ(cfg.abbruch, 1);
}

TEST_F(SquishMsgTest, GetDate) {
    struct Row {
        const char* tz;
        _stamp stamp;
        const char* expected;
    };
    // The offset is printed as sign, hours and minutes, so NST3:30 gives -0330 and IST-5:30 gives
    // +0530. The zone name is the abbreviation from TZ, and the offset is the one in force on the
    // stamp's date: January gives CET +0100, July gives CEST +0200.
    const Row rows[] = {
        {"UTC0", makeStamp(1995, 6, 5, 12, 34, 56), "Date: Mon, 05 Jun 1995 12:34:56 +0000 (UTC)\n"},
        // local 00:30 is 23:30 UTC of the day before
        {"CET-1CEST,M3.5.0,M10.5.0/3", makeStamp(2024, 1, 15, 0, 30, 0),
         "Date: Mon, 15 Jan 2024 00:30:00 +0100 (CET)\n"},
        // the offset of the stamp's date, not of today
        {"CET-1CEST,M3.5.0,M10.5.0/3", makeStamp(2024, 7, 15, 10, 0, 0),
         "Date: Mon, 15 Jul 2024 10:00:00 +0200 (CEST)\n"},
        {"EST5EDT,M3.2.0,M11.1.0", makeStamp(2024, 3, 5, 8, 7, 6),
         "Date: Tue, 05 Mar 2024 08:07:06 -0500 (EST)\n"},
        {"EST1", makeStamp(2024, 3, 5, 8, 7, 6), "Date: Tue, 05 Mar 2024 08:07:06 -0100 (EST)\n"},
        {"NST3:30", makeStamp(2000, 12, 31, 23, 59, 58),
         "Date: Sun, 31 Dec 2000 23:59:58 -0330 (NST)\n"},
        {"IST-5:30", makeStamp(1980, 1, 1, 0, 0, 0), "Date: Tue, 01 Jan 1980 00:00:00 +0530 (IST)\n"},
    };
    // One guard serves all rows. set switches the zone per row, and the old TZ comes back once, at
    // the end.
    ZoneGuard tz("UTC0");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tz);
        tz.set(r.tz);
        EXPECT_EQ(getDate(r.stamp), r.expected);
    }
    EXPECT_EQ(cfg.abbruch, 0);
}

// Mail headers carry English names whatever locale the program runs in.
TEST_F(SquishMsgTest, GetDateIgnoresTheProcessLocale) {
    const TestLocale german("de_DE", "UTF-8");
    QV_REQUIRE_LOCALE(german);
    ZoneGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    char probe[32];
    std::tm t = stampToTm(makeStamp(2024, 3, 5, 8, 7, 6));
    // strftime follows the process locale, so the German names prove that the locale is in force.
    std::strftime(probe, sizeof probe, "%a %b", &t);
    EXPECT_STREQ(probe, "Di Mär");  // the locale is really in force
    // getDate still writes English day and month names, and getDatum refuses German ones.
    EXPECT_EQ(getDate(makeStamp(2024, 3, 5, 8, 7, 6)),
              "Date: Tue, 05 Mar 2024 08:07:06 +0100 (CET)\n");
    const std::unique_ptr<_stamp> s = getDatum("Di, 5 Mär 2024 08:07:06");
    EXPECT_FALSE(s);
}

// ---- control information ----------------------------------------------------

TEST_F(SquishMsgTest, GetReplyAddr) {
    struct Row {
        const char* name;
        std::string control;
        int unsecure;
        const char* addr;  // null: none
        const char* id;    // null: none
    };
    // A 300-character address and id check the cut: both results keep only their first 256
    // characters.
    const std::string longAddr(300, 'a');
    const std::string longId = "<" + std::string(300, 'i') + ">";
    // With unsecureReply 0, an address counts only with a bracketed id closed by "]QV" inside the
    // same entry. With 1, the address alone is enough. An entry with an id wins over an earlier
    // one without, and "REPLY:" must follow a 0x01 byte directly.
    const Row rows[] = {
        {"address and id", "\x01REPLY: joe@x.org [<1@x.org>]QV099", 0, "joe@x.org", "<1@x.org>"},
        {"among other entries",
         "\x01MSGID: me@y [<2@y>]QV099\x01REPLY:  joe@x.org  [<1@x.org>]QV099\x01PID: Ed 1", 0,
         "joe@x.org", "<1@x.org>"},
        {"address only, secure", "\x01REPLY: joe@x.org", 0, nullptr, nullptr},
        {"address only, unsecure", "\x01REPLY: joe@x.org", 1, "joe@x.org", nullptr},
        {"only blanks, unsecure", "\x01REPLY:   \x01PID: x", 1, nullptr, nullptr},
        {"]QV in the next entry does not count", "\x01REPLY: joe@x.org [<1@x.org>\x01PID: ]QV", 0,
         nullptr, nullptr},
        {"the entry with an id wins", "\x01REPLY: a@x\x01REPLY: b@x [<3@x>]QV099", 1, "b@x",
         "<3@x>"},
        {"unsecure takes the first REPLY", "\x01REPLY: a@x\x01REPLY: b@x", 1, "a@x", nullptr},
        {"no REPLY", "\x01MSGID: me@y [<2@y>]QV099", 1, nullptr, nullptr},
        {"REPLY only at the start of an entry", "\x01PID: REPLY: a@x [<1@x>]QV099", 1, nullptr,
         nullptr},
        {"long fields are cut", "\x01REPLY: " + longAddr + " [" + longId + "]QV099", 0,
         nullptr /* checked below */, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cfg.unsecureReply = r.unsecure;
        // id starts as "stale", so a row that expects no id proves that getReplyAddr resets it.
        std::optional<std::string> id = std::string("stale");
        const std::string before = r.control;
        const std::optional<std::string> addr = getReplyAddr(r.control.c_str(), &id);
        // The control text must come back unchanged.
        EXPECT_EQ(r.control, before);
        if (std::string(r.name) == "long fields are cut") {
            ASSERT_TRUE(addr);
            EXPECT_EQ(*addr, longAddr.substr(0, 256));
            ASSERT_TRUE(id);
            EXPECT_EQ(*id, longId.substr(0, 256));
            continue;
        }
        ASSERT_EQ(addr.has_value(), r.addr != nullptr);
        if (addr) {
            EXPECT_EQ(*addr, r.addr);
        }
        ASSERT_EQ(id.has_value(), r.id != nullptr);
        if (id) {
            EXPECT_EQ(*id, r.id);
        }
        // Without a place for the id the address is the same.
        EXPECT_EQ(getReplyAddr(r.control.c_str()), addr);
    }
    EXPECT_FALSE(getReplyAddr(nullptr));
}

TEST_F(SquishMsgTest, PidKludge) {
    // The literal is split after "\x01" because a hex escape would also swallow the following C.
    // The PID value is trimmed on both sides, and only the first PID counts. A PID not right after
    // 0x01, or no PID at all, gives "".
    EXPECT_EQ(pidKludge("\x01MSGID: a [<1>]QV099\x01PID:  Ed 1.2  \x01" "CHRS: X"), "Ed 1.2");
    EXPECT_EQ(pidKludge("\x01PID: One\x01PID: Two"), "One");
    EXPECT_EQ(pidKludge("\x01" "CHRS: X"), "");
    EXPECT_EQ(pidKludge("PID: not an entry"), "");
    EXPECT_EQ(pidKludge(nullptr), "");
}

// Removes only the first MSGID entry and appends a new one built from cfg.iAddress and the id, as
// "address [id]QV099". Other entries, including a later MSGID, stay where they were.
TEST_F(SquishMsgTest, SetMsgIdKludge) {
    cfg.iAddress = "me@here.org";
    const std::string mine = "\x01MSGID: me@here.org [<new@here.org>]QV099";
    struct Row {
        const char* name;
        std::string before;
        std::string after;
    };
    const Row rows[] = {
        {"empty block", "", mine},
        {"no MSGID", "\x01" "CHRS: IBMPC 2", "\x01" "CHRS: IBMPC 2" + mine},
        {"only the first MSGID goes",
         "\x01MSGID: a [<1>]QV099\x01" "CHRS: X\x01MSGID: b [<2>]QV099",
         "\x01" "CHRS: X\x01MSGID: b [<2>]QV099" + mine},
        {"MSGID last", "\x01PID: Ed\x01MSGID: a [<1>]QV099", "\x01PID: Ed" + mine},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string c = r.before;
        setMsgIdKludge(c, "<new@here.org>");
        EXPECT_EQ(c, r.after);
    }
}

// Text that becomes part of an entry can never open an entry of its own.
TEST_F(SquishMsgTest, ControlBytesNeverEnterAnEntry) {
    // The length 14 is given so that the 0x01 byte and the text after it reach iAddress.
    cfg.iAddress = std::string("me@here\x01PID: x", 14);
    std::string c;
    static const char id[] = "<a\x01REPLY: evil@x [<b>]QV099\0c>";
    // sizeof - 1 drops only the literal's closing NUL, so the NUL inside the id reaches
    // setMsgIdKludge.
    setMsgIdKludge(c, std::string(id, sizeof id - 1));
    // Both the 0x01 and the NUL bytes are removed from the address and from the id, so the block
    // holds a single entry and no REPLY or PID can be read from it.
    EXPECT_EQ(c, "\x01MSGID: me@herePID: x [<aREPLY: evil@x [<b>]QV099c>]QV099");
    EXPECT_EQ(std::count(c.begin(), c.end(), '\x01'), 1);
    cfg.unsecureReply = 1;
    EXPECT_FALSE(getReplyAddr(c.c_str()));
    EXPECT_EQ(pidKludge(c.c_str()), "");
    // kludgeSafe removes 0x01 and NUL but leaves other control bytes such as 0x02.
    EXPECT_EQ(kludgeSafe(std::string("a\x01" "b\0c\x02", 6)), "abc\x02");
}

TEST_F(SquishMsgTest, GetMsgIdLeavesTheBlockWhole) {
    const std::string block = "\x01MSGID: joe@x.org [<1@x.org>]QV099\x01" "CHRS: LATIN-1 2";
    std::string c = block;
    // Returns the text after "MSGID:" up to the next 0x01, including the leading blank. The block
    // is only read.
    EXPECT_EQ(getMsgId(c.c_str()), " joe@x.org [<1@x.org>]QV099");
    EXPECT_EQ(c, block);
    // An empty first MSGID gives "", not "none", and the later MSGID is not consulted.
    EXPECT_EQ(getMsgId("\x01" "CHRS: X\x01MSGID:\x01MSGID: b"), "");
    EXPECT_FALSE(getMsgId("\x01" "CHRS: X"));
    EXPECT_FALSE(getMsgId("MSGID: not an entry"));
    EXPECT_FALSE(getMsgId(nullptr));
}

// ---- stored text ------------------------------------------------------------

TEST_F(SquishMsgTest, DelLast2Zeilen) {
    struct Row {
        const char* name;
        std::string text;
        std::string after;
        std::string program;
    };
    // On success, the text after "---" is returned trimmed, and the tear line and the Origin line
    // after it are cut off. CR and CR LF endings leave the last kept line ending in "\n". A "---"
    // line that is not at the end, followed only by an Origin line, is left in place.
    const Row rows[] = {
        {"tear and Origin", "Hello\nWorld\n---  Prog 1.0  \n * Origin: Org (2:240/5)\n",
         "Hello\nWorld\n", "Prog 1.0"},
        {"CR line ends", "Hello\rWorld\r--- Prog/Reader 2\r * Origin: Org (2:240/5)\r",
         "Hello\rWorld\n", "Prog/Reader 2"},
        {"CR LF line ends", "Hello\r\n--- Prog\r\n * Origin: O (1:2/3)\r\n", "Hello\n", "Prog"},
        {"empty program", "Hello\n---\n * Origin: O (1:2/3)\n", "Hello\n", ""},
        {"tear line last", "Hi\nthere\n--- Ed 1\n", "Hi\nthere\n", "Ed 1"},
        {"only a tear line", "--- Ed 1\n", "\n", "Ed 1"},
        {"no tear line", "Hello\nWorld\nBye\n", "Hello\nWorld\nBye\n", ""},
        {"--- earlier in the text", "a\n---\nb\nc\n", "a\n---\nb\nc\n", ""},
        {"empty", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string t = r.text;
        EXPECT_EQ(delLast2Zeilen(t), r.program);
        EXPECT_EQ(t, r.after);
    }
}

// delFirstZeile removes everything through the first line end, taking "\r\n" as one end. Text with
// no line end becomes empty.
TEST_F(SquishMsgTest, DelFirstZeileAndFbase) {
    const std::pair<std::string, std::string> lines[] = {
        {"a\r\nb\r\n", "b\r\n"}, {"a\rb", "b"}, {"a\nb", "b"}, {"abc", ""}, {"", ""}, {"\n\n", "\n"}};
    for (const auto& [in, out] : lines) {
        std::string t = in;
        delFirstZeile(t);
        EXPECT_EQ(t, out) << in;
    }
    // fbase keeps what follows the last '\\', '/' or ':'. A trailing separator gives "".
    const std::pair<const char*, const char*> paths[] = {
        {"C:\\Squish\\mail", "mail"}, {"/var/spool/news", "news"}, {"D:area", "area"},
        {"plain", "plain"},           {"dir/", ""},                {"", ""}};
    for (const auto& [in, out] : paths) EXPECT_EQ(fbase(in), out) << in;
}

// ---- writing messages -------------------------------------------------------

TEST_F(SquishMsgTest, SquishmsgStoresEveryField) {
    TempDir dir;
    const std::string area = dir.file("mail");
    const std::string from40(40, 'F'), subject100(100, 'S');
    const std::string control = "\x01MSGID: joe@x.org [<1@x.org>]QV099\x01" "CHRS: LATIN-1 2";
    const std::string text = "Line one\rLine two\r";
    const _stamp written = makeStamp(1995, 6, 5, 12, 34, 56);

    // The return value is the new message's number: 1 here, then 2 for the next call.
    EXPECT_EQ(squishmsg(area.c_str(), text.c_str(), from40.c_str(), "2:240/5.7", "Joe User",
                        subject100.c_str(), control.c_str(), &written, MSGPRIVATE | MSGSCANNED),
              1);
    // No control text and no stamp: the stored control is empty, and the written date is the time
    // of storing.
    EXPECT_EQ(squishmsg(area.c_str(), "Second\r", "Me", "1:2/3", "You", "Re: x", nullptr,
                        nullptr, 0),
              2);

    Stored m;
    ASSERT_TRUE(readBack(area, 1, m));
    // The sender is cut to 35 characters and the subject to 71. The one address fills both orig
    // and dest, and MSGUID is masked out before the attributes are compared.
    EXPECT_EQ(std::string(m.x.from), from40.substr(0, 35));
    EXPECT_EQ(std::string(m.x.to), "Joe User");
    EXPECT_EQ(std::string(m.x.subj), subject100.substr(0, 71));
    EXPECT_EQ(m.x.attr & ~MSGUID, MSGPRIVATE | MSGSCANNED);
    for (const _netaddr& a : {m.x.orig, m.x.dest}) {
        EXPECT_EQ(a.zone, 2);
        EXPECT_EQ(a.net, 240);
        EXPECT_EQ(a.node, 5);
        EXPECT_EQ(a.point, 7);
    }
    EXPECT_TRUE(sameStamp(m.x.date_written, written)) << show(m.x.date_written);
    EXPECT_LE(std::abs(getTime(m.x.date_arrived) - std::time(nullptr)), 5);
    EXPECT_EQ(m.x.replyto, 0u);
    EXPECT_EQ(m.x.utc_ofs, 0);
    EXPECT_EQ(m.control, control);
    EXPECT_EQ(m.text, text);

    // Without a stamp, written and arrived are the same moment.
    Stored second;
    ASSERT_TRUE(readBack(area, 2, second));
    EXPECT_TRUE(sameStamp(second.x.date_written, second.x.date_arrived));
    EXPECT_EQ(second.control, "");
    EXPECT_EQ(second.text, "Second\r");

    // On disk: control information and text each with their closing NUL,
    // and no control block at all for the second message.
    const std::string sqd = readFile(area + ".sqd");
    // The word at 104 is begin_frame (see the repair test below) and leads to the first message's
    // frame. In that frame, the word at +20 holds the control length with its NUL. The word at +16
    // holds 238 plus both lengths with their NULs: for a control of c bytes and the 18-byte text,
    // that is 238 + c + 1 + 19.
    const std::uint32_t first = le32(sqd, 104);
    ASSERT_EQ(first, 256u);
    EXPECT_EQ(le32(sqd, first + 20), control.size() + 1);
    EXPECT_EQ(le32(sqd, first + 16), 238 + control.size() + 1 + text.size() + 1);
    const std::string body = sqd.substr(first + 28 + 238, control.size() + 1 + text.size() + 1);
    EXPECT_EQ(body, control + std::string(1, '\0') + text + std::string(1, '\0'));
    // The word at first+4 leads to the second frame. Its control length is 0, and its stored text
    // is "Second\r" with its NUL, 8 bytes.
    const std::uint32_t next = le32(sqd, first + 4);
    EXPECT_EQ(le32(sqd, next + 20), 0u);
    EXPECT_EQ(le32(sqd, next + 16), 238u + 8);
    EXPECT_EQ(sqd.substr(next + 28 + 238, 8), std::string("Second\r", 8));
}

TEST_F(SquishMsgTest, Squishmsg2UsesTheCallersArea) {
    TempDir dir;
    const std::string path = dir.file("news");
    // MSGAREA_CRIFNEC lets the test create the area itself, and the test locks it before handing
    // it over.
    _msgapi* a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(MsgLock(a), 0);
    // squishmsg2 writes into the caller's open, locked area and returns message numbers 1, 2 and
    // 3.
    for (long n = 1; n <= 3; ++n) {
        const std::string text = "Article " + std::to_string(n) + "\r";
        EXPECT_EQ(squishmsg2(a, text.c_str(), "Poster", "2:240/5", "All", "Subject",
                             "\x01MSGID: p@x [<a@x>]QV099", nullptr, 0),
                  n);
    }
    // Still open and locked for the caller.
    EXPECT_EQ(MsgGetNumMsg(a), 3u);
    // Unlocking and closing return 0, which shows squishmsg2 had done neither.
    EXPECT_EQ(MsgUnlock(a), 0);
    EXPECT_EQ(MsgCloseArea(a), 0);
    Stored m;
    ASSERT_TRUE(readBack(path, 3, m));
    EXPECT_EQ(m.text, "Article 3\r");
    EXPECT_EQ(m.control, "\x01MSGID: p@x [<a@x>]QV099");
}

TEST_F(SquishMsgTest, AreaThatCannotBeOpened) {
    TempDir dir;
    const std::string logPath = dir.file("test.log");
    ASSERT_EQ(openLog(logPath), 0);
    const int errors = getAnzahlFehler();
    // A folder of the path cannot be made: it would go below a link to
    // nowhere.
    fs::create_symlink(dir.file("nowhere"), dir.file("link"));
    const std::string area = dir.file("link/dir/mail");
    EXPECT_EQ(squishmsg(area.c_str(), "x\r", "a", "1:2/3", "b", "s", nullptr, nullptr, 0), -1);
    EXPECT_EQ(getAnzahlFehler(), errors + 1);
    closeLog();
    const std::string log = readFile(logPath);
    // The log must name the area, and the folder that could not be made followed by ": " and the
    // reason. squishmsg returns -1 and counts one error.
    EXPECT_NE(log.find("# "), std::string::npos) << log;
    EXPECT_NE(log.find(formatText(txt::areaOpenFailed, area)), std::string::npos) << log;
    EXPECT_NE(log.find(dir.file("link/dir") + ": "), std::string::npos) << log;  // the folder and why
    // The link's target must still not exist afterwards.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

// A damaged area is repaired when it is opened for writing, and the repair
// is an error line of the log (in a batch run also on standard error).
TEST_F(SquishMsgTest, RepairOfADamagedAreaIsAnErrorLine) {
    TempDir dir;
    const std::string area = dir.file("mail");
    sqbytes::RawBase raw;
    sqbytes::RawMsg m;
    // RawBase builds the area's bytes directly: one message, "Before\r" with its NUL as text.
    m.text = std::string("Before\r") + '\0';
    raw.add(m, 1);
    raw.set32(104, 0);  // begin_frame lost
    raw.save(area);
    const std::string logPath = dir.file("test.log");
    ASSERT_EQ(openLog(logPath), 0);
    const int errors = getAnzahlFehler();
    // The write still succeeds after the repair and gets number 2, so the old message was kept.
    EXPECT_EQ(squishmsg(area.c_str(), "x\r", "a", "1:2/3", "b", "s", nullptr, nullptr, 0), 2);
    EXPECT_EQ(getAnzahlFehler(), errors + 1);
    closeLog();
    const std::string log = readFile(logPath);
    const std::string line = formatText(txt::areaRepaired, area + ".sqd: begin_frame is 0");
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The last "# " before the repair text starts right after the newline before it, so the repair
    // text sits on a line that begins with "# ".
    EXPECT_EQ(log.rfind("# ", log.find(line)), log.rfind('\n', log.find(line)) + 1) << log;
    EXPECT_NE(log.find("messages: 1 before, 1 after\n"), std::string::npos) << log;
    EXPECT_EQ(messageCount(area), 2u);
}

// The missing folders of an area's path are made, private, one log line
// each; folders that exist are left as they are.
TEST_F(SquishMsgTest, MissingFoldersOfTheAreaAreMade) {
    TempDir dir;
    const std::string logPath = dir.file("test.log");
    ASSERT_EQ(openLog(logPath), 0);
    fs::create_directory(dir.file("there"));
    // "there" exists beforehand with mode 0755, and that mode must not change.
    fs::permissions(dir.file("there"), fs::perms(0755));
    const std::string area = dir.file("there/new/deeper/mail");
    const int errors = getAnzahlFehler();
    EXPECT_EQ(squishmsg(area.c_str(), "x\r", "a", "1:2/3", "b", "s", nullptr, nullptr, 0), 1);
    EXPECT_EQ(getAnzahlFehler(), errors);
    closeLog();
    EXPECT_EQ(messageCount(area), 1u);
    for (const char* made : {"there/new", "there/new/deeper"}) {
        // Each folder made gets mode 0700, and its log line appears exactly once (its first and
        // last positions match). The existing folder gets no line, and the error count does not
        // change.
        EXPECT_EQ(fs::status(dir.file(made)).permissions() & fs::perms::all, fs::perms(0700)) << made;
        const std::string line = formatText(txt::areaFolderMade, dir.file(made)) + "\n";
        const std::string log = readFile(logPath);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    }
    EXPECT_EQ(fs::status(dir.file("there")).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(readFile(logPath).find(formatText(txt::areaFolderMade, dir.file("there")) + "\n"),
              std::string::npos);
}

// A write that fails (here: the file size limit, as on a full disk) stores
// nothing and says so, so that no importer deletes the source.
TEST_F(SquishMsgTest, FailedWriteReturnsMinusOne) {
    TempDir dir;
    const std::string area = dir.file("mail");
    ASSERT_EQ(squishmsg(area.c_str(), "first\r", "a", "1:2/3", "b", "s", nullptr, nullptr, 0), 1);
    const std::string big(64 * 1024, 'x');
    const int errors = getAnzahlFehler();

    // Files may grow only 1024 bytes past the current .sqd size, so the 64 KiB text cannot be
    // written.
    FileSizeLimit limit(fs::file_size(area + ".sqd") + 1024);
    ASSERT_TRUE(limit.active());
    const long rc = squishmsg(area.c_str(), big.c_str(), "a", "1:2/3", "b", "s",
                              "\x01MSGID: a [<2>]QV099", nullptr, 0);
    _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(MsgLock(a), 0);
    // squishmsg2 on an area the test opened and locked must fail the same way as squishmsg.
    const long rc2 = squishmsg2(a, big.c_str(), "a", "1:2/3", "b", "s", nullptr, nullptr, 0);
    MsgUnlock(a);
    MsgCloseArea(a);
    ASSERT_TRUE(limit.end());

    // Both writes return -1 and count at least one error each, and the area still holds one
    // message.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(rc2, -1);
    EXPECT_GE(getAnzahlFehler(), errors + 2);
    EXPECT_EQ(messageCount(area), 1u);
    // Once the limit is lifted, the next write gets number 2, so the failed writes left no message
    // behind.
    EXPECT_EQ(squishmsg(area.c_str(), "third\r", "a", "1:2/3", "b", "s", nullptr, nullptr, 0), 2);
    Stored m;
    ASSERT_TRUE(readBack(area, 2, m));
    EXPECT_EQ(m.text, "third\r");
}

}  // namespace
