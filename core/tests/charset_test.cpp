// The two character tables against the C library's own CP437 conversion.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>

#include "core/charset.h"

namespace {

// The C library's conversion of one byte, or '?' when the target set has no
// such character.
unsigned char iconvByte(const char* to, const char* from, unsigned char c) {
    // Opens a fresh converter for each byte. When iconv lacks the pair, the EXPECT fails and 0
    // comes back, so every comparison for that table fails as well rather than passing.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv has no " << from << " -> " << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[1] = {static_cast<char>(c)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // A failed conversion, or output that is not exactly one byte, counts as "no such character"
    // and gives '?', the same mark the tables under test use for bytes they cannot map.
    if (r == static_cast<std::size_t>(-1) || sizeof out - ol != 1) return '?';
    return static_cast<unsigned char>(out[0]);
}

// Where the stored-message tables depart from the same-name mapping.
const std::map<unsigned, unsigned> isoTo437Exceptions = {
    {0xA2, 0x3F}, {0xA5, 0x3F}, {0xB7, 0xFE}, {0xCC, 0xA1}, {0xD8, 0x9D},
    {0xD9, 0x97}, {0xDB, 0x96}, {0xED, 0x3F}, {0xF0, 0xEB}, {0xF2, 0xA2},
    {0xF3, 0x95}, {0xF8, 0x9B}, {0xF9, 0xA3}, {0xFA, 0x3F}, {0xFB, 0x3F},
};
// In both maps each key is an input byte and each value is the byte the table under test gives in
// place of iconv's answer.
const std::map<unsigned, unsigned> cp437ToIsoExceptions = {
    {0x95, 0xF3}, {0x96, 0xDB}, {0x97, 0xD9}, {0x9B, 0xF8}, {0x9D, 0xD8}, {0xA1, 0xCC},
    {0xA2, 0xF2}, {0xA3, 0xF9}, {0xEB, 0xF0}, {0xFA, 0x3F}, {0xFE, 0xB7},
};

// Bytes below 0x80 are expected to come back unchanged without asking iconv. For an exception,
// iconv's answer must still differ from the listed value, so an entry that iconv has come to agree
// with fails as "not an exception any more" and can be dropped.
TEST(Charset, Iso8859_1To437MatchesIconvExceptWhereStoredTextsDiffer) {
    for (unsigned c = 0; c < 256; ++c) {
        unsigned want = c < 0x80 ? c : iconvByte("CP437", "ISO-8859-1", static_cast<unsigned char>(c));
        if (auto it = isoTo437Exceptions.find(c); it != isoTo437Exceptions.end()) {
            EXPECT_NE(want, it->second) << "not an exception any more: " << std::hex << c;
            want = it->second;
        }
        EXPECT_EQ(iso8859_1To437(static_cast<unsigned char>(c)), want) << std::hex << "byte 0x" << c;
    }
}

TEST(Charset, Cp437To8859_1MatchesIconvExceptWhereStoredTextsDiffer) {
    for (unsigned c = 0; c < 256; ++c) {
        unsigned want = c < 0x80 ? c : iconvByte("ISO-8859-1", "CP437", static_cast<unsigned char>(c));
        if (auto it = cp437ToIsoExceptions.find(c); it != cp437ToIsoExceptions.end()) {
            EXPECT_NE(want, it->second) << "not an exception any more: " << std::hex << c;
            want = it->second;
        }
        EXPECT_EQ(cp437To8859_1(static_cast<unsigned char>(c)), want) << std::hex << "byte 0x" << c;
    }
}

// The text holds bytes 0x01 to 0xFF; NUL is left out so the char* overload sees the whole string.
// Both overloads must agree, each byte must match the one-byte table, and for the first direction
// the first 127 bytes (0x01 to 0x7F) must stay as they were.
TEST(Charset, TextConversionsChangeOnlyHighBytesInPlace) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);

    std::string s = all;
    changeTxt8859_1_437(s);
    char buf[256];
    std::memcpy(buf, all.c_str(), all.size() + 1);
    changeTxt8859_1_437(buf);
    EXPECT_EQ(std::string(buf), s);
    for (int c = 1; c < 256; ++c)
        EXPECT_EQ(static_cast<unsigned char>(s[c - 1]), iso8859_1To437(static_cast<unsigned char>(c)));
    EXPECT_EQ(s.substr(0, 127), all.substr(0, 127));

    s = all;
    changeTxt437_8859_1(s);
    std::memcpy(buf, all.c_str(), all.size() + 1);
    changeTxt437_8859_1(buf);
    EXPECT_EQ(std::string(buf), s);
    for (int c = 1; c < 256; ++c)
        EXPECT_EQ(static_cast<unsigned char>(s[c - 1]), cp437To8859_1(static_cast<unsigned char>(c)));

    // A null char* is accepted and changes nothing; the test passes as long as this call returns.
    changeTxt8859_1_437(static_cast<char*>(nullptr));  // null does nothing
}

TEST(Charset, KnownCharacters) {
    // Umlauts both ways, sharp s, no-break space, C1 controls and box drawing.
    EXPECT_EQ(iso8859_1To437(0xFC), 0x81);
    EXPECT_EQ(iso8859_1To437(0xDF), 0xE1);
    EXPECT_EQ(iso8859_1To437(0xA0), 0xFF);
    // Every byte of these two ranges has no counterpart in the target set and must come out as
    // '?'.
    for (unsigned c = 0x80; c < 0xA0; ++c) EXPECT_EQ(iso8859_1To437(static_cast<unsigned char>(c)), '?');
    for (unsigned c = 0xB0; c < 0xE0; ++c) EXPECT_EQ(cp437To8859_1(static_cast<unsigned char>(c)), '?');
    EXPECT_EQ(cp437To8859_1(0x84), 0xE4);
    EXPECT_EQ(cp437To8859_1(0xE1), 0xDF);
}

}  // namespace

namespace {

TEST(Charset, Utf8CatalogueTextsToMessageCharacterSets) {
    struct Case {
        const char* name;
        std::string in, latin1, cp437;
    };
    const Case cases[] = {
        {"ascii", "Saved x.bin", "Saved x.bin", "Saved x.bin"},
        {"umlauts", "\xC3\xA4\xC3\xBC\xC3\x9F", "\xE4\xFC\xDF", "\x84\x81\xE1"},
        {"no-break space", "\xC2\xA0", "\xA0", "\xFF"},
        {"outside Latin-1", "\xE2\x82\xAC \xF0\x9F\x98\x80", "? ?", "? ?"},
        {"lone continuation and bad lead", "a\x80" "b\xFF" "c", "a?b?c", "a?b?c"},
        {"cut sequence", "x\xE2\x82", "x??", "x??"},
        {"overlong", "\xC0\xAF", "?", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8To8859_1(c.in), c.latin1) << c.name;
        EXPECT_EQ(utf8To437(c.in), c.cp437) << c.name;
    }
}

}  // namespace
