// The news of one area fetched from a small news server: every list method,
// the stored articles, the high-water mark and the fetch state afterwards,
// the articles that must not be lost.
#include "TCPIPDll/nntpfetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/nntpsocket.h"
#include "TCPIPDll/socket.h"
#include "TCPIPDll/tests/fakenntp.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "engine/tests/areas_fixture.h"

namespace {

int fakePort = 0;
int lookup(const char*) { return fakePort; }

// Bodies of the stored messages, without the tear and Origin lines.
std::vector<std::string> bodies(const std::string& path) {
    std::vector<std::string> out;
    for (const StoredMsg& m : readArea(path)) {
        std::string t = m.text;
        if (const std::size_t tear = t.rfind("\r--- "); tear != std::string::npos) t.resize(tear);
        out.push_back(t);
    }
    return out;
}

class NewsFetchTest : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        fakePort = server_.port();
        setServiceLookup(lookup);
        keepNntpServer(5000);
        keepNoFiles();
        keep(cfg.maxThreads) = 1;
        keep(cfg.NNTPuser) = "u";
        keep(cfg.NNTPpass) = "p";
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        ImportFixture::TearDown();
    }
    QVArea& area(int i) { return *cfg.areaTable[i]; }
    // The commands of one connection that name articles.
    static std::vector<std::string> only(const std::vector<std::string>& c, const std::string& verb) {
        std::vector<std::string> v;
        for (const auto& l : c)
            if (l.rfind(verb, 0) == 0) v.push_back(l);
        return v;
    }

    FakeNntp server_;
};

TEST_F(NewsFetchTest, FirstRunByNumberThenNewnewsFetchesOnlyWhatIsNew) {
    const std::time_t t0 = 1700000000;
    server_.serverTime = t0;
    for (int i = 0; i < 3; ++i) server_.addPlain("de.test", "S" + std::to_string(i), 2, "Mon, 5 Jun 2023 12:00:00 +0000", t0 - 100);
    const int a = addNewsArea("de.test");
    EXPECT_EQ(importNNTPNewsAreas(), 3);
    EXPECT_EQ(subjects("areas/de.test"), "S0;S1;S2;");
    EXPECT_EQ(bodies("areas/de.test")[1], "S1 line 0\rS1 line 1\r");
    EXPECT_EQ(area(a).lastNum, 3u);
    EXPECT_EQ(area(a).typeOfImport, 1);
    EXPECT_EQ(area(a).lastDate, t0);

    server_.addPlain("de.test", "S3", 1, "Mon, 5 Jun 2023 12:00:00 +0000", t0 + 60);
    server_.serverTime = t0 + 120;
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(subjects("areas/de.test"), "S0;S1;S2;S3;");
    EXPECT_EQ(area(a).lastDate, t0 + 120);
    // The time in UTC, said to be so: the server reads it in its own zone otherwise.
    const auto c = server_.commands().back();
    EXPECT_EQ(only(c, "NEWNEWS"), std::vector<std::string>{"NEWNEWS de.test 20231114 221320 GMT"});
    EXPECT_EQ(cfg.errorFlags, 0u);
}

TEST_F(NewsFetchTest, ArticlesWithoutLinesWithAnEmptyBodyOrADotLineAreStored) {
    server_.add("g", {"From: a@b.c", "Subject: no lines"}, {"text"});
    server_.add("g", {"From: a@b.c", "Subject: empty", "Lines: 0"}, {});
    server_.add("g", {"From: a@b.c", "Subject: dots", "Lines: 2"}, {".", "..x"});
    const int a = addNewsArea("g");
    EXPECT_EQ(importNNTPNewsAreas(), 3);
    EXPECT_EQ(subjects("areas/g"), "no lines;empty;dots;");
    const auto b = bodies("areas/g");
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], "text\r");
    EXPECT_EQ(b[1], "");
    EXPECT_EQ(b[2], ".\r..x\r");
    EXPECT_EQ(area(a).lastNum, 3u);
}

// A body far larger than the first buffer, with a line longer than a read.
TEST_F(NewsFetchTest, LargeBodiesAndLongLinesArriveWhole) {
    std::vector<std::string> body(3000, std::string(70, 'x'));
    body[1500] = std::string(10000, 'y');
    server_.add("big", {"From: a@b.c", "Subject: big"}, body);
    addNewsArea("big");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    std::string want;
    for (const auto& l : body) want += l + "\r";
    ASSERT_EQ(bodies("areas/big").size(), 1u);
    EXPECT_EQ(bodies("areas/big")[0], want);
}

