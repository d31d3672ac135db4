#include "core/squishmsg.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/posixfile/posixfile.h"

namespace fs = std::filesystem;

// ---- the message base interface --------------------------------------------

int initmapi() {
    MsgApiSetup setup{};
    setup.version = 1;
    setup.defaultZone = 2;
    return MsgOpenApi(&setup);
}

void deinitmapi() { MsgCloseApi(); }

namespace {

// Copies at most size - 1 bytes and NUL-pads the rest of the field.
void copyField(char* dst, std::size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (!src) return;
    const std::size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
}

std::string storedField(std::string_view value, std::size_t size) {
    std::string out;
    out.reserve(std::min(value.size(), size - 1));
    for (char c : value) {
        if (out.size() == size - 1) break;
        if (c != '\0' && c != '\x01') out += c;
    }
    return out;
}

// The message base's own description of the last failure, as a second line
// under the numbered one: says which file and what is wrong with it.
void logDetail() {
    const std::string& d = MsgErrorDetail();
    if (!d.empty()) putsLog(d, 1);
}

enum class Writer { Own, Caller };

// Steps shared by both writers once the area is open and locked: a new
// message with header, text and control information. Its number, or -1.
long writeNew(_msgapi* area, const char* path, Writer who, const char* text, const char* from,
              const char* fidoAddress, const char* to, const char* subject, const char* control,
              const _stamp* date, std::uint32_t attr, std::uint32_t* uid = nullptr) {
    auto failed = [&] {
        if (who == Writer::Own)
            printfLog(0, txt::messageCreateFailed, path);
        else
            printfLog(0, txt::messageCreateFailedInArea);
        logDetail();
    };

    _msgh* msg = MsgOpenMsg(area, MOPEN_CREATE, 0);
    if (!msg) {
        failed();
        return -1;
    }

    _xmsg x{};
    copyField(x.from, sizeof x.from, from);
    copyField(x.to, sizeof x.to, to);
    copyField(x.subj, sizeof x.subj, subject);
    x.orig = parseFidoAddress(fidoAddress);
    x.dest = x.orig;
    const _stamp now = currentStamp();
    x.date_written = date ? *date : now;
    x.date_arrived = now;
    x.attr = attr;

    if (!text) text = "";
    const std::size_t textLen = std::strlen(text) + 1;
    const std::size_t ctrlLen = control ? std::strlen(control) + 1 : 0;
    int rc = -1;
    if (textLen < UINT32_MAX && ctrlLen < UINT32_MAX) {
        rc = MsgWriteMsg(msg, 0, &x, reinterpret_cast<const std::uint8_t*>(text),
                         static_cast<std::uint32_t>(textLen), static_cast<std::uint32_t>(textLen),
                         static_cast<std::uint32_t>(ctrlLen),
                         control ? reinterpret_cast<const std::uint8_t*>(control) : nullptr);
    }
    // A message that was not stored must not be reported as stored: the
    // importer would count it and delete its source.
    if (rc != 0) {
        failed();
        MsgCloseMsg(msg);
        return -1;
    }
    const long number = static_cast<long>(MsgGetHighMsg(area));
    if (uid) *uid = x.umsgid;  // the write filled it in
    MsgCloseMsg(msg);
    return number;
}

}  // namespace

long squishmsg(const char* area, const char* text, const char* from, const char* fidoAddress,
               const char* to, const char* subject, const char* control, const _stamp* date,
               std::uint32_t attr) {
    const char* path = area ? area : "";
    const LockedArea a(path, 0, OnAreaFailure::goOn);
    if (!a) return -1;
    return writeNew(a.get(), path, Writer::Own, text, from, fidoAddress, to, subject, control, date, attr);
}

std::string storedName(std::string_view value) { return storedField(value, XMSG_FROM_SIZE); }
std::string storedSubject(std::string_view value) { return storedField(value, XMSG_SUBJ_SIZE); }

