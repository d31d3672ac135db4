/*
 * Checks printf-style texts against a declared string of argument letters and formats them without
 * passing the text itself to printf as a format. parseFormat splits a text into Conversion
 * records, letter() reduces each record to one type letter, and argFits checks one argument
 * against one letter. formatChecked runs every check before it builds any output. It then rebuilds
 * each conversion's pattern from the parsed pieces and formats it alone through snprintf, or
 * counts characters itself for text. renderArg formats one argument with fixed defaults.
 */
#include "platform/i18n/printfcheck.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/i18n/utf8.h"

namespace qv::i18n {

// Maps each allowed conversion to the one letter its argument type needs: d, l for long d and i,
// u, L for the long unsigned forms, c, s or f. The value 0 marks a conversion that is not allowed,
// and also '%%'. For example, "%5.2f and %lx" gives "fL".
char Conversion::letter() const {
    switch (conv) {
    case 'd': case 'i': return isLong ? 'l' : 'd';
    case 'u': case 'x': case 'X': case 'o': return isLong ? 'L' : 'u';
    case 'c': return 'c';
    case 's': return 's';
    case 'f': case 'e': case 'E': case 'g': case 'G': return 'f';
    default: return 0;
    }
}

namespace {

bool fail(std::string* error, std::string why, std::size_t at) {
    if (error) *error = why + " at offset " + std::to_string(at);
    return false;
}

// Reads up to three digits; more, or a value above maxWidth, is refused.
bool readNumber(std::string_view t, std::size_t& i, int& value) {
    value = 0;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // The digit count is checked before the digit is added, so value never goes past 999. With
        // no digits, value stays 0 and the read succeeds, so "%.f" gets precision 0, as in printf.
        if (++digits > 3) return false;
        value = value * 10 + (t[i] - '0');
        ++i;
    }
    return value <= maxWidth;
}

}  // namespace

bool parseFormat(std::string_view t, std::vector<Conversion>& out, std::string* error) {
    out.clear();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') continue;
        Conversion c;
        c.begin = i++;
        if (i >= t.size()) return fail(error, "'%' at the end", c.begin);
        // '%%' becomes a Conversion with no letter, so it takes no argument but still marks where
        // formatChecked writes a '%'.
        if (t[i] == '%') {
            c.conv = '%';
            c.end = i + 1;
            out.push_back(c);
            continue;
        }
        // strchr also finds the string's terminating NUL, so without the extra test a NUL byte in
        // the text would count as a flag.
        while (i < t.size() && std::strchr("-+ #0", t[i]) && t[i] != '\0') {
            if (c.flags.size() >= 5) return fail(error, "too many flags", c.begin);
            c.flags += t[i++];
        }
        // A width must start with 1 to 9, because a leading 0 has already been taken as a flag
        // above.
        if (i < t.size() && t[i] >= '1' && t[i] <= '9') {
            if (!readNumber(t, i, c.width)) return fail(error, "width too large", c.begin);
            // A '$' after the digits would name a positional argument, and that would break the
            // in-order pairing of conversions and arguments that formatChecked relies on.
            if (i < t.size() && t[i] == '$') return fail(error, "positional argument", c.begin);
        }
        if (i < t.size() && t[i] == '*') return fail(error, "'*' width", c.begin);
        if (i < t.size() && t[i] == '.') {
            ++i;
            if (i < t.size() && t[i] == '*') return fail(error, "'*' precision", c.begin);
            if (!readNumber(t, i, c.precision)) return fail(error, "precision too large", c.begin);
        }
        // Only one 'l' is taken. "%lld" leaves the second 'l' as the conversion character, which
        // letter() refuses.
        if (i < t.size() && t[i] == 'l') {
            c.isLong = true;
            ++i;
        }
        if (i >= t.size()) return fail(error, "unfinished conversion", c.begin);
        c.conv = t[i];
        c.end = i + 1;
        const char l = c.letter();
        // A NUL conversion character is shown as '?' so the message holds no NUL byte.
        if (l == 0) return fail(error, std::string("conversion '") + (c.conv ? c.conv : '?') + "' not allowed", c.begin);
        if (c.isLong && (l == 'c' || l == 's')) return fail(error, "%lc and %ls not allowed", c.begin);
        out.push_back(c);
        i = c.end - 1;
    }
    return true;
}