// A NUL byte costs only itself: the rest of its line is kept.
TEST_F(NewsFetchTest, ANulByteIsDroppedAndTheRestOfItsLineKept) {
    server_.add("nul", {"From: a@b.c", "Subject: nul"}, {std::string("before\0after", 12), "next"});
    addNewsArea("nul");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(bodies("areas/nul"), std::vector<std::string>{"beforeafter\rnext\r"});
}

// An article past the bound on one reply is never taken into memory.
TEST_F(NewsFetchTest, AnArticleOverTheReplyBoundIsNotStored) {
    setReplySizeLimit(5000);
    server_.add("huge", {"From: a@b.c", "Subject: endless"}, {std::string(20000, 'x')});
    addNewsArea("huge");
    EXPECT_EQ(importNNTPNewsAreas(), 0);
    setReplySizeLimit(0);
    EXPECT_TRUE(readArea("areas/huge").empty());
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    EXPECT_NE(log().find(formatText(txt::socketReplyTooLong, std::string("127.0.0.1"), 5000u)), std::string::npos)
        << log();
}

// A stop or a broken connection at the k-th article: the next run stores the
// rest of the area and nothing twice.
TEST_F(NewsFetchTest, CutShortByNumberThenTheRestAndNothingTwice) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "connection lost");
        const std::string g = stop ? "stop.group" : "lost.group";
        for (int i = 1; i <= 6; ++i) server_.addPlain(g, "A" + std::to_string(i));
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? 0 : 4;
        bool once = true;
        server_.onArticleCommand = [&](const std::string&, const std::string& cmd) {
            if (once && cmd == "BODY 4") {
                once = false;
                if (stop) cfg.abbruch = 1;
                return stop;
            }
            return true;
        };
        importNNTPNewsAreas();
        EXPECT_LT(readArea("areas/" + g).size(), 6u);
        EXPECT_EQ(area(a).typeOfImport, 0);  // still by number
        EXPECT_EQ(area(a).lastDate, 0);
        cfg.abbruch = 0;
        cfg.errorFlags = 0;
        EXPECT_GT(importNNTPNewsAreas(), 0);
        EXPECT_EQ(subjects("areas/" + g), "A1;A2;A3;A4;A5;A6;");
        EXPECT_EQ(area(a).typeOfImport, 1);
    }
}

// NEWNEWS cut short keeps the date it listed from: the articles it did not
// reach come in the next run (those it stored may come again).
TEST_F(NewsFetchTest, NewnewsCutShortKeepsItsDate) {
    const std::time_t t0 = 1700000000;
    server_.serverTime = t0 + 1000;
    for (int i = 1; i <= 5; ++i) server_.addPlain("n", "N" + std::to_string(i), 1, "Mon, 5 Jun 2023 12:00:00 +0000", t0 + i);
    const int a = addNewsArea("n");
    area(a).typeOfImport = 1;
    area(a).lastDate = t0;
    server_.numberZeroById = true;
    bool once = true;
    server_.onArticleCommand = [&](const std::string&, const std::string& cmd) {
        if (once && cmd == "BODY <n.3@test>") return once = false;
        return true;
    };
    importNNTPNewsAreas();
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    EXPECT_EQ(area(a).typeOfImport, 1);
    EXPECT_EQ(area(a).lastDate, t0);
    importNNTPNewsAreas();
    const std::string s = subjects("areas/n");
    for (int i = 1; i <= 5; ++i) EXPECT_NE(s.find("N" + std::to_string(i) + ";"), std::string::npos) << s;
    EXPECT_EQ(area(a).lastDate, t0 + 1000);
}

