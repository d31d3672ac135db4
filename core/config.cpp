// The settings object: defaults, national date format, date and time texts,
// progress posts, the echotoss file and free file names.

#include "core/config.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"

config cfg;

// The notices are shown in a window, so they are UTF-8 like every window text.
const char* const sprachen[sprachenCount][3] = {
    {"english", "The new language will be active after the next startup of Quorvane.", "EN"},
    {"deutsch", "Die neue Sprache ist nach einem Neustart von Quorvane aktiv.", "DE"},
    {"swedish", "Det nya språket kommer att aktiveras vid nästa start av Quorvane.", "SE"},
    {"danish", "Det nye sprog vælges ved næste opstart af programmet.", "DK"},
};

namespace {

// Last value posted per bar; -1 = none. Atomic only so that concurrent posts
// are well defined; a value posted twice by a race is harmless.
struct ProgressCache {
    std::array<std::atomic<int>, progressCacheSize> value;
    ProgressCache() { reset(); }
    void reset() {
        for (auto& v : value) v.store(-1, std::memory_order_relaxed);
    }
};
ProgressCache progressCache;

// Per-message texts waiting for their bar's next value.
struct StepTexts {
    std::mutex m;
    std::array<std::optional<std::string>, progressCacheSize> text;
    std::optional<std::string> take(int bar) {
        std::lock_guard<std::mutex> l(m);
        return std::exchange(text[static_cast<std::size_t>(bar)], std::nullopt);
    }
};
StepTexts stepTexts;

std::mutex& echotossLock() {
    static std::mutex lock;
    return lock;
}

// Splits at ASCII white space.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && ascii::isSpace(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !ascii::isSpace(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string_view firstWord(std::string_view s) {
    auto w = words(s);
    return w.empty() ? std::string_view() : w.front();
}

// The fields of a word split at sep (and at blanks, as the separator is
// replaced by blanks before the word is split).
std::vector<std::string_view> fields(std::string_view word, char sep) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto isSep = [sep](char c) { return c == sep || ascii::isSpace(c); };
    while (i < word.size()) {
        while (i < word.size() && isSep(word[i])) ++i;
        const std::size_t start = i;
        while (i < word.size() && !isSep(word[i])) ++i;
        if (i > start) out.push_back(word.substr(start, i - start));
    }
    return out;
}

// Up to three numbers read one after the other from the fields, as "%d %d %d"
// would: the first field without a number ends the reading; missing ones are 0.
std::array<int, 3> threeNumbers(std::string_view word, char sep) {
    std::string s(word);
    for (char& c : s)
        if (c == sep) c = ' ';
    std::array<int, 3> n{0, 0, 0};
    std::string_view rest(s);
    for (int& v : n) {
        std::size_t used = 0;
        v = ascii::leadingInt(rest, &used);
        if (used == 0) {
            v = 0;
            break;
        }
        rest.remove_prefix(used);
    }
    return n;
}

// Day, month and year positions of a date text in the given order.
struct DatePositions {
    int day, month, year;
};
DatePositions positions(int dateOrder) {
    if (dateOrder == 0) return {1, 0, 2};
    if (dateOrder == 2) return {2, 1, 0};
    return {0, 1, 2};
}

int fullTmYear(int twoDigitYear) { return twoDigitYear < 80 ? twoDigitYear + 100 : twoDigitYear; }

// mktime with failure told apart from the valid time -1.
bool localToTime(std::tm& tm, std::time_t& out) {
    tm.tm_wday = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return false;
    out = t;
    return true;
}

int twoDigitYear(int tmYear) { return tmYear >= 100 ? tmYear - 100 : tmYear; }

bool validSeparator(char c) {
    return c > ' ' && c < 0x7f && !ascii::isAlnum(c) && c != '%';
}

