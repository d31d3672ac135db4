/*
 * Tests text lookup against the id registry: the English catalogue matches the registry,
 * attachCatalogue searches a fixed set of folders, and formatText, resString and widgetText behave
 * as specified for missing, broken or mismatched texts. Each test runs in a fresh working folder
 * and writes its own catalogue files there, one line per text as number, tab, text. Catalogues are
 * detached around every test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/tests/testutil_helper.h"
#include "core/texts.h"
#include "platform/i18n/catalogue.h"
#include "platform/i18n/printfcheck.h"

namespace fs = std::filesystem;

namespace {

// The name follows the pattern the attach tests build: QVaneL, a two-letter code, .txt.
const std::string sourceCatalogue = std::string(QV_SOURCE_DIR) + "/share/QVaneLEN.txt";

class TextsTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        // Detaching in both SetUp and TearDown keeps a catalogue attached by one test from
        // answering lookups in the next.
        detachCatalogues();
    }
    void TearDown() override {
        detachCatalogues();
        InTempDir::TearDown();
    }
    // Parent folders are created so names such as "share/quorvane/..." work; the full path is
    // returned for attachCatalogueFile.
    std::string write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        writeFile(p, content);
        return p.string();
    }
};

}  // namespace

// Every registry entry has an English text whose conversions are exactly its
// declared arguments; the catalogue holds nothing else and no broken line.
TEST_F(TextsTest, RegistryAndEnglishCatalogueAgree) {
    qv::i18n::Catalogue cat;
    std::string error;
    ASSERT_TRUE(qv::i18n::loadCatalogue(sourceCatalogue, cat, &error)) << error;
    EXPECT_EQ(cat.badLines, 0u) << (cat.problems.empty() ? "" : cat.problems.front());

    std::set<unsigned> numbers;
    std::set<std::string> names;
    for (const NamedTextId& e : allTextIds()) {
        EXPECT_TRUE(names.insert(e.name).second) << "name used twice: " << e.name;
        EXPECT_TRUE(numbers.insert(e.id.number).second) << "number used twice: " << e.id.number;
        for (const char* a = e.id.args; *a; ++a)
            EXPECT_NE(std::string("sduclLf").find(*a), std::string::npos) << e.name << ": letter " << *a;
        const std::string* text = cat.find(e.id.number);
        if (!text) {
            ADD_FAILURE() << e.name << " (" << e.id.number << ") has no text";
            continue;
        }
        EXPECT_FALSE(text->empty()) << e.name;
        std::string letters, why;
        // The letters found in the text must equal the declared ones in the same order, as "%s has
        // %d" matches "sd".
        EXPECT_TRUE(qv::i18n::formatLetters(*text, letters, &why)) << e.name << ": " << why;
        EXPECT_EQ(letters, e.id.args) << e.name << " (" << e.id.number << "): \"" << *text << "\"";
        // Texts without arguments are also shown as they stand (resString),
        // so they hold no '%' at all, not even "%%".
        if (!*e.id.args) {
            EXPECT_EQ(text->find('%'), std::string::npos) << e.name;
        }
    }
    // The reverse check: every catalogue number must belong to some registry entry.
    for (const auto& [number, text] : cat.texts)
        EXPECT_TRUE(numbers.count(number)) << "text " << number << " is in no registry entry";
}

TEST_F(TextsTest, AttachFindsTheBuiltCatalogueBesideTheProgram) {
    std::string error;
    ASSERT_TRUE(attachCatalogue("EN", QV_BIN_DIR, &error)) << error;
    EXPECT_EQ(resString(txt::ok), "OK");
    EXPECT_EQ(formatText(txt::logStartLine, "0.99.b"), "Quorvane 0.99.b started");
}

TEST_F(TextsTest, AttachSearchesProgramDirThenShare) {
    const std::string bin = (dir_ / "bin").string();
    fs::create_directories(bin);
    // At first only the copy in share/quorvane, next to bin, exists, so the search falls through
    // to it. The copy written into bin later wins, which shows the program folder is searched
    // first.
    write("share/quorvane/QVaneLDE.txt", "1000\tshared\n");
    ASSERT_TRUE(attachCatalogue("DE", bin));
    EXPECT_EQ(resString(TextId{1000, ""}), "shared");
    EXPECT_NE(attachedCataloguePath().find("share/quorvane"), std::string::npos);

    write("bin/QVaneLDE.txt", "1000\tbeside\n");
    ASSERT_TRUE(attachCatalogue("DE", bin));
    EXPECT_EQ(resString(TextId{1000, ""}), "beside");
}

TEST_F(TextsTest, FailedAttachNamesEveryFileAndKeepsTheOldCatalogue) {
    write("bin/QVaneLEN.txt", "1000\tkept\n");
    const std::string bin = (dir_ / "bin").string();
    ASSERT_TRUE(attachCatalogue("EN", bin));
    std::string error;
    // "SE" exists in neither place, so the error names both paths tried and the EN catalogue stays
    // attached.
    EXPECT_FALSE(attachCatalogue("SE", bin, &error));
    EXPECT_NE(error.find(bin + "/QVaneLSE.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("share/quorvane/QVaneLSE.txt"), std::string::npos) << error;
    EXPECT_EQ(resString(TextId{1000, ""}), "kept");
    // Codes other than two plain letters are refused, including those that would reach outside the
    // folders, and each refusal gives a message.
    for (const char* code : {"", "E", "../EN", "E/", "ENG"}) {
        EXPECT_FALSE(attachCatalogue(code, bin, &error)) << code;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(TextsTest, MissingOrBrokenTextsGiveTheSafeFallback) {
    const std::string path = write("QVaneLXX.txt",
                                   "1000\t%s has %d\n"
                                   "1001\tnumber %d here\n"
                                   "1002\twrites %n memory\n"
                                   "1003\t%s%s%s%s%s%s\n"
                                   "1004\t%999999s\n"
                                   "1005\t100%% plain\n");
    // The flag is true for the English file and false for the language file throughout these
    // tests.
    ASSERT_TRUE(attachCatalogueFile(path, false));
    const TextId good{1000, "sd"};
    EXPECT_EQ(formatText(good, "a.b", 3), "a.b has 3");
    // The fallback is "[text N]" followed by the arguments joined with " | ".
    EXPECT_EQ(formatText(good, 3, "a.b"), "[text 1000] 3 | a.b");        // wrong argument types
    EXPECT_EQ(formatText(good, "a.b"), "[text 1000] a.b");               // too few
    EXPECT_EQ(formatText(TextId{1001, "s"}, "x"), "[text 1001] x");      // text disagrees with registry
    // %n, six conversions where one is declared, and a huge width all lead to the fallback, while
    // "%%" prints one "%".
    EXPECT_EQ(formatText(TextId{1002, ""}), "[text 1002]");
    EXPECT_EQ(formatText(TextId{1003, "s"}, "x"), "[text 1003] x");
    EXPECT_EQ(formatText(TextId{1004, "s"}, "x"), "[text 1004] x");
    EXPECT_EQ(formatText(TextId{1005, ""}), "100% plain");
    EXPECT_EQ(formatText(TextId{4242, "du"}, -1, 2u), "[text 4242] -1 | 2");
    EXPECT_EQ(resString(TextId{4242, ""}), "[text 4242]");
    // resString shows the text as it stands and never reads it as a format.
    EXPECT_EQ(resString(TextId{1002, ""}), "writes %n memory");          // as it stands, never a format
    const char* none = nullptr;
    EXPECT_EQ(formatText(good, none, 1), "(null) has 1");
    EXPECT_EQ(formatText(good, nullptr, 2), "(null) has 2");
}

TEST_F(TextsTest, EnglishAnswersForTextsTheLanguageLacksOrBreaks) {
    // Text 1000 comes from English because the German one has %s where "d" is declared. 1001 is
    // missing in German, and 1002 exists only there.
    ASSERT_TRUE(attachCatalogueFile(write("QVaneLEN.txt", "1000\tSent %d\n1001\tAll\n"), true));
    ASSERT_TRUE(attachCatalogueFile(write("QVaneLDE.txt", "1000\t%s gesendet\n1002\tNur hier\n"), false));
    EXPECT_EQ(formatText(TextId{1000, "d"}, 4), "Sent 4");
    EXPECT_EQ(resString(TextId{1001, ""}), "All");
    EXPECT_EQ(resString(TextId{1002, ""}), "Nur hier");
}

TEST_F(TextsTest, ArgumentKindsFromCallers) {
    ASSERT_TRUE(attachCatalogueFile(write("QVaneLEN.txt", "1\t%s|%u|%lu|%c|%.1f|%ld\n"), true));
    const std::string s = "str";
    const std::string_view v = "view";
    unsigned long big = 1ul << 40;
    // 1ul << 40 is 1099511627776; 0.25f under %.1f prints 0.2.
    EXPECT_EQ(formatText(TextId{1, "suLcfl"}, s, 7u, big, 'q', 0.25f, -5L), "str|7|1099511627776|q|0.2|-5");
    EXPECT_EQ(formatText(TextId{1, "suLcfl"}, v, std::size_t{7}, 3, 'q', 1.0, short{-5}), "view|7|3|q|1.0|-5");
    // This differs from the line above in the negative -7 for u and the plain int 0 for l; the
    // call falls back, and the fallback shows 1.0 as 1.
    EXPECT_EQ(formatText(TextId{1, "suLcfl"}, v, -7, 3, 'q', 1.0, 0), "[text 1] view | -7 | 3 | q | 1 | 0");
}

// A mnemonic mark stays only where a widget asks for it; shown anywhere else
// (labels, boxes, log lines) the text comes without it, "&&" as one "&".
TEST_F(TextsTest, MnemonicMarkOnlyForWidgets) {
    ASSERT_TRUE(attachCatalogueFile(write("QVaneLEN.txt",
                                          "1\t&Fetch\n"
                                          "2\tSave && &quit\n"
                                          "3\t&%s stored\n"
                                          "4\tends in &\n"),
                                    true));
    // In the shown form a lone mark is dropped and "&&" becomes "&", but a final "&" with nothing
    // after it stays.
    const struct {
        TextId id;
        const char *shown, *widget;
    } cases[] = {
        {{1, ""}, "Fetch", "&Fetch"},
        {{2, ""}, "Save & quit", "Save && &quit"},
        {{4, ""}, "ends in &", "ends in &"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resString(c.id), c.shown) << c.widget;
        // widgetText returns the catalogue text with every mark intact.
        EXPECT_EQ(widgetText(c.id), c.widget);
        EXPECT_EQ(formatText(c.id), c.shown) << c.widget;
    }
    // The arguments are never touched.
    EXPECT_EQ(formatText(TextId{3, "s"}, "R&D"), "R&D stored");
}