TEST_F(NewsFetchTest, OnlyLastProbesWithStat) {
    struct Case {
        int onlyLast;
        std::vector<std::string> stats;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {3, {"STAT 100", "STAT 99", "STAT 98"}, "L98;L99;L100;"},
        {5, {"STAT 100", "STAT 99", "STAT 98"}, "L98;L99;L100;"},
        // 99 is gone: probing goes on below it.
        {2, {"STAT 100", "STAT 99", "STAT 98"}, "L98;L100;"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(k);
        FakeNntp s;
        fakePort = s.port();
        s.firstNumber = 98;
        const std::string g = "last" + std::to_string(k);
        for (int i = 98; i <= 100; ++i) s.addPlain(g, "L" + std::to_string(i));
        if (k == 2) s.remove(g, 99);
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? 1 : 4;
        area(a).onlyLast = c.onlyLast;
        importNNTPNewsAreas();
        EXPECT_EQ(only(s.commands()[0], "STAT"), c.stats);
        EXPECT_EQ(subjects("areas/" + g), c.stored);
        EXPECT_EQ(area(a).onlyLast, 0);
        EXPECT_EQ(area(a).typeOfImport, 1);
    }
}

// Kind 5 lists the articles not older than lastDate by their Date, zone
// included, and fetches them oldest first.
TEST_F(NewsFetchTest, BackwardScanByDate) {
    const std::time_t last = 1700000000;  // 2023-11-14 22:13:20 UTC
    server_.addPlain("d", "old", 1, "Tue, 14 Nov 2023 22:13:00 +0000");
    server_.addPlain("d", "east", 1, "Wed, 15 Nov 2023 00:13:30 +0200");  // 22:13:30 UTC
    server_.addPlain("d", "west", 1, "Tue, 14 Nov 2023 17:14:00 -0500");  // 22:14:00 UTC
    server_.addPlain("d2", "older", 1, "Tue, 14 Nov 2023 23:13:00 +0200");  // 21:13 UTC
    const int a = addNewsArea("d");
    const int b = addNewsArea("d2");
    for (int i : {a, b}) {
        area(i).typeOfImport = 5;
        area(i).lastDate = last;
    }
    EXPECT_EQ(importNNTPNewsAreas(), 2);
    EXPECT_EQ(subjects("areas/d"), "east;west;");
    EXPECT_EQ(area(a).typeOfImport, 2);
    EXPECT_EQ(area(a).lastNum, 3u);
    EXPECT_EQ(area(b).typeOfImport, 3);
    EXPECT_EQ(subjects("areas/d2"), "");
}

// An article whose Date cannot be read counts as new: it is fetched with a
// line naming it, and nothing twice in the run after.
TEST_F(NewsFetchTest, ArticlesWithoutAReadableDateAreFetchedAsNew) {
    const std::time_t last = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::string newer = "Wed, 15 Nov 2023 10:00:00 +0000";
    server_.addPlain("u", "1", 1, newer);
    server_.add("u", {"From: a@b.c", "Subject: 2"}, {"x"});
    server_.addPlain("u", "3", 1, newer);
    server_.addPlain("u", "4", 1, "2026-12-14T10:00:00Z");
    server_.addPlain("u", "5", 1, newer);
    server_.addPlain("u", "6", 1, newer);
    const int a = addNewsArea("u");
    area(a).typeOfImport = 5;
    area(a).lastDate = last;
    EXPECT_EQ(importNNTPNewsAreas(), 6);
    EXPECT_TRUE(logged(formatText(txt::articleUndated, "u", "2")));
    EXPECT_TRUE(logged(formatText(txt::articleUndated, "u", "4")));
    EXPECT_FALSE(logged(formatText(txt::articleUndated, "u", "3")));
    server_.addPlain("u", "7", 1, newer);
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(subjects("areas/u"), "1;2;3;4;5;6;7;");
    EXPECT_EQ(area(a).lastNum, 7u);
    EXPECT_EQ(cfg.errorFlags, 0u);
}

// The scan reads Date as RFC 5322 has it: unfolded, with or without a blank
// after the colon, the first field of that name. An old one ends the scan,
// a new one is listed, neither counts as undated.
TEST_F(NewsFetchTest, DateScanReadsAFoldedDate) {
    const std::time_t last = 1700000000;  // 2023-11-14 22:13:20 UTC
    const struct {
        std::vector<std::string> date;
        bool isNew;
    } cases[] = {
        {{"Date:", " Tue, 14 Nov 2023 22:00:00 +0000"}, false},
        {{"Date:Tue, 14 Nov 2023 22:00:00 +0000"}, false},
        {{"date: Tue, 14 Nov", "\t2023 22:00:00 +0000"}, false},
        {{"Date: Tue, 14 Nov 2023 22:00:00 +0000", "Date: Wed, 15 Nov 2023 10:00:00 +0000"}, false},
        {{"Date:", "  Wed, 15 Nov 2023 10:00:00 +0000"}, true},
        {{"X-Other: a", " Date: Tue, 14 Nov 2023 22:00:00 +0000", "Date: Wed, 15 Nov 2023 10:00:00 +0000"}, true},
    };
    std::vector<int> areas;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string group = "f" + std::to_string(i);
        server_.addPlain(group, "old", 1, "Tue, 14 Nov 2023 21:00:00 +0000");
        std::vector<std::string> header{"From: a@b.c", "Subject: case"};
        header.insert(header.end(), cases[i].date.begin(), cases[i].date.end());
        server_.add(group, header, {"x"});
        areas.push_back(addNewsArea(group));
        area(areas.back()).typeOfImport = 5;
        area(areas.back()).lastDate = last;
    }
    importNNTPNewsAreas();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string group = "f" + std::to_string(i);
        EXPECT_EQ(subjects("areas/" + group), cases[i].isNew ? "case;" : "");
        EXPECT_FALSE(logged(formatText(txt::articleUndated, group, "2")));
    }
    EXPECT_EQ(cfg.errorFlags, 0u);
}

