// A stored message header's names, FidoNet addresses and date stamps.

#include "core/msgfields.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"

// ---- names ------------------------------------------------------------------

namespace {

std::string storedField(std::string_view value, std::size_t size) {
    std::string out;
    out.reserve(std::min(value.size(), size - 1));
    for (char c : value) {
        if (out.size() == size - 1) break;
        if (c != '\0' && c != '\x01') out += c;
    }
    return out;
}

}  // namespace

std::string storedName(std::string_view value) { return storedField(value, XMSG_FROM_SIZE); }
std::string storedSubject(std::string_view value) { return storedField(value, XMSG_SUBJ_SIZE); }

// ---- FidoNet addresses ------------------------------------------------------

namespace {

// The leading number of s (as atoi reads it) as a 16-bit address part;
// *used gets the bytes it took.
std::uint16_t addrPart(std::string_view s, std::size_t* used) {
    const long long v = ascii::leadingNumber(s, used);
    if (v < 0) return 0;
    if (v > 0xFFFF) return 0xFFFF;
    return static_cast<std::uint16_t>(v);
}

// The "net/node.point" part; zone is left as it is.
void parseNetNode(const char* text, _netaddr& addr) {
    std::string_view s = text ? text : "";
    std::size_t used = 0;
    addr.net = addr.node = addr.point = 0;
    if (const auto slash = s.find('/'); slash != std::string_view::npos) {
        addr.net = addrPart(s, &used);
        s.remove_prefix(slash + 1);
    }
    if (!s.empty() && s.front() == '.') {
        addr.point = addrPart(s.substr(1), &used);
        return;
    }
    addr.node = addrPart(s, &used);
    if (used < s.size() && s[used] == '.') addr.point = addrPart(s.substr(used + 1), &used);
}

}  // namespace

_netaddr parseFidoAddress(const char* text) {
    _netaddr a{};
    std::string_view s = text ? text : "";
    if (const auto colon = s.find(':'); colon != std::string_view::npos) {
        std::size_t used = 0;
        a.zone = addrPart(s, &used);
        s.remove_prefix(colon + 1);
    }
    const std::string rest(s);
    parseNetNode(rest.c_str(), a);
    return a;
}

// ---- date stamps ------------------------------------------------------------

namespace {

constexpr const char* monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* dayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month /* 1..12 */) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Stamp fields as a local calendar time, not yet normalised; false when the
// stamp holds no real date (day 0, month 13, 25 o'clock ...).
bool stampFields(const _stamp& s, std::tm& t) {
    const int year = 1980 + s.date.yr;
    const int month = s.date.mo;
    if (month < 1 || month > 12 || s.date.da < 1 || s.date.da > daysInMonth(year, month) ||
        s.time.hh > 23 || s.time.mm > 59 || s.time.ss > 29)
        return false;
    t = std::tm{};
    t.tm_mday = s.date.da;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = s.time.hh;
    t.tm_min = s.time.mm;
    t.tm_sec = s.time.ss * 2;
    // Let the C library decide daylight saving for the stamp's own date; a
    // flag fixed once per process would shift half the year by an hour.
    t.tm_isdst = -1;
    return true;
}

// Stamp to calendar time with t normalised; false when it cannot be done.
bool convertStamp(const _stamp& s, std::tm& t, std::time_t& when) {
    if (!stampFields(s, t)) return false;
    when = std::mktime(&t);
    return when != static_cast<std::time_t>(-1);
}

}  // namespace

_stamp tmToStamp(const std::tm& t) {
    int year = t.tm_year - 80;
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    _stamp s{};
    s.date.da = static_cast<std::uint16_t>(t.tm_mday & 0x1F);
    s.date.mo = static_cast<std::uint16_t>((t.tm_mon + 1) & 0x0F);
    s.date.yr = static_cast<std::uint16_t>(year);
    s.time.hh = static_cast<std::uint16_t>(t.tm_hour & 0x1F);
    s.time.mm = static_cast<std::uint16_t>(t.tm_min & 0x3F);
    s.time.ss = static_cast<std::uint16_t>((t.tm_sec / 2) & 0x1F);
    return s;
}