namespace {

// Makes the missing folders above the area's files, each private (0700) and
// logged, as the program's other folders. False with the folder that could
// not be made and why.
bool makeAreaFolders(const std::string& path, std::string& failed) {
    std::string folder;
    const int err = qv::makePrivateFolders(fs::path(path).parent_path().string(), &folder,
                                       [](const std::string& made) { printfLog(1, txt::areaFolderMade, made); });
    if (err == 0) return true;
    failed = folder + ": " + std::strerror(err);
    return false;
}

}  // namespace

_msgapi* openAreaLocked(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule) {
    // Opened and locked in one step: the check made when opening holds for
    // the lock, which is never let go in between.
    constexpr int type = MSGTYPE_SQUISH | MSGTYPE_ECHO;
    _msgapi* a = MsgOpenAreaLocked(path.c_str(), MSGAREA_CRIFNEC, type);
    if (a) return a;
    // A new user's areas may name folders that do not exist yet.
    std::string folderFailed;
    if (msgapierr == MERR_NOENT && !path.empty()) {
        if (makeAreaFolders(path, folderFailed)) a = MsgOpenAreaLocked(path.c_str(), MSGAREA_CRIFNEC, type);
        if (a) return a;
    }
    printfLog(0, txt::areaOpenFailed, path);
    if (!folderFailed.empty())
        putsLog(folderFailed, 1);
    else
        logDetail();
    if (errorBit) cfg.addError(errorBit);
    if (rule == OnAreaFailure::stopRun) cfg.abbruch = 1;
    return nullptr;
}

void closeAreaLocked(_msgapi* area) {
    if (!area) return;
    MsgUnlock(area);
    MsgCloseArea(area);
}

LockedArea& LockedArea::operator=(LockedArea&& o) noexcept {
    if (this != &o) {
        close();
        area_ = o.area_;
        o.area_ = nullptr;
    }
    return *this;
}

void LockedArea::close() {
    closeAreaLocked(area_);
    area_ = nullptr;
}

long LockedArea::store(const char* text, const char* from, const char* fidoAddress, const char* to,
                       const char* subject, const char* control, const _stamp* date, std::uint32_t attr,
                       std::uint32_t* uid) const {
    return writeNew(area_, nullptr, Writer::Caller, text, from, fidoAddress, to, subject, control, date, attr,
                    uid);
}


namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

long AreaBatch::store(const std::string& path, const char* text, const char* from, const char* fidoAddress,
                      const char* to, const char* subject, const char* control, const _stamp* date,
                      std::uint32_t attr, std::uint32_t* uid) {
    if (area_ && path != path_) release();
    if (!area_) {
        area_ = LockedArea(path, 0, OnAreaFailure::goOn);
        if (!area_) return -1;
        path_ = path;
        stored_ = 0;
        since_ = nowMs();
    }
    const long number = writeNew(area_.get(), path.c_str(), Writer::Own, text, from, fidoAddress, to, subject,
                                 control, date, attr, uid);
    // The end of a run by its length or its time: a program waiting for the
    // area gets its turn.
    if (number < 0 || ++stored_ >= limits_.messages || nowMs() - since_ >= limits_.holdMs) release();
    return number;
}

void AreaBatch::release() {
    area_.close();
    path_.clear();
    stored_ = 0;
}

long squishmsg2(_msgapi* area, const char* text, const char* from, const char* fidoAddress,
                const char* to, const char* subject, const char* control, const _stamp* date,
                std::uint32_t attr, std::uint32_t* uid) {
    return writeNew(area, nullptr, Writer::Caller, text, from, fidoAddress, to, subject, control,
                    date, attr, uid);
}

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

}  // namespace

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

// ---- control information ----------------------------------------------------