TEST_F(NewsFetchTest, KilledOwnAndMissingArticles) {
    server_.add("k", {"From: spam@junk.example", "Subject: buy"}, {"x"});
    server_.add("k", {"From: Fred Tester <fred@example.org>", "Subject: mine"}, {"x"});
    server_.add("k", {"From: a@b.c", "Subject: gone"}, {"x"});
    server_.add("k", {"From: a@b.c", "Subject: kept"}, {"x"});
    server_.add("k", {"From: spam@junk.example", "Subject: buy again"}, {"x"});
    server_.remove("k", 3);
    const int a = addNewsArea("k");
    addKill(area(a), "spam@junk.example", "*");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(subjects("areas/k"), "kept;");
    // The killed article at the end still moves the mark: a new article 6 comes next.
    EXPECT_EQ(area(a).lastNum, 5u);
    EXPECT_EQ(cfg.errorFlags, 0u);
    EXPECT_TRUE(logged(formatText(txt::articleKilled, "k")));
    EXPECT_TRUE(logged(formatText(txt::articleSkipped, "k", 2ul)));
    EXPECT_EQ(log().find("423"), std::string::npos);
    area(a).deleteKills();
}

TEST_F(NewsFetchTest, KeepFilesFetchesTheSameAgainWhileTheKindMoves) {
    keep(cfg.keepFiles) = 1;
    server_.addPlain("kf", "zero");
    server_.addPlain("kf", "one");
    const int a = addNewsArea("kf");
    area(a).typeOfImport = 2;
    area(a).lastNum = 1;
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(subjects("areas/kf"), "one;one;");
    EXPECT_EQ(area(a).lastNum, 1u);
    EXPECT_NE(area(a).lastDate, 0);
}

// A server that wants a login answers GROUP with 480 first.
TEST_F(NewsFetchTest, AuthenticationForEveryCommand) {
    server_.requireAuth = true;
    server_.addPlain("auth", "hello");
    addNewsArea("auth");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(cfg.errorFlags, 0u);

    keep(cfg.NNTPpass) = "wrong";
    server_.addPlain("auth", "second");
    EXPECT_EQ(importNNTPNewsAreas(), 0);
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    EXPECT_TRUE(logged(formatText(txt::nntpAuthFailed, "127.0.0.1")));
}

TEST_F(NewsFetchTest, RefusalsOfGroupAndBody) {
    server_.addPlain("b", "fine");
    addNewsArea("missing.group");
    const int b = addNewsArea("b");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    EXPECT_TRUE(logged("missing.group: 411 no such group"));
    EXPECT_EQ(area(0).typeOfImport, 0);  // nothing moves after a failed list
    EXPECT_EQ(area(0).lastDate, 0);
    EXPECT_EQ(area(b).typeOfImport, 1);
}

