#pragma once
// Character and number helpers that ignore the process locale. The program
// sets the locale from the environment at start, which would change what
// toupper, strcasecmp and strtol do; texts of mail, news and settings must not.
// Only the ASCII letters change case; every other byte stays as it is.

#include <charconv>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isXDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string toUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = toUpper(c);
    return r;
}
inline std::string toLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = toLower(c);
    return r;
}
inline void upperInPlace(std::string& s) {
    for (char& c : s) c = toUpper(c);
}
inline void lowerInPlace(std::string& s) {
    for (char& c : s) c = toLower(c);
}

// Like strcasecmp: <0, 0, >0; bytes compared unsigned after ASCII folding.
inline int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(toLower(a[i]));
        const auto y = static_cast<unsigned char>(toLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}
// Like strncasecmp(a, prefix, strlen(prefix)) == 0.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}
// Like s.ends_with(suffix), letter case aside.
inline bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}
inline std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (equalsNoCase(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// True when s is not empty and holds only the digits 0-9.
constexpr bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// Parses the whole of s as an unsigned decimal number (digits only, no sign,
// no blanks). False on anything else or on overflow; out is then unchanged.
template <class T>
bool parseNumber(std::string_view s, T& out) {
    if (!allDigits(s)) return false;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

// Like atoi/strtol in the C locale: skips leading white space, takes an
// optional sign and the digits after it, ignores the rest. No digits give 0;
// values beyond the range of long long are clamped.
inline long long leadingNumber(std::string_view s, std::size_t* used = nullptr) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    const std::size_t first = i;
    unsigned long long v = 0;
    bool over = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        const unsigned d = static_cast<unsigned>(s[i] - '0');
        if (v > (ULLONG_MAX - d) / 10) over = true;
        else v = v * 10 + d;
    }
    if (i == first) {
        if (used) *used = 0;
        return 0;
    }
    if (used) *used = i;
    const unsigned long long lim = neg ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                       : static_cast<unsigned long long>(LLONG_MAX);
    if (over || v > lim) v = lim;
    if (neg) return v == lim ? LLONG_MIN : -static_cast<long long>(v);
    return static_cast<long long>(v);
}

// leadingNumber clamped to int.
inline int leadingInt(std::string_view s, std::size_t* used = nullptr) {
    const long long v = leadingNumber(s, used);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace ascii
