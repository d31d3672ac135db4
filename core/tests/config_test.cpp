/*
 * Tests the global cfg object and its helpers. They cover a fresh config's defaults, error bits
 * set from many threads, the date and time format read from locale patterns, and the text-to-time
 * conversions and checks that use that format. They also cover progress values and texts posted to
 * an EventSink, lines appended to the echotoss file, unique file names and the locale-free ASCII
 * helpers. ConfigTest fixes the time zone so times compare as plain numbers and resets the format
 * after each test, and SinkScope installs a recording sink and clears the global progress cache at
 * both ends. Tests that change other cfg fields restore them themselves.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/tests/testutil_helper.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a fixed time zone and restores the format afterwards.
class ConfigTest : public ::testing::Test {
protected:
    // tzset is needed after setenv so that the C library rereads TZ; UTC0 keeps the expected
    // time_t values free of local offsets.
    void SetUp() override { setZone("UTC0"); }
    void TearDown() override {
        // A null pattern gives the fallback format (order 1, '.', ':'), so each test starts from
        // the same format whatever the last one left.
        cfg.applyNationalFormat(nullptr, nullptr);
        unsetenv("TZ");
        tzset();
    }
    static void setZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static void setFormat(int order, char dateSep, char timeSep) {
        cfg.dateOrder = order;
        cfg.dateSeparator = dateSep;
        cfg.timeSeparator = timeSep;
    }
};

// Records every post under a mutex, since posts may come from other threads, and accepts all of
// them by returning true.
struct RecordingSink : EventSink {
    std::mutex lock;
    std::vector<std::pair<int, int>> values;
    std::vector<std::pair<int, std::string>> texts;
    bool progressValue(int bar, int value) override {
        std::lock_guard<std::mutex> g(lock);
        values.emplace_back(bar, value);
        return true;
    }
    bool progressText(int bar, std::string text) override {
        std::lock_guard<std::mutex> g(lock);
        texts.emplace_back(bar, std::move(text));
        return true;
    }
    bool logLine(std::string) override { return true; }
};

// Sets cfg.eventWindow for one test.
struct SinkScope {
    RecordingSink sink;
    SinkScope() {
        // postIndicator(-1, 0) clears the cache of last values, so a value cached by an earlier
        // test cannot swallow this test's first post.
        cfg.postIndicator(-1, 0);
        cfg.eventWindow = &sink;
    }
    ~SinkScope() {
        cfg.eventWindow = nullptr;
        cfg.postIndicator(-1, 0);
    }
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(ConfigDefaults, NewObjectHasTheDefaults) {
    config c;
    EXPECT_EQ(c.areaCount, 0);
    EXPECT_EQ(c.maxCharsPerLine, 79);
    EXPECT_EQ(c.maxThreads, 3);
    EXPECT_EQ(c.maxThreadsSaved, 0);
    EXPECT_EQ(c.autoScrollLog, -1);
    EXPECT_EQ(c.mailHeader, 1);
    EXPECT_EQ(c.newsHeader, 0);
    EXPECT_EQ(c.errorFlags.load(), 0u);
    EXPECT_EQ(c.importMail, 1);
    EXPECT_EQ(c.importNews, 1);
    EXPECT_EQ(c.exportMail, 1);
    EXPECT_EQ(c.exportNews, 1);
    EXPECT_EQ(c.abbruch.load(), 0);
    EXPECT_EQ(c.settingsChanged.load(), 0);
    EXPECT_EQ(c.maxLinesList, 1000);
    EXPECT_EQ(c.maxLinesE, 1000);
    EXPECT_EQ(c.noArchive, 1);
    EXPECT_EQ(c.timeout, 90000);
    EXPECT_EQ(c.emailExTimeout, 120000);
    EXPECT_EQ(c.newstime, 0);
    EXPECT_EQ(c.importRe, 1);
    EXPECT_EQ(c.exportRe, 1);
    EXPECT_EQ(c.log, "Quorvane.log");
    EXPECT_EQ(c.strAll, "all");
    EXPECT_EQ(c.attachments, "Files");
    EXPECT_TRUE(c.name.empty());
    EXPECT_TRUE(c.INIpath.empty());
    EXPECT_TRUE(c.mainWindow.isEmpty());
    EXPECT_TRUE(c.NGListWindow.isEmpty());
    EXPECT_TRUE(c.areaWindowFont.isDefault());
    EXPECT_EQ(c.eventWindow, nullptr);
    EXPECT_EQ(c.areaTable, nullptr);
    EXPECT_EQ(c.filterAreaTable, nullptr);
    EXPECT_EQ(c.senderLists, nullptr);
    EXPECT_EQ(c.toLists, nullptr);
    EXPECT_EQ(c.fromLists, nullptr);
    EXPECT_EQ(c.encodeList, nullptr);
    EXPECT_EQ(c.noSignList, nullptr);
    EXPECT_EQ(c.emailArea.name, "Email");
    EXPECT_TRUE(c.emailArea.path.empty());
    EXPECT_EQ(c.emailArea.kills, nullptr);
}

// Sixteen threads each set their own bit 1000 times. The result is 0xffff only if addError loses
// no bit when threads set bits at the same moment.
TEST(ConfigDefaults, ErrorBitsAddUpAcrossThreads) {
    config c;
    std::vector<std::thread> threads;
    for (unsigned bit = 0; bit < 16; ++bit)
        threads.emplace_back([&c, bit] {
            for (int i = 0; i < 1000; ++i) c.addError(1u << bit);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.errorFlags.load(), 0xffffu);
}

// Each row holds a language name at [0], a text longer than 40 characters at [1] and a two-letter
// code at [2].
TEST(ConfigDefaults, LanguageTable) {
    const char* codes[] = {"EN", "DE", "SE", "DK"};
    const char* names[] = {"english", "deutsch", "swedish", "danish"};
    for (int i = 0; i < sprachenCount; ++i) {
        EXPECT_STREQ(sprachen[i][0], names[i]);
        EXPECT_GT(std::strlen(sprachen[i][1]), 40u) << i;
        EXPECT_STREQ(sprachen[i][2], codes[i]);
    }
}

// ---------------------------------------------------------------- national format

TEST_F(ConfigTest, NationalFormatFromPatterns) {
    // Order 0 is month-day-year, 1 is day-month-year and 2 is year-month-day. The separator is the
    // byte between the date fields, and the combined codes %D, %F, %r, %T and %R count as their
    // parts. The '-' flag and the E and O modifiers do not hide the field. Each case first resets
    // to the fallback so no value carries over from the case before.
    struct Case {
        const char* date;
        const char* time;
        int order;
        char dateSep, timeSep;
    } cases[] = {
        {"%d.%m.%Y", "%H:%M:%S", 1, '.', ':'},    // de_DE
        {"%m/%d/%Y", "%r", 0, '/', ':'},          // en_US: 12-hour clock, same separator
        {"%Y-%m-%d", "%T", 2, '-', ':'},          // sv_SE
        {"%d/%m/%y", "%H:%M:%S", 1, '/', ':'},    // en_GB
        {"%D", "%R", 0, '/', ':'},
        {"%F", "%H.%M.%S", 2, '-', '.'},          // fi_FI style time
        {"%-d.%-m.%Y", "%k:%M", 1, '.', ':'},
        {"%Ey-%m-%d", "%OH:%OM:%OS", 2, '-', ':'},
    };
    for (const auto& c : cases) {
        cfg.applyNationalFormat(nullptr, nullptr);
        cfg.applyNationalFormat(c.date, c.time);
        EXPECT_EQ(cfg.dateOrder, c.order) << c.date;
        EXPECT_EQ(cfg.dateSeparator, c.dateSep) << c.date;
        EXPECT_EQ(cfg.timeSeparator, c.timeSep) << c.time;
    }
}

// Every case starts from 2, '-', '.' so that the fallback 1, '.', ':' is visible. A single
// unusable pattern replaces all three values, even when the other pattern alone would have worked.
TEST_F(ConfigTest, AnyUnusableValueGivesAllThreeFallbacks) {
    struct Case {
        const char* date;
        const char* time;
    } cases[] = {
        {nullptr, "%H:%M:%S"},
        {"%d.%m.%Y", nullptr},
        {"", "%H:%M:%S"},
        {"%d.%m.%Y", "%p"},             // no minutes
        {"%d. %B %Y", "%H:%M:%S"},      // month name
        {"%d %m %Y", "%H:%M:%S"},       // a blank would split the date word
        {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H:%M:%S"},  // not a one-byte separator
        {"%d.%Y.%m", "%H:%M:%S"},       // an order with no code
        {"%d.%m", "%H:%M:%S"},
        {"%d.%m.%Y", "%H%M%S"},
        {"%d.%m.%Y", "%H:%M:%S %"},
    };
    for (const auto& c : cases) {
        setFormat(2, '-', '.');
        cfg.applyNationalFormat(c.date, c.time);
        EXPECT_EQ(cfg.dateOrder, 1) << (c.date ? c.date : "null") << " " << (c.time ? c.time : "null");
        EXPECT_EQ(cfg.dateSeparator, '.');
        EXPECT_EQ(cfg.timeSeparator, ':');
    }
}

// These locales count as having no format, so the fallback applies. Read back with 914519100 under
// UTC, it gives "24.12.98 17:05:00". LC_TIME is set back to "C" before the final check.
TEST_F(ConfigTest, CLocaleCountsAsMissing) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_TIME, name), nullptr) << name;
        setFormat(0, '/', '.');
        cfg.readNationalFormat();
        EXPECT_EQ(cfg.dateOrder, 1) << name;
        EXPECT_EQ(cfg.dateSeparator, '.') << name;
        EXPECT_EQ(cfg.timeSeparator, ':') << name;
    }
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(cfg.stringFromDate(914519100), "24.12.98 17:05:00");
}

// ---------------------------------------------------------------- date texts

TEST_F(ConfigTest, DateAndTimeTexts) {
    // Years show as two digits. Time 0 is shown as dashes laid out in the current format; with
    // order 2 and the separator '-' the date becomes eight dashes. Every nonzero text must parse
    // back to the same time.
    struct Case {
        int order;
        char dateSep, timeSep;
        std::time_t time;
        const char* text;
    } cases[] = {
        {1, '.', ':', 914519100, "24.12.98 17:05:00"},
        {0, '/', ':', 914519100, "12/24/98 17:05:00"},
        {2, '-', '.', 914519100, "98-12-24 17.05.00"},
        {1, '.', ':', 952243747, "05.03.00 08:09:07"},  // the year 2000 shows as 00
        {1, '/', ':', 0, "--/--/-- --:--:--"},
        {2, '-', '.', 0, "-------- --.--.--"},
    };
    for (const auto& c : cases) {
        setFormat(c.order, c.dateSep, c.timeSep);
        EXPECT_EQ(cfg.stringFromDate(c.time), c.text);
        if (c.time) {
            EXPECT_EQ(cfg.dateFromString(c.text), c.time) << c.text;
        }
    }
}

// An order outside 0 to 2, such as 7, is written like order 1.
TEST_F(ConfigTest, FormatPatterns) {
    setFormat(1, '.', ':');
    EXPECT_EQ(cfg.dateFormatAsString(), "dd.mm.yy");
    EXPECT_EQ(cfg.timeFormatAsString(), "hh:mm:ss");
    setFormat(0, '/', '.');
    EXPECT_EQ(cfg.dateFormatAsString(), "mm/dd/yy");
    EXPECT_EQ(cfg.timeFormatAsString(), "hh.mm.ss");
    setFormat(2, '-', ':');
    EXPECT_EQ(cfg.dateFormatAsString(), "yy-mm-dd");
    setFormat(7, '.', ':');
    EXPECT_EQ(cfg.dateFormatAsString(), "dd.mm.yy");
}

// Two-digit years 80 to 99 read as 19xx and 00 to 79 as 20xx: 79 gives 2079, 80 gives 1980. A
// missing time word means midnight, extra blanks are skipped, and "17:05" without seconds is
// accepted. With order 0 the first field is the month.
TEST_F(ConfigTest, TextToTime) {
    setFormat(1, '.', ':');
    EXPECT_EQ(cfg.dateFromString("31.12.79 23:59:59"), 3471292799);  // 2079
    EXPECT_EQ(cfg.dateFromString("01.01.80 00:00:00"), 315532800);   // 1980
    EXPECT_EQ(cfg.dateFromString("24.12.98"), 914457600);            // no time word: midnight
    EXPECT_EQ(cfg.dateFromString("  24.12.98   17:05  "), 914519100);
    setFormat(0, '.', ':');
    EXPECT_EQ(cfg.checkDateString("12.31.98 10:00:00"), 0);
    EXPECT_EQ(cfg.dateFromString("12.31.98 10:00:00"), 915098400);
}

namespace {
// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March so that the leap day falls last, and an era of 400 years has
    // exactly 146097 days. The final constant makes the count zero at 1970-01-01. Worked example:
    // January 1 gives y-1 and doy = (153*10+2)/5 + 0 = 306.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
}  // namespace

// Typed numbers are clamped to int. The month is made zero-based without
// overflowing: the smallest month gives the same day as the one above it,
// and the C library carries whole years out of the month.
TEST_F(ConfigTest, ExtremeMonthNumbers) {
    // Worked example for the top: 178956970 * 12 + 6 = 2147483646, so the zero-based month
    // 2147483646 is six months into that year, i.e. July. For the bottom: -2147483648 = -178956971
    // * 12 + 4, which is May. The twenty-digit text is clamped to the same int limits.
    setFormat(1, '.', ':');
    const std::string big = "99999999999999999999";
    // 2147483646 months after January 1998: July of 1998 + 178956970.
    const std::time_t top = static_cast<std::time_t>(daysFromCivil(1998 + 178956970LL, 7, 1) * 86400);
    // -2147483648 months from January 1998: May of 1998 - 178956971.
    const std::time_t bottom = static_cast<std::time_t>(daysFromCivil(1998 - 178956971LL, 5, 1) * 86400);
    const struct {
        std::string month;
        std::time_t time;
    } cases[] = {{"2147483647", top}, {big, top}, {"-2147483647", bottom}, {"-2147483648", bottom},
                 {"-" + big, bottom}};
    for (const auto& c : cases) EXPECT_EQ(cfg.dateFromString("1." + c.month + ".98"), c.time) << c.month;
}

// In this zone summer time is two hours ahead of UTC, so 12:00 local gives 900496800, i.e. 10:00
// UTC. Each text, winter ones and year 35 (read as 2035) included, must come back unchanged from
// stringFromDate.
TEST_F(ConfigTest, SummerTimeTextReadsBackUnchanged) {
    setZone("CET-1CEST,M3.5.0,M10.5.0/3");
    setFormat(1, '.', ':');
    for (const char* text : {"15.07.98 12:00:00", "15.01.98 12:00:00", "01.08.35 23:30:00"}) {
        const std::time_t t = cfg.dateFromString(text);
        ASSERT_NE(t, 0) << text;
        EXPECT_EQ(cfg.stringFromDate(t), text);
    }
    EXPECT_EQ(cfg.dateFromString("15.07.98 12:00:00"), 900496800);  // 10:00 UTC in summer time
}

// Codes: 0 accepted; 1 for texts that are too short or empty; 2 for a wrong separator; 3 for a bad
// day, including non-digits, a sign and days past the month's end; 4 for a bad month; 5 for a year
// that is not two digits. Fields follow the set order, so with order 0 "31.12.98" fails on the
// month as 4.
TEST_F(ConfigTest, DateCheck) {
    struct Case {
        int order;
        const char* text;
        int code;
    } cases[] = {
        {1, "01.01.99", 0},
        {1, "01.01.99 12:00:00", 0},
        {1, "1.1.99", 1},
        {1, "01.01", 1},
        {1, "01.01.9", 1},
        {1, "", 1},
        {1, "01/01/99", 2},
        {1, "01..0199", 2},
        {1, "32.01.99", 3},
        {1, "00.01.99", 3},
        {1, "ab.01.99", 3},
        {1, "+1.01.99", 3},
        {1, "01.13.99", 4},
        {1, "01.00.99", 4},
        {1, "31.02.99", 3},   // no 31 February
        {1, "29.02.99", 3},
        {1, "29.02.00", 0},   // 2000 is a leap year
        {1, "31.04.98", 3},
        {1, "1.01.999", 5},   // only two-digit years
        {1, "01.1.999", 5},
        {1, "1.1.1999", 5},
        {1, "01.01.9x", 5},
        {0, "12.31.98", 0},
        {0, "31.12.98", 4},
        {2, "98.12.31", 0},
        {2, "98.02.30", 3},
    };
    for (const auto& c : cases) {
        setFormat(c.order, '.', ':');
        EXPECT_EQ(cfg.checkDateString(c.text), c.code) << c.order << " '" << c.text << "'";
    }
}

// Codes: 1 for length, 2 for separators, then 3, 4 and 5 for hour, minute and second. The upper
// limits 24, 60 and 60 are still accepted and one more fails; non-digits and a sign fail on their
// own field.
TEST_F(ConfigTest, TimeCheck) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"24:00:00", 0}, {"12:60:00", 0}, {"12:00:60", 0}, {"00:00:00", 0},
        {"25:00:00", 3}, {"12:61:00", 4}, {"12:00:61", 5},
        {"1:00:00", 1},  {"12:00:000", 1}, {"", 1},
        {"12.00.00", 2}, {"12::0000", 2},
        {"ab:00:00", 3}, {"12:-1:00", 4}, {"12:00:0x", 5},
    };
    setFormat(1, '.', ':');
    for (const auto& c : cases) EXPECT_EQ(cfg.checkTimeString(c.text), c.code) << "'" << c.text << "'";
}

// ---------------------------------------------------------------- progress

TEST(ConfigProgress, UnchangedValueIsPostedOnceUntilReset) {
    // Only a change of a bar's value goes out; the second (0, 10) is swallowed. Values are kept
    // per bar, so (1, 10) still goes out, and after the reset the same (0, 11) is sent again.
    SinkScope s;
    cfg.postIndicator(0, 10);
    cfg.postIndicator(0, 10);
    cfg.postIndicator(1, 10);
    cfg.postIndicator(0, 11);
    cfg.postIndicator(-1, 0);
    cfg.postIndicator(0, 11);
    const std::vector<std::pair<int, int>> want{{0, 10}, {1, 10}, {0, 11}, {0, 11}};
    EXPECT_EQ(s.sink.values, want);
}

// Worked example: the value is done/total scaled to 0..255 and cut toward zero, so 1 of 10 gives
// 25 and 5 of 10 gives 127. Results are held between 0 and 255, a total of 0 gives 0, and large
// doubles such as 4e9 of 8e9 work the same.
TEST(ConfigProgress, ValueOfDoneAndTotal) {
    const struct {
        double done, total;
        int value;
    } cases[] = {{0, 10, 0}, {1, 10, 25}, {5, 10, 127}, {9, 10, 229}, {10, 10, 255},
                 {12, 10, 255}, {3, 0, 0}, {-1, 10, 0}, {4e9, 8e9, 127}};
    for (const auto& c : cases)
        EXPECT_EQ(config::progressValue(c.done, c.total), c.value) << c.done << " of " << c.total;
}

// Of all these bar numbers only 10 and 11 reach the sink, for values and texts alike; the others
// are dropped.
TEST(ConfigProgress, EveryBarOfTheProgressWindowAndNoOther) {
    SinkScope s;
    for (int bar : {11, 10, 12, 19, 20, 1000, 0x7fffffff}) {
        cfg.postIndicator(bar, 5);
        cfg.postText(bar, "t");
    }
    const std::vector<std::pair<int, int>> values{{11, 5}, {10, 5}};
    const std::vector<std::pair<int, std::string>> texts{{11, "t"}, {10, "t"}};
    EXPECT_EQ(s.sink.values, values);
    EXPECT_EQ(s.sink.texts, texts);
}

// The cache is updated even with no receiver. 78, posted while eventWindow is null, is therefore
// swallowed when posted again with the sink back; 77 gets through only because SinkScope reset the
// cache.
TEST(ConfigProgress, WithoutReceiverTheValueIsStillCached) {
    cfg.postIndicator(-1, 0);
    cfg.postIndicator(2, 77);  // nobody listening
    SinkScope s;               // resets
    cfg.postIndicator(2, 77);
    cfg.eventWindow = nullptr;
    cfg.postIndicator(2, 78);
    cfg.eventWindow = &s.sink;
    cfg.postIndicator(2, 78);
    const std::vector<std::pair<int, int>> want{{2, 77}};
    EXPECT_EQ(s.sink.values, want);
}

// Texts are not compared with earlier posts, so repeats go out again. A null pointer sends an
// empty text, and the std::string overload keeps an embedded NUL.
TEST(ConfigProgress, TextsAreNotCachedAndNullIsEmpty) {
    SinkScope s;
    cfg.postText(3, "abc");
    cfg.postText(3, "abc");
    cfg.postText(3, static_cast<const char*>(nullptr));
    cfg.postText(4, std::string("x\0y", 3));
    const std::vector<std::pair<int, std::string>> want{
        {3, "abc"}, {3, "abc"}, {3, ""}, {4, std::string("x\0y", 3)}};
    EXPECT_EQ(s.sink.texts, want);
}

// postStepText keeps only the latest text per bar and sends it just before that bar's next changed
// value. postText on the same bar drops the kept text and sends its own, and a reset drops any
// kept text.
TEST(ConfigProgress, PerMessageTextsGoOutWithTheBarsNextValue) {
    SinkScope s;
    cfg.postIndicator(0, 10);
    cfg.postStepText(0, "a@example.org");
    cfg.postStepText(0, "b@example.org");
    cfg.postIndicator(0, 10);  // the same step: nothing goes out
    EXPECT_TRUE(s.sink.texts.empty());
    cfg.postIndicator(0, 11);  // the latest text, then the value
    cfg.postStepText(0, "c@example.org");
    cfg.postText(0, static_cast<const char*>(nullptr));  // drops c
    cfg.postIndicator(0, 12);
    cfg.postStepText(1, "d@example.org");
    cfg.postIndicator(-1, 0);  // a reset drops d
    cfg.postIndicator(1, 1);
    const std::vector<std::pair<int, int>> values{{0, 10}, {0, 11}, {0, 12}, {1, 1}};
    const std::vector<std::pair<int, std::string>> texts{{0, "b@example.org"}, {0, ""}};
    EXPECT_EQ(s.sink.values, values);
    EXPECT_EQ(s.sink.texts, texts);
}

// ---------------------------------------------------------------- echotoss

TEST(ConfigEchotoss, TwoThreadsAppendWholeLines) {
    // Each line is 20000 bytes, and 50 come from each thread. Every line read back must be exactly
    // one thread's line; a mix counts as a torn line.
    const TempDir tmp;
    const fs::path dir = tmp.path();
    const std::string saved = cfg.echotoss;
    cfg.echotoss = (dir / "echotoss.log").string();
    // Longer than a stdio buffer, so one line takes several writes.
    const std::string a(20000, 'a'), b(20000, 'b');
    std::thread t1([&] { for (int i = 0; i < 50; ++i) cfg.addEchotoss(a); });
    std::thread t2([&] { for (int i = 0; i < 50; ++i) cfg.addEchotoss(b.c_str()); });
    t1.join();
    t2.join();
    std::ifstream in(cfg.echotoss);
    std::string line;
    int na = 0, nb = 0;
    while (std::getline(in, line)) {
        if (line == a) ++na;
        else if (line == b) ++nb;
        else ADD_FAILURE() << "torn line of " << line.size() << " bytes";
    }
    EXPECT_EQ(na, 50);
    EXPECT_EQ(nb, 50);
    cfg.echotoss = saved;
}

// Neither a path that cannot be opened nor an empty name may fail the call; the line is simply not
// written.
TEST(ConfigEchotoss, UnopenableFileDropsTheLine) {
    const std::string saved = cfg.echotoss;
    cfg.echotoss = "/nonexistent-dir/qv/echotoss.log";
    cfg.addEchotoss("comp.os.os2");
    cfg.echotoss = "";
    cfg.addEchotoss("comp.os.os2");
    cfg.echotoss = saved;
    SUCCEED();
}

// ---------------------------------------------------------------- file names

TEST(ConfigUniqueName, Cases) {
    // A free name comes back unchanged. Otherwise the trailing digits count up and keep their
    // width (009 gives 010), and a trailing non-digit becomes 1 (txt gives tx1). A name with no
    // extension gets ".1". Worked example: 999 becomes 1000 and takes the dot's place
    // ("multiP1000"). The twenty nines are counted up as text, without overflow.
    struct Case {
        std::vector<const char*> existing;
        const char* name;
        const char* result;
    } cases[] = {
        {{}, "multiP.001", "multiP.001"},
        {{"multiP.001"}, "multiP.001", "multiP.002"},
        {{"x.009"}, "x.009", "x.010"},
        {{"x.txt"}, "x.txt", "x.tx1"},
        {{"x.txt", "x.tx1", "x.tx2"}, "x.txt", "x.tx3"},
        {{"x"}, "x", "x.1"},
        {{"x", "x.1"}, "x", "x.2"},
        {{"multiP.999"}, "multiP.999", "multiP1000"},
        {{"a.1b"}, "a.1b", "a.11"},
        {{"a1.b2c3"}, "a1.b2c3", "a1.b2c4"},
        {{"x.", "x1"}, "x.", "x1.1"},
        {{"x.99999999999999999999"}, "x.99999999999999999999", "x100000000000000000000"},
    };
    for (const auto& c : cases) {
        const TempDir tmp;
        const fs::path dir = tmp.path();
        for (const char* e : c.existing) touch(dir / e);
        EXPECT_EQ(getUniqueFilename((dir / c.name).string()), (dir / c.result).string()) << c.name;
    }
}

// Only the file name is changed, not the directory "d.9". A dangling link counts as taken, so
// link.1 gives link.2.
TEST(ConfigUniqueName, StaysInItsDirectory) {
    const TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "d.9");
    touch(dir / "d.9" / "y");
    EXPECT_EQ(getUniqueFilename((dir / "d.9" / "y").string()), (dir / "d.9" / "y.1").string());
    // A dangling link is taken as a file: creating through it would write elsewhere.
    fs::create_symlink(dir / "nowhere", dir / "link.1");
    EXPECT_EQ(getUniqueFilename((dir / "link.1").string()), (dir / "link.2").string());
}

// ---------------------------------------------------------------- ASCII helpers

TEST(Ascii, CaseAndNumbersIgnoreTheLocale) {
    // Only the ASCII letters A to Z fold, and bytes from 0x80 up compare as unsigned, so "\xe4"
    // sorts after "z".
    EXPECT_EQ(ascii::toUpper(std::string_view("abz\xe4\xfc-Q")), "ABZ\xe4\xfc-Q");
    EXPECT_EQ(ascii::toLower(std::string_view("ABZ\xc4\xdc-q")), "abz\xc4\xdc-q");
    EXPECT_EQ(ascii::compareNoCase("Re: x", "RE: X"), 0);
    EXPECT_LT(ascii::compareNoCase("a", "B"), 0);
    EXPECT_LT(ascii::compareNoCase("ab", "ABC"), 0);
    EXPECT_GT(ascii::compareNoCase("\xe4", "z"), 0);
    EXPECT_FALSE(ascii::equalsNoCase("\xe4", "\xc4"));  // only ASCII letters fold
    EXPECT_TRUE(ascii::startsWithNoCase("Newsgroups: a", "NEWSGROUPS:"));
    EXPECT_TRUE(ascii::endsWithNoCase("0001.NnS", ".nns"));
    EXPECT_FALSE(ascii::endsWithNoCase("nns", ".nns"));
    EXPECT_FALSE(ascii::endsWithNoCase("a.nn\xd3", ".nn\xf3"));
    EXPECT_EQ(ascii::findNoCase("a Boundary=x", "BOUNDARY="), 2u);

    // leadingNumber skips leading blanks and takes one sign. used counts every character it read,
    // blanks included ("  -7x" gives 4). With no digits it gives 0 and used 0. Past the long long
    // range the value sticks at the limit while used still counts all the digits; leadingInt
    // sticks at the int limit the same way.
    struct Case {
        const char* text;
        long long value;
        std::size_t used;
    } cases[] = {
        {"42", 42, 2}, {"  -7x", -7, 4}, {"+3", 3, 2}, {"x1", 0, 0}, {"", 0, 0}, {"-", 0, 0},
        {"99999999999999999999999", 9223372036854775807LL, 23},
        {"-99999999999999999999999", -9223372036854775807LL - 1, 24},
    };
    for (const auto& c : cases) {
        std::size_t used = 99;
        EXPECT_EQ(ascii::leadingNumber(c.text, &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
    EXPECT_EQ(ascii::leadingInt("99999999999"), 2147483647);

    // parseNumber takes only a text made wholly of digits that fits in unsigned. A sign, a blank,
    // an empty text or an overflow return false and leave v as it was, here 123.
    unsigned v = 5;
    EXPECT_TRUE(ascii::parseNumber("0123", v));
    EXPECT_EQ(v, 123u);
    EXPECT_FALSE(ascii::parseNumber("4294967296", v));  // overflow
    EXPECT_FALSE(ascii::parseNumber("-1", v));
    EXPECT_FALSE(ascii::parseNumber("1 ", v));
    EXPECT_FALSE(ascii::parseNumber("", v));
    EXPECT_EQ(v, 123u);
}