bool formatLetters(std::string_view text, std::string& letters, std::string* error) {
    std::vector<Conversion> convs;
    letters.clear();
    if (!parseFormat(text, convs, error)) return false;
    for (const Conversion& c : convs)
        if (char l = c.letter()) letters += l;
    return true;
}

// Each letter requires an argument kind, and the integer letters also check the value. A Signed
// value must lie in [lo, hi], while an Unsigned value need only be at most hi. For example, Signed
// -1 fails 'u' because -1 < 0, and with 32-bit int, Unsigned 3000000000 fails 'd'.
bool argFits(char letter, const FormatArg& a) {
    const bool isInt = a.kind == FormatArg::Signed || a.kind == FormatArg::Unsigned;
    auto inRange = [&](long long lo, unsigned long long hi) {
        if (a.kind == FormatArg::Signed) {
            if (a.i < lo) return false;
            // A negative value has already passed the lo test. A non-negative value is compared as
            // unsigned long long, so a hi such as ULONG_MAX is not narrowed.
            return a.i < 0 || static_cast<unsigned long long>(a.i) <= hi;
        }
        return a.u <= hi;
    };
    switch (letter) {
    case 's': return a.kind == FormatArg::Text;
    case 'c': return a.kind == FormatArg::Char;
    case 'f': return a.kind == FormatArg::Double;
    case 'd': return isInt && inRange(INT_MIN, INT_MAX);
    case 'u': return isInt && inRange(0, UINT_MAX);
    case 'l': return isInt && inRange(LONG_MIN, LONG_MAX);
    case 'L': return isInt && inRange(0, ULONG_MAX);
    default: return false;
    }
}

namespace {

// The conversion pattern is rebuilt from a conversion that parseFormat accepted and whose
// type matches T, so it is not a format from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
void appendPrintf(std::string& out, const std::string& pattern, T value) {
    // The 512-byte buffer covers most results. snprintf returns the full length even when it cuts
    // the output, so a longer result is formatted again into a buffer of that length plus a
    // terminator, and resize then drops the terminator. A negative return appends nothing.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, pattern.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), pattern.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    out += big;
}
#pragma GCC diagnostic pop

// Text is padded and cut by characters, so UTF-8 is never split.
void appendText(std::string& out, const Conversion& c, std::string_view s) {
    if (c.precision >= 0) {
        std::size_t chars = 0, i = 0;
        // Precision counts characters, not bytes. Where utf8SequenceLength gives 0, the loop
        // advances one byte and counts it as one character, so it always moves on. For example,
        // "héllo" under precision 2 keeps "hé", which is three bytes.
        while (i < s.size() && chars < static_cast<std::size_t>(c.precision)) {
            const std::size_t n = utf8SequenceLength(s, i);
            i += n ? n : 1;
            ++chars;
        }
        s = s.substr(0, i);
    }
    const std::size_t len = utf8Length(s);
    // Width is also counted in characters. "hé" under width 5 gets 3 spaces, on the right with the
    // '-' flag and on the left otherwise.
    const std::size_t pad = c.width > 0 && static_cast<std::size_t>(c.width) > len ? c.width - len : 0;
    const bool left = c.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, ' ');
    out.append(s);
    if (left) out.append(pad, ' ');
}

}  // namespace