_stamp currentStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return tmToStamp(t);
}

std::tm stampToTm(const _stamp& s) {
    std::tm t{};
    std::time_t when = 0;
    const std::time_t now = std::time(nullptr);
    if (!convertStamp(s, t, when)) {
        localtime_r(&now, &t);
        return t;
    }
    if (when > now) {
        printfLog(0, txt::messageDateInFuture);
        cfg.abbruch = 1;
    }
    return t;
}

std::time_t getTime(const _stamp& s) {
    std::tm t{};
    std::time_t when = 0;
    return convertStamp(s, t, when) ? when : 0;
}

namespace {

// A cursor over a date text that reads as sscanf's " %d", " %s" and ":"
// would, without its undefined behaviour on huge numbers and without the
// process locale.
struct DateScan {
    std::string_view s;

    void blanks() {
        while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    }
    bool number(int& v) {
        blanks();
        std::size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !ascii::isDigit(s[i])) return false;
        v = ascii::leadingInt(s, &i);
        s.remove_prefix(i);
        return true;
    }
    bool word(std::string_view& w) {
        blanks();
        std::size_t i = 0;
        while (i < s.size() && !ascii::isSpace(s[i])) ++i;
        if (i == 0) return false;
        w = s.substr(0, i);
        s.remove_prefix(i);
        return true;
    }
    bool literal(char c) {
        if (s.empty() || s.front() != c) return false;
        s.remove_prefix(1);
        return true;
    }
};

struct DateFields {
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::string_view month;
};

// day month year hh:mm[:ss]
bool scanDate(DateScan sc, bool skipFirstWord, bool withSeconds, DateFields& f) {
    std::string_view first;
    if (skipFirstWord && !sc.word(first)) return false;
    if (!sc.number(f.day) || !sc.word(f.month) || !sc.number(f.year) || !sc.number(f.hour) ||
        !sc.literal(':') || !sc.number(f.minute))
        return false;
    f.second = 0;
    if (withSeconds && !(sc.literal(':') && sc.number(f.second))) return false;
    return true;
}

}  // namespace

std::unique_ptr<_stamp> getDatum(const char* text) {
    if (!text) return nullptr;
    const DateScan sc{text};
    DateFields f;
    if (!scanDate(sc, false, true, f) && !scanDate(sc, true, true, f) &&
        !scanDate(sc, true, false, f))
        return nullptr;

    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (f.month == monthNames[i]) month = i + 1;
    if (month == 0) return nullptr;
    if (f.year <= 1900) f.year += 1900;
    // A date the stamp cannot hold gives none: the writer then uses the time
    // of writing rather than a made-up date.
    if (f.year < 1980 || f.year > 2107 || f.day < 1 || f.day > daysInMonth(f.year, month) ||
        f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 ||
        f.second > 59)
        return nullptr;

    auto s = std::make_unique<_stamp>();
    s->date.da = static_cast<std::uint16_t>(f.day);
    s->date.mo = static_cast<std::uint16_t>(month);
    s->date.yr = static_cast<std::uint16_t>(f.year - 1980);
    s->time.hh = static_cast<std::uint16_t>(f.hour);
    s->time.mm = static_cast<std::uint16_t>(f.minute);
    s->time.ss = static_cast<std::uint16_t>(f.second / 2);
    return s;
}

std::string getDate(const _stamp& s) {
    const std::tm t = stampToTm(s);
    // The offset in force at the stamp's own date, so that the line names
    // the same instant the stamp does, in summer and in winter.
    const long minutes = t.tm_gmtoff / 60;
    const long zone = (minutes / 60) * 100 + minutes % 60;
    char buf[128];
    std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d", dayNames[t.tm_wday % 7],
                  t.tm_mday, monthNames[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    std::string line = buf;
    std::snprintf(buf, sizeof buf, zone >= 0 ? " +%04ld " : " %05ld ", zone);
    line += buf;
    line += '(';
    if (t.tm_zone) line += t.tm_zone;
    line += ")\n";
    return line;
}