// Walks a strftime pattern and hands each conversion letter (with the short
// forms expanded) and each literal byte to the callbacks.
template <class OnField, class OnLiteral>
bool walkPattern(std::string_view p, OnField onField, OnLiteral onLiteral, int depth = 0) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') {
            onLiteral(p[i]);
            continue;
        }
        ++i;
        while (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0' || p[i] == '^' ||
                                p[i] == '#' || ascii::isDigit(p[i]) || p[i] == 'E' || p[i] == 'O'))
            ++i;
        if (i >= p.size()) return false;
        const char c = p[i];
        const char* expansion = nullptr;
        switch (c) {
        case 'D': expansion = "%m/%d/%y"; break;
        case 'F': expansion = "%Y-%m-%d"; break;
        case 'T': expansion = "%H:%M:%S"; break;
        case 'R': expansion = "%H:%M"; break;
        case 'r': expansion = "%I:%M:%S %p"; break;
        case '%': onLiteral('%'); continue;
        case 'n': onLiteral('\n'); continue;
        case 't': onLiteral('\t'); continue;
        default: break;
        }
        if (expansion) {
            if (depth > 0 || !walkPattern(expansion, onField, onLiteral, depth + 1)) return false;
            continue;
        }
        if (!onField(c)) return false;
    }
    return true;
}

}  // namespace

config::config() {
    emailArea.name = "Email";
    readNationalFormat();
}

config::~config() = default;

// ---------------------------------------------------------------- national format

bool config::parseNationalFormat(const char* dateFormat, const char* timeFormat, NationalFormat& out) {
    if (!dateFormat || !timeFormat || !*dateFormat || !*timeFormat) return false;

    // Date: three numeric fields; the separator is the first byte between the
    // first and the second.
    std::string order;
    char dateSep = 0;
    bool ok = walkPattern(
        dateFormat,
        [&](char c) {
            char f = 0;
            if (c == 'd' || c == 'e') f = 'd';
            else if (c == 'm') f = 'm';
            else if (c == 'y' || c == 'Y' || c == 'g' || c == 'G') f = 'y';
            else if (c == 'a' || c == 'A') return true;  // a weekday name does no harm
            else return false;                           // month names and the like
            if (order.find(f) != std::string::npos) return false;
            order += f;
            return true;
        },
        [&](char c) {
            if (order.size() == 1 && dateSep == 0) dateSep = c;
        });
    if (!ok || !validSeparator(dateSep)) return false;
    int dateOrder;
    if (order == "mdy") dateOrder = 0;
    else if (order == "dmy") dateOrder = 1;
    else if (order == "ymd") dateOrder = 2;
    else return false;

    // Time: the separator is the first byte between the hour and the minute.
    bool hour = false, minute = false;
    char timeSep = 0;
    ok = walkPattern(
        timeFormat,
        [&](char c) {
            if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
                if (hour) return false;
                hour = true;
            } else if (c == 'M') {
                if (!hour || minute) return false;
                minute = true;
            }
            return true;  // seconds, AM/PM, zone
        },
        [&](char c) {
            if (hour && !minute && timeSep == 0) timeSep = c;
        });
    if (!ok || !minute || !validSeparator(timeSep)) return false;

    out.dateOrder = dateOrder;
    out.dateSeparator = dateSep;
    out.timeSeparator = timeSep;
    return true;
}

void config::applyNationalFormat(const char* dateFormat, const char* timeFormat) {
    NationalFormat f;  // the fallbacks, all three together
    NationalFormat parsed;
    if (parseNationalFormat(dateFormat, timeFormat, parsed)) f = parsed;
    dateOrder = f.dateOrder;
    dateSeparator = f.dateSeparator;
    timeSeparator = f.timeSeparator;
}

void config::readNationalFormat() {
    const char* name = std::setlocale(LC_TIME, nullptr);
    const std::string_view n = name ? name : "";
    // C.UTF-8 and its kin are the C locale with another character set.
    if (n.empty() || n == "C" || n == "POSIX" || n.substr(0, 2) == "C.") {
        applyNationalFormat(nullptr, nullptr);
        return;
    }
    // nl_langinfo may reuse its buffer: copy before the second call.
    const std::string d = nl_langinfo(D_FMT);
    const std::string t = nl_langinfo(T_FMT);
    applyNationalFormat(d.c_str(), t.c_str());
}

// ---------------------------------------------------------------- progress

unsigned char config::progressValue(double done, double total) {
    if (!(total > 0) || !(done > 0)) return 0;
    return static_cast<unsigned char>((done < total ? done / total : 1.0) * 255.0);
}