// A refusal other than "no such article" ends the area before that article:
// the mark stays before it, the area does not count as fetched, and the next
// run starts there.
TEST_F(NewsFetchTest, RefusedArticleHoldsItsAreaUpUntilTheServerGivesIt) {
    struct Case {
        const char* refused;
        int kind;  // 0 by number, 5 the scan by date
        int kindAfter;
    };
    const Case cases[] = {{"HEAD 3", 0, 0}, {"BODY 3", 0, 0}, {"HEAD 3", 5, 2}};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.refused) + ", kind " + std::to_string(c.kind));
        FakeNntp s;
        fakePort = s.port();
        const std::string g = "held" + std::to_string(k);
        for (int i = 1; i <= 5; ++i) s.addPlain(g, "R" + std::to_string(i));
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? c.kind : 4;
        const std::time_t before = c.kind == 5 ? 1600000000 : 0;  // older than every article
        area(a).lastDate = before;
        s.refusals[c.refused] = "436 try again later";
        cfg.errorFlags = 0;
        importNNTPNewsAreas();
        EXPECT_EQ(subjects("areas/" + g), "R1;R2;");
        EXPECT_EQ(area(a).lastNum, 2u);
        EXPECT_EQ(area(a).typeOfImport, c.kindAfter);
        EXPECT_EQ(area(a).lastDate, before);
        EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsImport));
        EXPECT_TRUE(logged(g + ": 436 try again later"));

        s.refusals.clear();
        cfg.errorFlags = 0;
        EXPECT_EQ(importNNTPNewsAreas(), 3);
        EXPECT_EQ(subjects("areas/" + g), "R1;R2;R3;R4;R5;");
        EXPECT_EQ(area(a).lastNum, 5u);
        EXPECT_EQ(cfg.errorFlags, 0u);
    }
}

// An article refused in every run holds its area up for two runs and is
// passed over in the third with an error line naming it; the area then
// counts as fetched (NEWNEWS too, which would else list it for ever).
TEST_F(NewsFetchTest, ArticleRefusedInEveryRunIsPassedOverInTheThird) {
    struct Case {
        int kind;
        const char* refused;
        const char* designator;
        std::vector<std::string> stored;  // after each run
    };
    const std::vector<Case> cases = {
        {0, "HEAD 2", "2", {"P1;", "P1;", "P1;P3;P4;"}},
        {1, "BODY <news.2@test>", "<news.2@test>", {"P1;", "P1;P1;", "P1;P1;P1;P3;P4;"}},
    };
    const std::time_t t0 = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        FakeNntp s;
        fakePort = s.port();
        s.numberZeroById = true;
        s.serverTime = t0 + 1000;
        const std::string g = c.kind == 0 ? "number" : "news";
        for (int i = 1; i <= 4; ++i) s.addPlain(g, "P" + std::to_string(i), 1, "Mon, 5 Jun 2023 12:00:00 +0000", t0 + i);
        s.refusals[c.refused] = "403 cannot read the spool";
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? c.kind : 4;
        area(a).lastDate = c.kind == 0 ? 0 : t0;
        const std::string passed = formatText(txt::articlePassedOver, g, c.designator, 3);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run + 1);
            cfg.errorFlags = 0;
            importNNTPNewsAreas();
            EXPECT_EQ(subjects("areas/" + g), c.stored[static_cast<std::size_t>(run)]);
            EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsImport));
            EXPECT_EQ(logged(passed), run == 2);
            EXPECT_EQ(area(a).lastDate, run < 2 ? (c.kind == 0 ? 0 : t0) : t0 + 1000);
        }
        EXPECT_EQ(area(a).typeOfImport, 1);
        // Past it: nothing new, no error, nothing held any more.
        s.serverTime = t0 + 2000;
        cfg.errorFlags = 0;
        EXPECT_EQ(importNNTPNewsAreas(), 0);
        EXPECT_EQ(cfg.errorFlags, 0u);
        if (c.kind == 0) EXPECT_EQ(area(a).lastNum, 4u);
    }
}

