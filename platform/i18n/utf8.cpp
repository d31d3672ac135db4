/*
 * UTF-8 checks built on utf8SequenceLength, which checks one sequence against the lead-byte ranges
 * and the second-byte limits. The other helpers walk a string with it: isValidUtf8 stops at the
 * first failure, toValidUtf8 widens each stray byte as Latin-1, and the cut-point and length
 * helpers count a stray byte as one character.
 */
#include "platform/i18n/utf8.h"

namespace qv::i18n {

std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // C0 and C1 are never leads. E0 and F0 raise the second-byte floor against overlong forms. ED
    // caps it below the surrogates, and F4 caps it at U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // is refused, not read past.
    if (s.size() - i < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceLength(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // A Latin-1 byte becomes two bytes, for example 0xE9 becomes 0xC3 0xA9.
            const unsigned char c = static_cast<unsigned char>(s[i++]);
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t utf8CutPoint(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = utf8SequenceLength(s, i);
        // A stray byte counts as one, so the loop always advances.
        if (n == 0) n = 1;
        if (i + n > maxBytes) break;
        i += n;
    }
    return i;
}

std::size_t utf8Length(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        const std::size_t n = utf8SequenceLength(s, i);
        i += n ? n : 1;
    }
    return count;
}

}  // namespace qv::i18n