void config::postIndicator(int bar, unsigned char value) {
    if (bar < 0) {
        progressCache.reset();
        for (int b = 0; b < progressCacheSize; ++b) stepTexts.take(b);
        return;
    }
    if (bar >= progressBarCount) return;
    auto& cached = progressCache.value[static_cast<std::size_t>(bar)];
    if (cached.load(std::memory_order_relaxed) == value) return;
    if (EventSink* sink = eventWindow) {  // a failed post is ignored
        if (std::optional<std::string> text = stepTexts.take(bar)) sink->progressText(bar, std::move(*text));
        sink->progressValue(bar, value);
    }
    cached.store(value, std::memory_order_relaxed);
}

void config::postText(int bar, const char* text) {
    if (bar < 0 || bar >= progressBarCount) return;
    stepTexts.take(bar);
    if (EventSink* sink = eventWindow) sink->progressText(bar, text ? std::string(text) : std::string());
}

void config::postText(int bar, const std::string& text) {
    if (bar < 0 || bar >= progressBarCount) return;
    stepTexts.take(bar);
    if (EventSink* sink = eventWindow) sink->progressText(bar, text);
}

void config::postStepText(int bar, const std::string& text) {
    // Without a receiver nothing would ever read it.
    if (bar < 0 || bar >= progressBarCount || !eventWindow) return;
    std::lock_guard<std::mutex> l(stepTexts.m);
    stepTexts.text[static_cast<std::size_t>(bar)] = text;
}

// ---------------------------------------------------------------- dates and times

std::string config::stringFromDate(std::time_t time) const {
    char buf[64];
    std::tm tm{};
    if (time == 0 || !localtime_r(&time, &tm)) {
        std::snprintf(buf, sizeof buf, "--%c--%c-- --%c--%c--", dateSeparator, dateSeparator,
                      timeSeparator, timeSeparator);
        return buf;
    }
    const int year = twoDigitYear(tm.tm_year);
    const int month = tm.tm_mon + 1;
    int a, b, c;
    if (dateOrder == 0) a = month, b = tm.tm_mday, c = year;
    else if (dateOrder == 2) a = year, b = month, c = tm.tm_mday;
    else a = tm.tm_mday, b = month, c = year;
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d %02d%c%02d%c%02d", a, dateSeparator, b,
                  dateSeparator, c, tm.tm_hour, timeSeparator, tm.tm_min, timeSeparator, tm.tm_sec);
    return buf;
}

std::string config::dateFormatAsString() const {
    char buf[16];
    const char s = dateSeparator;
    if (dateOrder == 0) std::snprintf(buf, sizeof buf, "mm%cdd%cyy", s, s);
    else if (dateOrder == 2) std::snprintf(buf, sizeof buf, "yy%cmm%cdd", s, s);
    else std::snprintf(buf, sizeof buf, "dd%cmm%cyy", s, s);
    return buf;
}

std::string config::timeFormatAsString() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "hh%cmm%css", timeSeparator, timeSeparator);
    return buf;
}

std::time_t config::dateFromString(const std::string& text) const {
    const auto w = words(text);
    std::tm tm{};
    if (!w.empty()) {
        const auto n = threeNumbers(w[0], dateSeparator);
        const auto pos = positions(dateOrder);
        tm.tm_mday = n[static_cast<std::size_t>(pos.day)];
        // A month of INT_MIN (typed text is clamped to int) must not overflow.
        tm.tm_mon = static_cast<int>(
            std::max<long long>(INT_MIN, static_cast<long long>(n[static_cast<std::size_t>(pos.month)]) - 1));
        tm.tm_year = fullTmYear(n[static_cast<std::size_t>(pos.year)]);
    } else {
        tm.tm_mon = -1;
        tm.tm_year = fullTmYear(0);
    }
    if (w.size() > 1) {
        const auto n = threeNumbers(w[1], timeSeparator);
        tm.tm_hour = n[0];
        tm.tm_min = n[1];
        tm.tm_sec = n[2];
    }
    // Let the C library decide whether daylight saving applies on that day:
    // a text written by stringFromDate then reads back as the same time.
    tm.tm_isdst = -1;
    std::time_t t = 0;
    if (!localToTime(tm, t)) return 0;
    return t;
}