// Articles at 1, 1000000000 and 2000000000: each list method asks the server
// which numbers exist (LISTGROUP, else XOVER) instead of walking the range;
// a server that knows neither gets the walk. The server closes a connection
// that sends more than 100 article commands.
TEST_F(NewsFetchTest, SparseRangesCostWhatExistsNotTheirWidth) {
    struct Case {
        const char* name;
        bool listgroup, xover;
        std::uint64_t step;
        int kind, onlyLast;
        const char* stored;
        std::size_t maxArticleCommands;
    };
    const Case cases[] = {
        {"by number", true, true, 1000000000, 2, 0, "S0;S1;S2;", 6},
        {"by number, XOVER", false, true, 1000000000, 2, 0, "S0;S1;S2;", 6},
        {"by number, walked", false, false, 20, 2, 0, "S0;S1;S2;", 80},
        {"by date", true, true, 1000000000, 5, 0, "S1;S2;", 7},
        {"by date, XOVER", false, true, 1000000000, 5, 0, "S1;S2;", 7},
        {"by date, walked", false, false, 20, 5, 0, "S1;S2;", 44},
        {"last 2", true, true, 1000000000, 1, 2, "S1;S2;", 4},
        {"last 2, XOVER", false, true, 1000000000, 1, 2, "S1;S2;", 4},
        {"last 2, walked", false, false, 20, 1, 2, "S1;S2;", 63},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        FakeNntp s;
        fakePort = s.port();
        s.knowsListgroup = c.listgroup;
        s.knowsXover = c.xover;
        s.articleCommandLimit = 100;
        const std::string g = "sparse" + std::to_string(k);
        const char* dates[] = {"Mon, 5 Jun 2023 12:00:00 +0000", "Tue, 14 Nov 2023 22:14:00 +0000",
                               "Tue, 14 Nov 2023 22:15:00 +0000"};
        for (int i = 0; i < 3; ++i) {
            s.nextNumber = 1 + static_cast<std::uint64_t>(i) * c.step - (i ? 1 : 0);
            s.addPlain(g, "S" + std::to_string(i), 1, dates[i]);
        }
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? c.kind : 4;
        area(a).lastDate = c.kind == 5 ? 1700000000 : 0;
        area(a).onlyLast = c.onlyLast;
        cfg.errorFlags = 0;
        importNNTPNewsAreas();
        EXPECT_EQ(subjects("areas/" + g), c.stored);
        EXPECT_EQ(cfg.errorFlags, 0u);
        std::size_t articleCommands = 0;
        for (const char* verb : {"HEAD", "BODY", "STAT"}) articleCommands += only(s.commands()[0], verb).size();
        EXPECT_EQ(articleCommands, c.maxArticleCommands);
        EXPECT_EQ(area(a).lastNum, 2 * c.step);
    }
}

// Numbers above what the stored mark holds end the area with its error bit;
// they never wrap, which would fetch the group again in every run.
TEST_F(NewsFetchTest, ArticleNumbersBeyondTheMarkEndTheArea) {
    server_.nextNumber = 4294967295u;
    server_.addPlain("big.numbers", "fits");
    server_.addPlain("big.numbers", "too large");
    const int a = addNewsArea("big.numbers");
    area(a).typeOfImport = 2;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run + 1);
        cfg.errorFlags = 0;
        importNNTPNewsAreas();
        EXPECT_EQ(subjects("areas/big.numbers"), "fits;");
        EXPECT_EQ(area(a).lastNum, 4294967295u);
        EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsImport));
        EXPECT_TRUE(logged(formatText(txt::articleNumberTooLarge, "big.numbers", "4294967296")));
    }
}

// GROUP's numbers are the server's word: a reply without a count, a first
// and a last number (one negative, a word, one missing) is an error of the
// area, whose kind and date stay, instead of a group with nothing new.
TEST_F(NewsFetchTest, GroupRepliesWithoutTheirNumbersAreErrors) {
    server_.addPlain("g", "S1");
    const int a = addNewsArea("g");
    for (const char* reply : {"211 -5 1 10 g", "211 many 1 10 g", "211 3 1"}) {
        SCOPED_TRACE(reply);
        server_.refusals["GROUP g"] = reply;
        cfg.errorFlags = 0;
        EXPECT_EQ(importNNTPNewsAreas(), 0);
        EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsImport));
        EXPECT_TRUE(logged(formatText(txt::nntpGroupNumbersUnreadable, "g", reply))) << log();
        EXPECT_EQ(area(a).typeOfImport, 0);
        EXPECT_EQ(area(a).lastDate, 0);
        server_.settle();
    }
    server_.refusals.clear();
    cfg.errorFlags = 0;
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(cfg.errorFlags, 0u);
}

