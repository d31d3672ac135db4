/*
 * Tests the wildcard matcher and the lookups built on it for kill lists, filter areas and
 * mailing-list tables, mostly from one table of rows. Each Row names the kind of call, the
 * patterns to install and the texts to test. Tables puts those patterns into the global cfg for
 * the row's lifetime and clears the pointers when it goes, so no row sees another row's tables.
 * TableOfCases calls the function for the row's kind and compares the result. The last two tests
 * call the functions with no tables installed and try matchCharSet on its own.
 */
#include "core/patterns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/records.h"

namespace {

// Selects the function a row calls. KillArtikel reaches a kill list through cfg's area table by
// index; Kill gets the area passed directly.
enum class Kind { Match, Kill, KillArtikel, Filter, SenderList, ToList, FromList };

struct Row {
    const char* name;
    Kind kind;
    // Patterns as stored: for Match the pattern alone; for kill entries and
    // filter areas {address, subject}; for mailing lists {address, -}.
    std::vector<std::pair<const char*, const char*>> entries;
    // The text to match; the list kinds test it as the address.
    const char* address;  // the text for Match
    // Only the kill and filter kinds read the subject; in the kill rows null stands for the empty
    // text.
    const char* subject;
    // For the kill kinds 1 means killed and 0 not. For the filter and list kinds it is the 1-based
    // position of the first entry that matches, or 0 for none.
    int expected;  // Match: 0 = matches, 1 = not
};

// The star takes the shortest run up to the first place the rest fits and never tries a later one.
// So "*ab" fails on "aab", and "*.de" fails on a text ending in ".de.de". "*?" acts as a single
// "?", and "+" needs at least one character, so "a+" fails on "a". The text is lower-cased before
// matching and the pattern never is, so a capital in a pattern cannot match.
const Row kRows[] = {
    // Stars.
    {"star matches everything", Kind::Match, {{"*", ""}}, "anything at all", nullptr, 0},
    {"star matches the empty text", Kind::Match, {{"*", ""}}, "", nullptr, 0},
    {"stars alone match the empty text", Kind::Match, {{"***", ""}}, "", nullptr, 0},
    {"empty pattern matches the empty text", Kind::Match, {{"", ""}}, "", nullptr, 0},
    {"empty pattern and null text", Kind::Match, {{"", ""}}, nullptr, nullptr, 0},
    {"empty pattern does not match a text", Kind::Match, {{"", ""}}, "a", nullptr, 1},
    {"pattern never matches an empty text", Kind::Match, {{"a*", ""}}, "", nullptr, 1},
    {"no retry after a star", Kind::Match, {{"*ab", ""}}, "aab", nullptr, 1},
    {"star in the middle", Kind::Match, {{"*b*", ""}}, "abc", nullptr, 0},
    {"trailing star", Kind::Match, {{"a*", ""}}, "abc", nullptr, 0},
    {"star then literal at the end", Kind::Match, {{"*.de", ""}}, "joe@host.de", nullptr, 0},
    {"star stops at the first fit", Kind::Match, {{"*.de", ""}}, "joe@x.de.de", nullptr, 1},
    {"exact text", Kind::Match, {{"joe@x.org", ""}}, "joe@x.org", nullptr, 0},
    {"text longer than the pattern", Kind::Match, {{"joe", ""}}, "joey", nullptr, 1},
    // Question mark and plus.
    {"question mark needs a character", Kind::Match, {{"ab?", ""}}, "ab", nullptr, 1},
    {"question mark takes one", Kind::Match, {{"ab?", ""}}, "abc", nullptr, 0},
    {"question mark cancels a star", Kind::Match, {{"*?x", ""}}, "ax", nullptr, 0},
    {"star question is question", Kind::Match, {{"*?x", ""}}, "bax", nullptr, 1},
    {"plus needs a character", Kind::Match, {{"+", ""}}, "", nullptr, 1},
    {"plus takes one", Kind::Match, {{"+", ""}}, "x", nullptr, 0},
    {"plus takes a run", Kind::Match, {{"a+", ""}}, "abcd", nullptr, 0},
    {"plus at the text end", Kind::Match, {{"a+", ""}}, "a", nullptr, 1},
    // Sets.
    {"set after a star", Kind::Match, {{"*[0-9]", ""}}, "abc1", nullptr, 0},
    {"set after a star, text left over", Kind::Match, {{"*[0-9]", ""}}, "a1b", nullptr, 1},
    {"set after a star, none", Kind::Match, {{"*[0-9]", ""}}, "abc", nullptr, 1},
    {"negated set", Kind::Match, {{"[!a-c]x", ""}}, "dx", nullptr, 0},
    {"negated set refuses", Kind::Match, {{"[!a-c]x", ""}}, "ax", nullptr, 1},
    {"caret negates", Kind::Match, {{"[^a-c]x", ""}}, "bx", nullptr, 1},
    {"escaped bracket in a set", Kind::Match, {{"[\\]]", ""}}, "]", nullptr, 0},
    {"escaped dash is an item", Kind::Match, {{"[a\\-z]", ""}}, "-", nullptr, 0},
    {"escaped dash is no range", Kind::Match, {{"[a\\-z]", ""}}, "m", nullptr, 1},
    {"escaped range ends", Kind::Match, {{"[\\[-\\]]", ""}}, "\\", nullptr, 0},
    {"dash before the end is an item", Kind::Match, {{"[a-]", ""}}, "-", nullptr, 0},
    {"several items", Kind::Match, {{"[xyz]", ""}}, "y", nullptr, 0},
    {"range in byte order", Kind::Match, {{"[\x80-\xff]", ""}}, "\xe4", nullptr, 0},
    {"set needs a character", Kind::Match, {{"a[b]", ""}}, "a", nullptr, 1},
    {"unclosed set is a plain bracket", Kind::Match, {{"a[bc", ""}}, "a[bc", nullptr, 0},
    {"unclosed set does not match others", Kind::Match, {{"[ab", ""}}, "a", nullptr, 1},
    // Escapes.
    {"escaped star", Kind::Match, {{"\\*", ""}}, "*", nullptr, 0},
    {"escaped star is no star", Kind::Match, {{"\\*", ""}}, "a", nullptr, 1},
    {"escaped question mark", Kind::Match, {{"a\\?", ""}}, "a?", nullptr, 0},
    {"backslash at the end stands for itself", Kind::Match, {{"a\\", ""}}, "a\\", nullptr, 0},
    // Case: the tests lower-case the text, never the pattern.
    {"mixed-case address matches", Kind::SenderList, {{"*@example.org", ""}}, "Joe@Example.ORG", nullptr, 1},
    {"capital in a pattern never matches", Kind::SenderList, {{"Joe@*", ""}}, "Joe@x", nullptr, 0},
    {"upper case outside ASCII stays", Kind::SenderList, {{"\xc4*", ""}}, "\xc4x", nullptr, 1},
    // Kill filters.
    {"kill: both match", Kind::Kill, {{"spam@*", "*buy*"}}, "Spam@X", "BUY now", 1},
    {"kill: subject does not match", Kind::Kill, {{"spam@*", "*buy*"}}, "spam@x", "hello", 0},
    {"kill: address does not match", Kind::Kill, {{"spam@*", "*"}}, "joe@x", "buy", 0},
    {"kill: second entry", Kind::Kill, {{"a@*", "*"}, {"*", "*viagra*"}}, "b@x", "cheap viagra", 1},
    {"kill: null texts are empty", Kind::Kill, {{"*", "*"}}, nullptr, nullptr, 1},
    {"kill: no entries", Kind::Kill, {}, "a@b", "x", 0},
    {"kill by area index", Kind::KillArtikel, {{"*", "*"}}, "a@b", "x", 1},
    // Filter areas.
    {"filter: first of two that match", Kind::Filter, {{"*", "*"}, {"*", "*"}}, "a@b", "x", 1},
    {"filter: the one whose subject matches", Kind::Filter, {{"*", "aaa"}, {"*@b", "x*"}}, "a@b", "X-Files", 2},
    {"filter: none", Kind::Filter, {{"*@c", "*"}}, "a@b", "x", 0},
    {"filter: empty table", Kind::Filter, {}, "a@b", "x", 0},
    // Mailing lists.
    {"sender list", Kind::SenderList, {{"x@*", ""}, {"owner-list@*", ""}}, "owner-list@host", nullptr, 2},
    {"to list", Kind::ToList, {{"list@host", ""}}, "List@Host", nullptr, 1},
    {"from list", Kind::FromList, {{"news@*", ""}}, "news@host", nullptr, 1},
    {"from list, no match", Kind::FromList, {{"news@*", ""}}, "other@host", nullptr, 0},
    {"list with null address", Kind::ToList, {{"*", ""}}, nullptr, nullptr, 1},
};

// Builds the tables a row needs in cfg and puts cfg back afterwards.
class Tables {
public:
    // Kill rows get a linked list built through a pointer to the last next field, so the entries
    // keep row order.
    explicit Tables(const Row& row) {
        if (row.kind == Kind::Kill || row.kind == Kind::KillArtikel) {
            KillEntry** tail = &area_.kills;
            for (const auto& [address, subject] : row.entries) {
                *tail = new KillEntry;
                (*tail)->address = address;
                (*tail)->subject = subject;
                tail = &(*tail)->next;
            }
        }
        // Every row also gets filter entries, though only the filter and list kinds use them; a
        // null subject becomes empty.
        for (const auto& [address, subject] : row.entries) {
            filters_.push_back(std::make_unique<QVFilterArea>());
            filters_.back()->address = address;
            filters_.back()->subject = subject ? subject : "";
            table_.push_back(filters_.back().get());
        }
        // A one-slot area table, so testKillArtikel can reach area_ by index 0.
        areas_[0] = &area_;
        // A row with no entries installs a null table with count 0, which the "empty table" case
        // needs.
        QVFilterArea** t = table_.empty() ? nullptr : table_.data();
        const int n = static_cast<int>(table_.size());
        switch (row.kind) {
        case Kind::KillArtikel:
            cfg.areaTable = areas_;
            cfg.areaCount = 1;
            break;
        case Kind::Filter:
            cfg.filterAreaTable = t;
            cfg.filterAreaCount = n;
            break;
        case Kind::SenderList:
            cfg.senderLists = t;
            cfg.senderListCount = n;
            break;
        case Kind::ToList:
            cfg.toLists = t;
            cfg.toListCount = n;
            break;
        case Kind::FromList:
            cfg.fromLists = t;
            cfg.fromListCount = n;
            break;
        default:
            break;
        }
    }
    // cfg only borrows these tables, so they are cleared, not freed. Otherwise later rows and
    // tests would see pointers into a destroyed object.
    ~Tables() {
        cfg.areaTable = nullptr;
        cfg.areaCount = 0;
        cfg.filterAreaTable = cfg.senderLists = cfg.toLists = cfg.fromLists = nullptr;
        cfg.filterAreaCount = cfg.senderListCount = cfg.toListCount = cfg.fromListCount = 0;
    }
    const QVArea* area() const { return &area_; }

private:
    QVArea area_;
    QVArea* areas_[1] = {};
    // Owns the entries; table_ holds the raw pointers that cfg is given.
    std::vector<std::unique_ptr<QVFilterArea>> filters_;
    std::vector<QVFilterArea*> table_;
};

TEST(Patterns, TableOfCases) {
    for (const Row& row : kRows) {
        Tables tables(row);
        // -1 is no valid result, so a kind the switch misses fails the comparison.
        int got = -1;
        switch (row.kind) {
        case Kind::Match:
            // wildcardMatch returns 0 on a match; any other value counts as 1.
            got = wildcardMatch(row.entries.at(0).first, row.address) == 0 ? 0 : 1;
            break;
        case Kind::Kill:
            got = testKill(row.address, row.subject, tables.area());
            break;
        case Kind::KillArtikel:
            got = testKillArtikel(row.address, row.subject, 0);
            break;
        case Kind::Filter:
            got = testFilterArea(row.address, row.subject);
            break;
        case Kind::SenderList:
            got = testMLArea(row.address);
            break;
        case Kind::ToList:
            got = testMLTArea(row.address);
            break;
        case Kind::FromList:
            got = testMLFArea(row.address);
            break;
        }
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

TEST(Patterns, BadIndexesAndMissingTables) {
    // No Tables object is alive here, so cfg holds no tables and every lookup reports no hit; an
    // index of -1 is out of range as well. wildcardMatch(nullptr, nullptr) gives 0, a match, as
    // the empty pattern does on a null text.
    EXPECT_EQ(testKillArtikel("a", "b", 0), 0);
    EXPECT_EQ(testKillArtikel("a", "b", -1), 0);
    EXPECT_EQ(testKill("a", "b", nullptr), 0);
    EXPECT_EQ(testFilterArea("a", "b"), 0);
    EXPECT_EQ(testMLArea("a"), 0);
    EXPECT_EQ(wildcardMatch(nullptr, nullptr), 0);
}

// matchCharSet reads a set starting at "[" and returns 0 when the character is in it. A reversed
// range such as "c-a" holds nothing, "[]" is empty and "[!]" takes everything. An unclosed set
// still tests the items it has, while a lone "[", an empty string and null give 1.
TEST(Patterns, MatchCharSet) {
    struct R {
        const char* set;
        char c;
        int expected;
    } rows[] = {
        {"[abc]", 'b', 0}, {"[abc]", 'd', 1}, {"[a-c]", 'c', 0}, {"[!a-c]", 'c', 1}, {"[^a-c]", 'z', 0},
        {"[\\]]", ']', 0}, {"[\\\\]", '\\', 0}, {"[c-a]", 'b', 1}, {"[]", 'a', 1}, {"[!]", 'a', 0},
        {"[a", 'a', 0},    {"[", 'a', 1},      {"[\\", '\\', 0}, {"", 'a', 1},
    };
    for (const R& r : rows) EXPECT_EQ(matchCharSet(r.set, r.c), r.expected) << r.set << " " << r.c;
    EXPECT_EQ(matchCharSet(nullptr, 'a'), 1);
}

}  // namespace