namespace {

constexpr std::size_t maxReplyField = 256;

// Calls f(entry) for the text of each entry (after its 0x01, up to the next
// 0x01 or the end) until f returns true.
template <class F>
bool findEntry(const char* control, F f) {
    if (!control) return false;
    std::string_view s = control;
    std::size_t pos = s.find('\x01');
    while (pos != std::string_view::npos) {
        const std::size_t next = s.find('\x01', pos + 1);
        const std::string_view entry =
            s.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                             : next - pos - 1);
        if (f(entry)) return true;
        pos = next;
    }
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The first word of s (leading white space skipped), at most max bytes.
std::string firstWord(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ascii::isSpace(s[j])) ++j;
    return std::string(s.substr(i, std::min(j - i, max)));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string kludgeSafe(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (char c : text)
        if (c != '\x01' && c != '\0') r += c;
    return r;
}

std::optional<std::string> getReplyAddr(const char* control, std::optional<std::string>* id) {
    if (id) id->reset();
    std::string addr, replyId;
    bool found = findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "REPLY:")) return false;
        const std::string_view body = e.substr(6);
        const std::size_t open = body.find('[');
        if (open == std::string_view::npos) return false;
        const std::size_t close = body.find("]QV", open + 1);
        if (close == std::string_view::npos) return false;
        addr = firstWord(body, maxReplyField);
        replyId = firstWord(body.substr(open + 1, close - open - 1), maxReplyField);
        return true;
    });
    if (found) {
        if (id) id->emplace(std::move(replyId));
        return addr;
    }
    if (!cfg.unsecureReply) return std::nullopt;
    found = findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "REPLY:")) return false;
        addr = firstWord(e.substr(6), maxReplyField);
        return true;
    });
    if (!found || addr.empty()) return std::nullopt;
    return addr;
}

std::string pidKludge(const char* control) {
    std::string pid;
    findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "PID:")) return false;
        pid = trimBlanks(e.substr(4));
        return true;
    });
    return pid;
}

void setMsgIdKludge(std::string& control, std::string_view msgId) {
    std::size_t pos = control.find('\x01');
    while (pos != std::string::npos) {
        const std::size_t next = control.find('\x01', pos + 1);
        if (control.compare(pos + 1, 6, "MSGID:") == 0) {
            control.erase(pos, next == std::string::npos ? std::string::npos : next - pos);
            break;
        }
        pos = next;
    }
    control += "\x01MSGID: ";
    control += kludgeSafe(cfg.iAddress);
    control += " [";
    control += kludgeSafe(msgId);
    control += "]QV099";
}

std::optional<std::string> getMsgId(const char* control) {
    std::optional<std::string> id;
    findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "MSGID:")) return false;
        id = std::string(e.substr(6));
        return true;
    });
    return id;
}

// ---- stored text ------------------------------------------------------------

namespace {

struct Line {
    std::size_t begin;  // first byte of the line
    std::size_t end;    // its line break, or the end of the text
};

std::vector<Line> splitLines(std::string_view s) {
    std::vector<Line> lines;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t brk = s.find_first_of("\r\n", i);
        if (brk == std::string_view::npos) {
            lines.push_back({i, s.size()});
            break;
        }
        lines.push_back({i, brk});
        i = brk + 1;
        if (s[brk] == '\r' && i < s.size() && s[i] == '\n') ++i;
    }
    return lines;
}

}  // namespace

std::string delLast2Zeilen(std::string& text) {
    const std::vector<Line> lines = splitLines(text);
    const std::size_t n = lines.size();
    auto isTear = [&](std::size_t k) {
        return std::string_view(text).substr(lines[k].begin, 3) == "---";
    };
    std::size_t tear = n;
    // The tear line is followed by the Origin line; in netmail and from some
    // editors it stands alone as the last line.
    if (n >= 2 && isTear(n - 2))
        tear = n - 2;
    else if (n >= 1 && isTear(n - 1))
        tear = n - 1;
    if (tear == n) return std::string();

    const Line& l = lines[tear];
    std::string program(
        trimBlanks(std::string_view(text).substr(l.begin + 3, l.end - l.begin - 3)));
    text.resize(tear == 0 ? 0 : lines[tear - 1].end);
    text += '\n';
    return program;
}

void delFirstZeile(std::string& text) {
    const std::size_t brk = text.find_first_of("\r\n");
    if (brk == std::string::npos) {
        text.clear();
        return;
    }
    std::size_t end = brk + 1;
    if (text[brk] == '\r' && end < text.size() && text[end] == '\n') ++end;
    text.erase(0, end);
}

std::string fbase(std::string_view path) {
    const std::size_t p = path.find_last_of("\\/:");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}