// Asked for by number, an article's reply names that number. One that names
// another answers another command: the area ends before it, the connection
// is dropped, the mark stays at the last article stored (a lie could else
// move it past articles never fetched) and the next run goes on from there.
TEST_F(NewsFetchTest, AnArticleReplyNamingAnotherNumberEndsTheArea) {
    const struct {
        const char* command;
        const char* reply;
        const char* named;
    } cases[] = {
        {"HEAD 2", "221 3000000000 <lie@test>\r\nFrom: x@y.z\r\nSubject: lie\r\nLines: 1\r\n.", "3000000000"},
        {"BODY 2", "222 3 <lie@test>\r\nnot the body of 2\r\n.", "3"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.command);
        FakeNntp s;
        fakePort = s.port();
        const std::string g = "step" + std::to_string(k);
        for (int i = 1; i <= 3; ++i) s.addPlain(g, "S" + std::to_string(i));
        const int a = addNewsArea(g);
        for (int i = 0; i < cfg.areaCount; ++i) area(i).typeOfImport = i == a ? 2 : 4;
        s.refusals[c.command] = c.reply;
        cfg.errorFlags = 0;
        importNNTPNewsAreas();
        EXPECT_EQ(subjects("areas/" + g), "S1;");
        EXPECT_EQ(area(a).lastNum, 1u);
        EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsImport));
        EXPECT_TRUE(logged(formatText(txt::nntpArticleOutOfStep, g, c.command, c.named))) << log();
        s.settle();
        s.refusals.clear();
        cfg.errorFlags = 0;
        EXPECT_EQ(importNNTPNewsAreas(), 2);
        EXPECT_EQ(subjects("areas/" + g), "S1;S2;S3;");
        EXPECT_EQ(area(a).lastNum, 3u);
        EXPECT_EQ(cfg.errorFlags, 0u);
    }
}

TEST(NewsDate, ArticleDatesWithTheirZones) {
    const struct {
        const char* text;
        std::time_t t;
    } cases[] = {
        {"Tue, 14 Nov 2023 22:13:20 +0000", 1700000000},
        {" 14 Nov 2023 22:13:20 GMT", 1700000000},
        {"Wed, 15 Nov 2023 00:13:20 +0200", 1700000000},
        {"Tue, 14 Nov 2023 17:13:20 EST", 1700000000},
        {"Tue, 14 Nov 23 12:43:20 -0930", 1700000000},
        {"Tue, 14 Nov 2023 22:13 +0000", 1700000000 - 20},
        {"yesterday", 0},
        {"Tue, 14 Foo 2023 22:13:20 +0000", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseArticleDate(c.text), c.t) << c.text;
    EXPECT_EQ(newnewsTime(1700000000), "20231114 221320 GMT");
}

// What the next run needs to reach every article the list named.
TEST(NewsFetchState, KindsAfterCompleteAndCutShortAreas) {
    const std::time_t t = 1000, old = 500;
    struct Case {
        int kind;
        ListMethod method;
        int stored;
        bool complete;
        int kindAfter;
        std::time_t dateAfter;
    };
    const Case cases[] = {
        {0, ListMethod::byNumber, 2, true, 1, t},   {0, ListMethod::byNumber, 2, false, 0, old},
        {1, ListMethod::newnews, 0, true, 1, t},    {1, ListMethod::newnews, 2, false, 1, old},
        {2, ListMethod::byNumber, 0, true, 2, t},   {3, ListMethod::newnews, 1, true, 2, t},
        {3, ListMethod::newnews, 0, true, 3, t},    {3, ListMethod::newnews, 1, false, 3, old},
        {3, ListMethod::byNumber, 1, false, 2, old}, {5, ListMethod::byDate, 0, true, 3, t},
        {5, ListMethod::byDate, 2, true, 2, t},     {5, ListMethod::byDate, 2, false, 2, old},
        {5, ListMethod::byDate, 0, false, 5, old},
    };
    for (const Case& c : cases) {
        QVArea a;
        a.typeOfImport = static_cast<std::uint8_t>(c.kind);
        a.lastDate = old;
        setAreaFetchState(a, {c.method, c.stored, !c.complete, c.complete, t});
        EXPECT_EQ(a.typeOfImport, c.kindAfter) << c.kind << " " << c.stored << " " << c.complete;
        EXPECT_EQ(a.lastDate, c.dateAfter) << c.kind << " " << c.stored << " " << c.complete;
    }
    QVArea a;
    a.onlyLast = 3;
    setAreaFetchState(a, {ListMethod::lastN, 1, true, false, t});
    EXPECT_EQ(a.onlyLast, 3);
    setAreaFetchState(a, {ListMethod::lastN, 3, false, true, t});
    EXPECT_EQ(a.onlyLast, 0);
    EXPECT_EQ(a.lastDate, t);
}

}  // namespace
