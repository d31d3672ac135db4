/*
 * Tests for the printf-subset checker, the UTF-8 helpers and the catalogue reader and loader. The
 * PrintfCheck tests call parseFormat, formatLetters, argFits and formatChecked directly with
 * arguments made by the small helpers below. The Catalogue tests parse in-memory text, then load
 * real files from a per-process temporary folder that the last test removes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/i18n/catalogue.h"
#include "platform/i18n/printfcheck.h"
#include "platform/i18n/utf8.h"

using namespace qv::i18n;

namespace {

// The helpers fill FormatArg by position (kind, i, u, f, s), so each sets only the member its kind
// uses.
FormatArg S(std::string_view s) { return {FormatArg::Text, 0, 0, 0, s}; }
FormatArg I(std::int64_t v) { return {FormatArg::Signed, v, 0, 0, {}}; }
FormatArg U(std::uint64_t v) { return {FormatArg::Unsigned, 0, v, 0, {}}; }
FormatArg F(double v) { return {FormatArg::Double, 0, 0, v, {}}; }
// The character goes in through unsigned char, so '\xE9' is stored as 233, not as a negative
// value.
FormatArg C(char c) { return {FormatArg::Char, static_cast<unsigned char>(c), 0, 0, {}}; }

}  // namespace

TEST(PrintfCheck, LettersOfAcceptedFormats) {
    // Each format maps to one letter per conversion: "%%" adds none, %x/%X/%o become 'u', their
    // 'l' forms become 'L', %ld/%li become 'l'.
    const struct { const char* text; const char* letters; } cases[] = {
        {"plain text", ""},
        {"100%% sure", ""},
        {"%s and %d", "sd"},
        {"%-10s|%5u|%08.3f", "suf"},
        {"%x %X %o %lu %lx %ld %li %i", "uuuLLlld"},
        {"%c%e%E%g%G%lf", "cfffff"},
        {"%+d % d %#x", "ddu"},
        {"%255d %.255s", "ds"},
    };
    for (const auto& c : cases) {
        std::string letters, error;
        EXPECT_TRUE(formatLetters(c.text, letters, &error)) << c.text << ": " << error;
        EXPECT_EQ(letters, c.letters) << c.text;
    }
}

TEST(PrintfCheck, RefusesConversionsOutsideTheSubset) {
    // Besides the listed forbidden forms, this covers a trailing '%', "%5" with no conversion
    // character, a width over 255, a width that overflows int, a repeated flag and "%l" with
    // nothing after it.
    for (const char* text : {"%n", "%hn", "%p", "%*d", "%.*s", "%1$s", "%hd", "%hhd", "%lld", "%Lf", "%zu",
                             "%jd", "%td", "%ls", "%lc", "%a", "%q", "%", "abc%", "%5", "%256d", "%.256s",
                             "%9999999999d", "%-+ #0-d", "%l"}) {
        std::vector<Conversion> convs;
        std::string error;
        EXPECT_FALSE(parseFormat(text, convs, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(PrintfCheck, ArgumentsMustFitTheirLetters) {
    // Integer letters check the value, not the kind: U(7) fits 'd', but 2^31 is one past INT_MAX
    // and -2^31-1 one below INT_MIN. 'x' is a conversion character, not a letter, so nothing fits
    // it.
    const struct { char letter; FormatArg arg; bool fits; } cases[] = {
        {'d', I(-5), true},           {'d', U(7), true},          {'d', U(1ull << 31), false},
        {'d', I(-(1ll << 31) - 1), false},
        {'u', U(4294967295u), true},  {'u', I(-1), false},        {'u', U(1ull << 32), false},
        {'l', I(-(1ll << 40)), true}, {'L', U(~0ull), true},      {'L', I(-1), false},
        {'s', S("x"), true},          {'s', I(1), false},         {'d', S("1"), false},
        {'c', C('x'), true},          {'c', I('x'), false},       {'f', F(1.5), true},
        {'f', I(1), false},           {'x', I(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(argFits(c.letter, c.arg), c.fits) << c.letter;
}

TEST(PrintfCheck, FormatsWhenTextLettersAndArgumentsAgree) {
    std::string out;
    const FormatArg args[] = {S("news.area"), I(42), F(2.25), U(7)};
    ASSERT_TRUE(formatChecked("%s: %d new, %.2f/s, %u%%", "sdfu", args, 4, out));
    EXPECT_EQ(out, "news.area: 42 new, 2.25/s, 7%");

    const FormatArg wide[] = {I(1)};
    ASSERT_TRUE(formatChecked("[%255d]", "d", wide, 1, out));
    // The width pads "1" to 255 characters, and the two brackets make 257.
    EXPECT_EQ(out.size(), 257u);
}

TEST(PrintfCheck, MismatchLeavesOutputUntouched) {
    const FormatArg one[] = {S("a")};
    const FormatArg num[] = {I(1)};
    // Each case must fail and leave "unchanged" in out: text letters against declared letters,
    // wrong kind, too few arguments, a null argument list, a forbidden conversion, and declared
    // letters shorter than the text's.
    const struct { const char* text; const char* declared; const FormatArg* args; std::size_t n; } cases[] = {
        {"%d", "s", one, 1},     // text and registry disagree
        {"%s", "s", num, 1},     // argument of the wrong type
        {"%s %s", "ss", one, 1}, // too few arguments
        {"%s", "s", nullptr, 0},
        {"%n", "", nullptr, 0},
        {"%s", "", one, 1},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged", error;
        EXPECT_FALSE(formatChecked(c.text, c.declared, c.args, c.n, out, &error)) << c.text;
        EXPECT_EQ(out, "unchanged");
        EXPECT_FALSE(error.empty());
    }
}

TEST(PrintfCheck, TextWidthAndPrecisionCountCharacters) {
    std::string out;
    // Each padded text is two bytes but one character, so %-3s and %3s add two spaces, not one,
    // and %.2s keeps two characters, which is four bytes.
    const FormatArg a[] = {S("\xC3\xA9"), S("\xC3\xA9"), S("\xC3\xA4\xC3\xB6\xC3\xBC")};  // é, é, äöü
    ASSERT_TRUE(formatChecked("[%-3s][%3s][%.2s]", "sss", a, 3, out));
    EXPECT_EQ(out, "[\xC3\xA9  ][  \xC3\xA9][\xC3\xA4\xC3\xB6]");
    const FormatArg ch[] = {C('\xE9')};  // a Latin-1 character stays UTF-8
    ASSERT_TRUE(formatChecked("<%c>", "c", ch, 1, out));
    EXPECT_EQ(out, "<\xC3\xA9>");
}

TEST(Utf8, IllFormedSequencesAreTakenAsLatin1) {
    EXPECT_TRUE(isValidUtf8("plain \xE2\x82\xAC"));
    // These break the lead-byte and second-byte ranges in utf8SequenceLength, or end a sequence
    // early, or are lone bytes that no rule accepts as a lead byte.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF", "\x80"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    EXPECT_EQ(toValidUtf8("a\xE9z"), "a\xC3\xA9z");
    // Both bytes of the cut-short sequence are widened on their own: 0xE2 becomes C3 A2 and 0x82
    // becomes C2 82.
    EXPECT_EQ(toValidUtf8("\xE2\x82"), "\xC3\xA2\xC2\x82");
    // The string is "ab" plus one three-byte sequence, five bytes in all, so a limit of 4 would
    // split it and the cut falls back to 2.
    EXPECT_EQ(utf8CutPoint("ab\xE2\x82\xAC", 4), 2u);
    EXPECT_EQ(utf8CutPoint("ab\xE2\x82\xAC", 5), 5u);
    EXPECT_EQ(utf8Length("a\xE2\x82\xAC\xFF"), 3u);
}

TEST(Catalogue, ReadsGoodLinesAndReportsEveryBadOne) {
    const std::string content =
        "\xEF\xBB\xBF# comment\n"
        "1000\tFirst %s\r\n"
        "\n"
        "1001\ttab\\there\\nnext\\\\end\n"
        "1002\t\n"
        "text without number\n"   // 6: no number
        "1003 no tab\n"           // 7: no tab
        "99999999999\ttoo big\n"  // 8: out of range
        "1000\tagain\n"           // 9: seen before
        "1004\tbad \\x escape\n"  // 10: unknown escape
        "1005\tends in \\\n"      // 11: lone backslash
        "1006\tnot \xFF utf-8\n"  // 12
        "4294967295\tlargest\n"
        "1007\tlast line without line end";
    const Catalogue c = parseCatalogue(content);
    ASSERT_EQ(c.texts.size(), 5u);
    EXPECT_EQ(*c.find(1000), "First %s");
    EXPECT_EQ(*c.find(1001), "tab\there\nnext\\end");
    EXPECT_EQ(*c.find(1002), "");
    EXPECT_EQ(*c.find(4294967295u), "largest");
    EXPECT_EQ(*c.find(1007), "last line without line end");
    EXPECT_EQ(c.find(1004), nullptr);
    EXPECT_EQ(c.badLines, 7u);
    ASSERT_EQ(c.problems.size(), 7u);
    EXPECT_EQ(c.problems[0], "line 6: no text number");
    EXPECT_EQ(c.problems[6], "line 12: text is not UTF-8");
}

TEST(Catalogue, LongTextsAndManyProblemsStayBounded) {
    // A text one byte over maxTextBytes makes its line bad, and a text of exactly maxTextBytes is
    // kept. With the 1000 junk lines that gives 1001 bad lines, while the problem list stops at
    // its cap.
    std::string content = "1\t" + std::string(maxTextBytes + 1, 'x') + "\n2\t" + std::string(maxTextBytes, 'y') + "\n";
    for (int i = 0; i < 1000; ++i) content += "junk\n";
    const Catalogue c = parseCatalogue(content);
    EXPECT_EQ(c.texts.size(), 1u);
    EXPECT_EQ(c.badLines, 1001u);
    EXPECT_EQ(c.problems.size(), maxReportedProblems);
}

TEST(Catalogue, LoadFailuresNameTheFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv_i18n_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string empty = (dir / "empty.txt").string();
    std::ofstream(empty) << "# nothing but comments\n";
    const std::string big = (dir / "big.txt").string();
    {
        std::ofstream out(big, std::ios::binary);
        const std::string line = "1\t" + std::string(1000, 'z') + "\n";
        // Lines are written until more than maxCatalogueBytes bytes are in the file.
        for (std::size_t n = 0; n <= maxCatalogueBytes; n += line.size()) out << line;
    }
    // Each path must fail: it is missing, it is a folder, it holds only comments, or it is too
    // big. The error must name the path, and the text placed in the catalogue beforehand must
    // still be there.
    for (const std::string& path : {(dir / "missing.txt").string(), dir.string(), empty, big}) {
        Catalogue c;
        c.texts[1] = "kept";
        std::string error;
        EXPECT_FALSE(loadCatalogue(path, c, &error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(c.texts.size(), 1u);
    }
    const std::string good = (dir / "good.txt").string();
    std::ofstream(good) << "7\tseven\n";
    Catalogue c;
    ASSERT_TRUE(loadCatalogue(good, c));
    EXPECT_EQ(c.path, good);
    EXPECT_EQ(*c.find(7), "seven");
    std::filesystem::remove_all(dir);
}
