// News time and article-number files: written, read back and parsed in a
// fixed time zone with daylight saving (Central European rules), so that
// both seasons are covered whatever the date of the test run.
#include "engine/newsfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/config.h"

namespace fs = std::filesystem;

namespace {

class NewsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
        dir_ = fs::temp_directory_path() / ("qv_newsfiles_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        cfg.newstime = 0;
        cfg.settingsChanged = 0;
    }
    void TearDown() override {
        freeTable(cfg.areaTable, cfg.areaCount);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void setAreas(const std::vector<std::pair<std::string, unsigned>>& areas) {
        freeTable(cfg.areaTable, cfg.areaCount);
        cfg.areaTable = new QVArea*[areas.size() + 1];
        for (const auto& [name, num] : areas) {
            auto* a = new QVArea;
            a->name = name;
            a->lastNum = num;
            cfg.areaTable[cfg.areaCount++] = a;
        }
    }

    std::string file(const std::string& name, const std::string& content) const {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

// 2001-12-31 23:59:59 CET = 22:59:59 UTC.
constexpr std::time_t endOf2001 = 1009839599;
// 2010-07-01 12:00:00 CEST = 10:00:00 UTC.
constexpr std::time_t summer2010 = 1277978400;

}  // namespace

// The newstime file is parsed as local time, so "20011231235959" in CET gives endOf2001. Only the
// first line counts. The same time becomes every area's lastDate, and settingsChanged goes to 1.
TEST_F(NewsFiles, TimeLineSetsNewsTimeAndEveryAreaDate) {
    setAreas({{"alt.a", 0}, {"alt.b", 0}});
    ASSERT_EQ(readNewsTime(file("newstime", "20011231235959\nignored\n")), 0);
    EXPECT_EQ(cfg.newstime, endOf2001);
    EXPECT_EQ(cfg.areaTable[0]->lastDate, endOf2001);
    EXPECT_EQ(cfg.areaTable[1]->lastDate, endOf2001);
    EXPECT_EQ(cfg.settingsChanged, 1);
}

// One winter and one summer time each survive a write and a read, so a one-hour daylight-saving
// shift in either direction would fail here.
TEST_F(NewsFiles, TimeRoundTripInBothSeasons) {
    for (std::time_t t : {endOf2001, summer2010}) {
        cfg.newstime = t;
        std::string p = (dir_ / "newstime").string();
        ASSERT_EQ(writeNewsTime(p), 0);
        cfg.newstime = 0;
        ASSERT_EQ(readNewsTime(p), 0);
        EXPECT_EQ(cfg.newstime, t);
    }
    // The written form is YYYYMMDDhhmmss in local time plus a newline: summer2010 is 10:00 UTC, so
    // the file reads 12:00 (CEST).
    cfg.newstime = summer2010;
    ASSERT_EQ(writeNewsTime((dir_ / "n").string()), 0);
    EXPECT_EQ(contentOf((dir_ / "n").string()), "20100701120000\n");
}

// The preset values 7 and 5 make any overwrite visible. A file that cannot be parsed returns 2 and
// a missing one returns 1, and in both cases newstime, lastDate and settingsChanged stay as they
// were.
TEST_F(NewsFiles, BadTimeFilesChangeNothing) {
    setAreas({{"alt.a", 0}});
    cfg.areaTable[0]->lastDate = 7;
    cfg.newstime = 5;
    struct Case { const char* name; const char* content; int result; };
    const Case cases[] = {
        {"only-year", "2001\n", 2},
        {"five-numbers", "200112312359\n", 2},
        {"empty", "", 2},
        {"words", "newstime\n", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readNewsTime(file(c.name, c.content)), c.result) << c.name;
    }
    EXPECT_EQ(readNewsTime((dir_ / "missing").string()), 1);
    EXPECT_EQ(cfg.newstime, 5);
    EXPECT_EQ(cfg.areaTable[0]->lastDate, 7);
    EXPECT_EQ(cfg.settingsChanged, 0);
}

// A newstime of 0 returns 1 before any file is created. A path whose folder does not exist returns
// 2. /dev/full opens but rejects the write, which returns 3.
TEST_F(NewsFiles, WriteTimeFailures) {
    std::string p = (dir_ / "newstime").string();
    EXPECT_EQ(writeNewsTime(p), 1);   // no time yet
    EXPECT_FALSE(fs::exists(p));
    cfg.newstime = endOf2001;
    EXPECT_EQ(writeNewsTime((dir_ / "no" / "such" / "dir").string()), 2);
    EXPECT_EQ(writeNewsTime("/dev/full"), 3);
}

// An empty table gives an empty file. Each area is one "name: number" line in table order, and the
// largest unsigned 32-bit number is written as it is. An open failure returns 1 and a write
// failure returns 2.
TEST_F(NewsFiles, ArticleNumbersWrittenInTableOrder) {
    std::string p = (dir_ / "Quorvane.nrc").string();
    setAreas({});
    ASSERT_EQ(writeNewsrc(p), 0);
    EXPECT_EQ(contentOf(p), "");
    setAreas({{"de.test", 17}, {"alt.binaries.x", 4294967295u}});
    ASSERT_EQ(writeNewsrc(p), 0);
    EXPECT_EQ(contentOf(p), "de.test: 17\nalt.binaries.x: 4294967295\n");
    EXPECT_EQ(writeNewsrc((dir_ / "no" / "such").string()), 1);
    EXPECT_EQ(writeNewsrc("/dev/full"), 2);
}

TEST_F(NewsFiles, ArticleNumbersReadBack) {
    setAreas({{"de.test", 17}, {"alt.x", 3}});
    std::string p = (dir_ / "Quorvane.nrc").string();
    ASSERT_EQ(writeNewsrc(p), 0);
    cfg.areaTable[0]->lastNum = 0;
    cfg.areaTable[1]->lastNum = 0;
    ASSERT_EQ(readNewsrc(p), 0);
    EXPECT_EQ(cfg.areaTable[0]->lastNum, 17u);
    EXPECT_EQ(cfg.areaTable[1]->lastNum, 3u);
    EXPECT_EQ(cfg.settingsChanged, 1);
}

// Each case gives the numbers expected for alt.a and alt.b. Without a colon the word loses its
// last letter, so "alt.a" becomes the unknown "alt." and "alt.bb" becomes "alt.b". A 300-letter
// word loses only its own line. A 2000-letter tail is skipped after the number has been read, so
// the next line still counts.
TEST_F(NewsFiles, ArticleNumberLines) {
    struct Case { const char* what; std::string content; unsigned a, b; };
    const std::string longWord(300, 'x');
    const Case cases[] = {
        {"name, colon, number", "alt.a: 42\n", 42, 0},
        {"without the colon the last letter goes", "alt.a 42\nalt.bb 9\n", 0, 9},
        {"letter case counts", "ALT.A: 42\n", 0, 0},
        {"unknown area", "comp.x: 1\n", 0, 0},
        {"no number", "alt.a:\nalt.b: x\n", 0, 0},
        {"blank lines and CR LF", "\n\r\nalt.a: 5\r\n", 5, 0},
        {"over-long word", longWord + ": 5\nalt.b: 6\n", 0, 6},
        {"over-long line", "alt.a: 1 " + std::string(2000, 'y') + "\nalt.b: 2\n", 1, 2},
        {"last line without line end", "alt.b: 8", 0, 8},
    };
    for (const Case& c : cases) {
        // The areas are rebuilt for each case so that no number is carried over from an earlier
        // case.
        setAreas({{"alt.a", 0}, {"alt.b", 0}});
        cfg.settingsChanged = 0;
        EXPECT_EQ(readNewsrc(file("nrc", c.content)), 0) << c.what;
        EXPECT_EQ(cfg.areaTable[0]->lastNum, c.a) << c.what;
        EXPECT_EQ(cfg.areaTable[1]->lastNum, c.b) << c.what;
        // The read returns 0 and sets settingsChanged even when no line matched an area.
        EXPECT_EQ(cfg.settingsChanged, 1) << c.what;
    }
}

// When two areas share a name, only the first in table order takes the number.
TEST_F(NewsFiles, FirstAreaOfANameTakesTheNumber) {
    setAreas({{"alt.a", 0}, {"alt.a", 0}});
    ASSERT_EQ(readNewsrc(file("nrc", "alt.a: 4\n")), 0);
    EXPECT_EQ(cfg.areaTable[0]->lastNum, 4u);
    EXPECT_EQ(cfg.areaTable[1]->lastNum, 0u);
}

// A missing file returns 1 and leaves settingsChanged alone.
TEST_F(NewsFiles, MissingArticleNumberFile) {
    EXPECT_EQ(readNewsrc((dir_ / "missing").string()), 1);
    EXPECT_EQ(cfg.settingsChanged, 0);
}