int config::checkDateString(const std::string& text) const {
    const std::string_view word = firstWord(text);
    if (word.size() != 8) return 1;
    const auto f = fields(word, dateSeparator);
    if (f.size() != 3) return 2;
    const auto pos = positions(dateOrder);
    const std::string_view dayText = f[static_cast<std::size_t>(pos.day)];
    const std::string_view monthText = f[static_cast<std::size_t>(pos.month)];
    const std::string_view yearText = f[static_cast<std::size_t>(pos.year)];
    int day = 0, month = 0, year = 0;
    if (!ascii::parseNumber(dayText, day) || day < 1 || day > 31) return 3;
    if (!ascii::parseNumber(monthText, month) || month < 1 || month > 12) return 4;
    // Only two-digit years have a meaning (80-99 and 00-79).
    if (yearText.size() != 2 || !ascii::parseNumber(yearText, year)) return 5;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = fullTmYear(year);
    tm.tm_hour = 12;  // clear of any daylight-saving gap
    tm.tm_isdst = -1;
    std::time_t t = 0;
    if (!localToTime(tm, t)) return 5;
    // 31.02. would come back as a day in March.
    if (tm.tm_mday != day || tm.tm_mon != month - 1) return 3;
    return 0;
}

int config::checkTimeString(const std::string& text) const {
    const std::string_view word = firstWord(text);
    if (word.size() != 8) return 1;
    const auto f = fields(word, timeSeparator);
    if (f.size() != 3) return 2;
    int hour = 0, minute = 0, second = 0;
    if (!ascii::parseNumber(f[0], hour) || hour > 24) return 3;
    if (!ascii::parseNumber(f[1], minute) || minute > 60) return 4;
    if (!ascii::parseNumber(f[2], second) || second > 60) return 5;
    std::tm tm{};
    tm.tm_mday = 1;
    tm.tm_mon = 1;
    tm.tm_year = 96;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::time_t t = 0;
    if (!localToTime(tm, t)) return 6;
    return 0;
}

// ---------------------------------------------------------------- echotoss

void config::addEchotoss(const char* line) {
    std::lock_guard<std::mutex> hold(echotossLock());
    // "e": the file must not leak into programs started meanwhile.
    std::FILE* f = std::fopen(echotoss.c_str(), "ae");
    if (!f) return;  // dropped silently
    std::fprintf(f, "%s\n", line ? line : "");
    std::fclose(f);
}

// ---------------------------------------------------------------- file names

namespace {

bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link counts: writing there would follow it
}

}  // namespace

std::string getUniqueFilename(const std::string& name) {
    std::string cand = name;
    while (fileExists(cand)) {
        // Only the last path component is changed, never a directory.
        const std::size_t slash = cand.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t dot = cand.rfind('.');
        if (dot == std::string::npos || dot < base) {
            cand += ".1";
            continue;
        }
        const std::string_view ext = std::string_view(cand).substr(dot + 1);
        std::size_t firstDigit = 0;
        while (firstDigit < ext.size() && !ascii::isDigit(ext[firstDigit])) ++firstDigit;
        std::string_view num = ext.substr(std::min(firstDigit, ext.size()));
        while (!num.empty() && !ascii::allDigits(num)) num.remove_prefix(1);
        if (num.empty()) {
            // x.txt -> x.tx1 (also when the name ends in the dot itself)
            if (cand.size() > base) cand.back() = '1';
            else cand += ".1";
            continue;
        }
        // Add 1 to the decimal number, as a string so no length overflows.
        std::string digits(num);
        const std::size_t nz = digits.find_first_not_of('0');
        digits = nz == std::string::npos ? "0" : digits.substr(nz);
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) digits.insert(digits.begin(), '1');
        else ++digits[static_cast<std::size_t>(i)];
        // The new digits overwrite the end of the name (multiP.999 -> multiP1000).
        cand.replace(cand.size() - digits.size(), digits.size(), digits);
    }
    return cand;
}