// Nothing reaches out unless every check passes. The text's letters must equal declared exactly,
// count must equal the length of declared, and each argument must fit its letter. For example, "%d
// of %s" with declared "ds" and the arguments Signed 3 and Text "five" gives "3 of five".
bool formatChecked(std::string_view text, std::string_view declared, const FormatArg* args,
                   std::size_t count, std::string& out, std::string* error) {
    std::vector<Conversion> convs;
    if (!parseFormat(text, convs, error)) return false;
    std::string letters;
    for (const Conversion& c : convs)
        if (char l = c.letter()) letters += l;
    if (letters != declared) {
        if (error) *error = "text takes \"" + letters + "\", declared \"" + std::string(declared) + "\"";
        return false;
    }
    if (count != declared.size()) {
        if (error) *error = std::to_string(count) + " arguments given, " + std::to_string(declared.size()) + " declared";
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!argFits(declared[k], args[k])) {
            if (error) *error = "argument " + std::to_string(k + 1) + " does not fit '" + declared[k] + "'";
            return false;
        }
    }
    std::string result;
    std::size_t pos = 0, k = 0;
    for (const Conversion& c : convs) {
        // Copies the literal text between the previous conversion and this one, then moves pos
        // past this conversion.
        result.append(text.substr(pos, c.begin - pos));
        pos = c.end;
        if (c.conv == '%') {
            result += '%';
            continue;
        }
        // k advances only for conversions that have a letter, so each argument meets the
        // conversion that argFits checked it against.
        const FormatArg& a = args[k++];
        // Only the flags, width and precision that parseFormat accepted go into the pattern, and
        // each case appends its own length and conversion letters.
        std::string pattern = "%" + c.flags;
        if (c.width >= 0) pattern += std::to_string(c.width);
        if (c.precision >= 0) pattern += "." + std::to_string(c.precision);
        switch (c.letter()) {
        case 's':
            appendText(result, c, a.s);
            break;
        case 'c': {
            Conversion plain = c;
            // Precision has no meaning for %c, so it is dropped before padding by character. A
            // character value of 0 gives empty output.
            plain.precision = -1;
            const char ch = static_cast<char>(a.i);
            // A character above 0x7F is taken as ISO 8859-1, so the output stays UTF-8.
            appendText(result, plain, ch ? toValidUtf8(std::string_view(&ch, 1)) : std::string());
            break;
        }
        case 'f':
            // An 'l' before a floating conversion is kept; printf ignores it for a double.
            appendPrintf(result, pattern + (c.isLong ? "l" : "") + c.conv, a.f);
            break;
        case 'd':
            // argFits has already range-checked the value for this letter, so the casts to the
            // printf type keep it unchanged.
            appendPrintf(result, pattern + c.conv, static_cast<int>(a.kind == FormatArg::Signed ? a.i : static_cast<std::int64_t>(a.u)));
            break;
        case 'u':
            appendPrintf(result, pattern + c.conv, static_cast<unsigned>(a.kind == FormatArg::Signed ? static_cast<std::uint64_t>(a.i) : a.u));
            break;
        case 'l':
            appendPrintf(result, pattern + "l" + c.conv, static_cast<long>(a.kind == FormatArg::Signed ? a.i : static_cast<std::int64_t>(a.u)));
            break;
        case 'L':
            appendPrintf(result, pattern + "l" + c.conv, static_cast<unsigned long>(a.kind == FormatArg::Signed ? static_cast<std::uint64_t>(a.i) : a.u));
            break;
        }
    }
    // Appends the literal text after the last conversion, or the whole text when there are no
    // conversions.
    result.append(text.substr(pos));
    out = std::move(result);
    return true;
}

// Formats one argument on its own, with no conversion to guide it. Integers are written in
// decimal, doubles with %g (1e308 gives "1e+308"), a character goes through toValidUtf8 as in
// formatChecked, and text is copied as it is.
std::string renderArg(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Signed: return std::to_string(a.i);
    case FormatArg::Unsigned: return std::to_string(a.u);
    case FormatArg::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", a.f);
        return buf;
    }
    case FormatArg::Char: {
        const char ch = static_cast<char>(a.i);
        return toValidUtf8(std::string_view(&ch, 1));
    }
    case FormatArg::Text: return std::string(a.s);
    }
    // This line is reached only by a kind value outside the five cases above.
    return {};
}

}  // namespace qv::i18n
