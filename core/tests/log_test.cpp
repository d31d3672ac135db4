/*
 * Tests for the logging module, which keeps its state globally: an optional open file, an error
 * count, an optional window receiver and a standard-error echo. Each test drives that state
 * through free functions such as openLog, putsLog and printfLog, then checks the file, the lines a
 * RecordingSink collected, or captured standard error. parseLine checks that each line has the
 * form "sign, day, month, time, text". The LogTest fixture clears the count before each test and
 * unregisters the sink and closes the file after it, so no state carries over to the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/eventsink.h"
#include "core/log.h"
#include "core/tests/testutil_helper.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records log lines; can refuse the first few posts like a full queue.
class RecordingSink : public EventSink {
public:
    bool progressValue(int, int) override { return true; }
    bool progressText(int, std::string) override { return true; }
    // While refuse_ is positive, each call uses up one refusal, counts it and returns false
    // without storing the line, so the logger has to post that same line again. The mutex lets the
    // test read or change the state while posts arrive.
    bool logLine(std::string line) override {
        std::lock_guard<std::mutex> g(m_);
        if (refuse_ > 0) {
            --refuse_;
            ++refused_;
            return false;
        }
        lines_.push_back(std::move(line));
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_);
        // Returns a copy, so the caller can inspect it after the lock is released.
        return lines_;
    }
    void refuse(int n) {
        std::lock_guard<std::mutex> g(m_);
        refuse_ = n;
    }
    int refused() {
        std::lock_guard<std::mutex> g(m_);
        return refused_;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
    int refuse_ = 0;
    int refused_ = 0;
};

// Splits "+ 07 Mar 14:05:09 text" into its sign and text; false when the
// line has any other form.
bool parseLine(const std::string& line, char& sign, std::string& text) {
    // Casting to unsigned char keeps bytes above 0x7F from reaching isdigit as negative values,
    // which is undefined behaviour.
    auto digits = [&](std::size_t at) { return std::isdigit(static_cast<unsigned char>(line[at])) &&
                                               std::isdigit(static_cast<unsigned char>(line[at + 1])); };
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // Positions 0 to 17 hold sign, space, day, space, month, space, hh:mm:ss and space, so the
    // text starts at 18 and may be empty.
    if (line.size() < 18 || (line[0] != '+' && line[0] != '#') || line[1] != ' ') return false;
    const std::string month = line.substr(5, 3);
    // The space check rejects three-character pieces that span two names. For example, "r A"
    // occurs in "Mar Apr" but is not a month.
    if (!digits(2) || line[4] != ' ' || months.find(month) == std::string::npos || month.find(' ') != std::string::npos ||
        line[8] != ' ' || !digits(9) || line[11] != ':' || !digits(12) || line[14] != ':' || !digits(15) ||
        line[17] != ' ')
        return false;
    sign = line[0];
    text = line.substr(18);
    return true;
}

std::string textOf(const std::string& line) {
    char sign;
    std::string text;
    // A malformed line becomes a marker that contains the raw line, so a failed comparison shows
    // what was actually written.
    return parseLine(line, sign, text) ? text : "<malformed: " + line + ">";
}

class LogTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        path_ = (dir_ / "quorvane.log").string();
        clearAnzahlFehler();
    }
    // The sink usually lives on the test's stack, so it is unregistered before the file is closed
    // and the temp directory is removed.
    void TearDown() override {
        initLogWin(nullptr);
        closeLog();
        clearAnzahlFehler();
        InTempDir::TearDown();
    }
    std::string fileContent() { return readFile(path_); }
    // getline drops each newline, and a trailing newline yields no extra empty entry, so "a\n"
    // gives one line.
    std::vector<std::string> fileLines() {
        std::vector<std::string> out;
        std::istringstream in(fileContent());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::string path_;
};

}  // namespace

// Level 0 writes '#' and raises the error count; levels 1 and 2 write '+' and leave it unchanged.
TEST_F(LogTest, LineFormAndErrorCount) {
    ASSERT_EQ(openLog(path_), 0);
    putsLog("information", 1);
    putsLog("start line", 2);
    EXPECT_EQ(getAnzahlFehler(), 0);
    putsLog("went wrong", 0);
    EXPECT_EQ(getAnzahlFehler(), 1);
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    char sign;
    std::string text;
    ASSERT_TRUE(parseLine(lines[0], sign, text)) << lines[0];
    EXPECT_EQ(sign, '+');
    EXPECT_EQ(text, "information");
    EXPECT_EQ(lines[1].substr(0, 2), "+ ");
    ASSERT_TRUE(parseLine(lines[2], sign, text)) << lines[2];
    EXPECT_EQ(sign, '#');
    EXPECT_EQ(text, "went wrong");
    clearAnzahlFehler();
    EXPECT_EQ(getAnzahlFehler(), 0);
}

// Only printfLog's second argument is a format: "%d%% of %s" with 5 and "mail" gives "5% of mail".
// Text passed to putsLog, including %n, is written as it stands.
TEST_F(LogTest, OutsideTextIsNeverAFormat) {
    ASSERT_EQ(openLog(path_), 0);
    putsLog("reply: 100% %s %n %d", 1);
    putsLog(std::string("file %x.txt"), 1);
    printfLog(1, "%d%% of %s", 5, "mail");
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(textOf(lines[0]), "reply: 100% %s %n %d");
    EXPECT_EQ(textOf(lines[1]), "file %x.txt");
    EXPECT_EQ(textOf(lines[2]), "5% of mail");
}

// CR and LF each become a space ("line\r\n+" gives "line  +"), so the forged timestamp stays
// inside one line. The tab is kept, and the stray byte 0xE9 comes out as the two bytes C3 A9.
TEST_F(LogTest, ControlCharactersAndStrayBytesCannotBreakTheFile) {
    ASSERT_EQ(openLog(path_), 0);
    putsLog("line\r\n+ 01 Jan 00:00:00 forged\tok \xE9", 1);
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(textOf(lines[0]), "line  + 01 Jan 00:00:00 forged\tok \xC3\xA9");
}

// A batch run: error lines reach standard error as they are written, with
// or without a file, once, cleaned; ordinary lines and lines the caller has
// shown itself do not.
TEST_F(LogTest, ErrorLinesEchoedToStandardErrorOnlyWhileAsked) {
    // Only the level-0 lines logged between the two echoErrorLines calls appear, each prefixed
    // with the given name. CR, LF and ESC each become a space, and putsLogShown lines are not
    // echoed.
    testing::internal::CaptureStderr();
    putsLog("before the echo", 0);
    echoErrorLines("quorvane");
    putsLog("all went well", 1);
    putsLog("no file yet: cannot connect", 0);
    ASSERT_EQ(openLog(path_), 0);
    printfLog(0, "server said: %s", "bye\r\n\x1b[2J");
    putsLogShown("Quorvane: a box's text", 0);
    echoErrorLines("");
    putsLog("after the echo", 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quorvane: no file yet: cannot connect\nquorvane: server said: bye   [2J\n");
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(textOf(lines[1]), "Quorvane: a box's text");
}

// A mismatched argument type falls back to the "[text N] argument" form, which is still logged as
// an error line.
TEST_F(LogTest, NumberedTextsGoThroughTheCatalogue) {
    ASSERT_TRUE(attachCatalogue("EN", QV_BIN_DIR));
    ASSERT_EQ(openLog(path_), 0);
    printfLog(2, txt::logStartLine, "0.99.b");
    putsLog(txt::runEnd, 1);
    printfLog(0, txt::logStartLine, 42);  // wrong type: the fallback, still one error line
    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(textOf(lines[0]), "Quorvane 0.99.b started");
    EXPECT_EQ(textOf(lines[1]), resString(txt::runEnd));
    EXPECT_EQ(lines[2].substr(0, 2), "# ");
    EXPECT_EQ(textOf(lines[2]), "[text 1318] 42");
    EXPECT_EQ(getAnzahlFehler(), 1);
    detachCatalogues();
}

// The window also receives lines written while no file is open. printfLog2 adds no line end, so
// the file joins that text and the next line on one line, while the window got them as two
// entries.
TEST_F(LogTest, WindowGetsEveryLineInFileOrderAlsoWithoutFile) {
    RecordingSink sink;
    initLogWin(&sink);
    putsLog("no file yet", 1);
    ASSERT_EQ(openLog(path_), 0);
    putsLog("both", 0);
    putNLLog();
    printfLog2(1, "no line end %d", 1);
    putsLog("after", 1);
    ASSERT_TRUE(flushLogWin(5000));
    const auto got = sink.lines();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(textOf(got[0]), "no file yet");
    EXPECT_EQ(got[1].substr(0, 2), "# ");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(textOf(got[3]), "no line end 1");
    const std::string file = fileContent();
    EXPECT_EQ(file, got[1] + "\n\n" + got[3] + got[4] + "\n");
}

// Window lines are capped at 4095 bytes without splitting a character. 5000 x's are cut to 4095.
// For the second line, the 18-byte prefix plus 4075 y's is 4093 bytes; the 3-byte euro sign would
// end past 4095, so it is dropped. The file keeps the full 18 + 5003 bytes.
TEST_F(LogTest, LongLinesAreCutForTheWindowOnly) {
    RecordingSink sink;
    initLogWin(&sink);
    ASSERT_EQ(openLog(path_), 0);
    putsLog(std::string(5000, 'x') + "\xE2\x82\xAC", 1);
    putsLog(std::string(4075, 'y') + "\xE2\x82\xAC", 1);  // the euro sign would end at byte 4096
    ASSERT_TRUE(flushLogWin(5000));
    const auto got = sink.lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 4095u);
    EXPECT_EQ(got[1].size(), 4093u);
    EXPECT_EQ(fileLines()[0].size(), 18u + 5003u);
}

// Five refusals produce five reposts, and all 20 lines still arrive in order.
TEST_F(LogTest, RefusedPostsAreRepeatedWithoutBlockingTheLogger) {
    RecordingSink sink;
    sink.refuse(5);
    initLogWin(&sink);
    for (int i = 0; i < 20; ++i) printfLog(1, "line %d", i);
    ASSERT_TRUE(flushLogWin(10000));
    const auto got = sink.lines();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(textOf(got[i]), "line " + std::to_string(i));
    EXPECT_EQ(sink.refused(), 5);

    // A receiver that never takes a line neither blocks logging nor its own
    // unregistration.
    sink.refuse(1 << 30);
    // With a receiver that never accepts, logging still returns, flushLogWin times out and returns
    // false, and unregistering completes.
    putsLog("stuck", 1);
    putsLog("still going", 1);
    EXPECT_FALSE(flushLogWin(50));
    initLogWin(nullptr);
    EXPECT_EQ(sink.lines().size(), 20u);
}

// 8 threads × 200 lines gives 1600 lines, and every tenth line is an error, giving 160 errors.
// File and window must hold the same sequence, with each thread's numbers rising by one.
TEST_F(LogTest, ConcurrentLinesStayWholeAndInOrder) {
    RecordingSink sink;
    initLogWin(&sink);
    ASSERT_EQ(openLog(path_), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) printfLog(i % 10 == 0 ? 0 : 1, "thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(flushLogWin(10000));
    const auto file = fileLines();
    ASSERT_EQ(file.size(), 1600u);
    EXPECT_EQ(sink.lines(), file);
    EXPECT_EQ(getAnzahlFehler(), 160);
    int next[8] = {};
    for (const auto& l : file) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(textOf(l).c_str(), "thread %d line %d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < 8);
        EXPECT_EQ(i, next[t]++);
    }
}

// During a pause, other threads' putsLog calls wait until stopPauseLog. The pausing thread's own
// lines reach only the window. At the end of the pause the removed file is created again, so it
// holds only "during".
TEST_F(LogTest, PauseHoldsOtherThreadsAndReopensTheFile) {
    RecordingSink sink;
    initLogWin(&sink);
    ASSERT_EQ(openLog(path_), 0);
    putsLog("before", 1);
    startPauseLog();
    startPauseLog();  // a second start by the same thread changes nothing
    fs::remove(path_);  // as the log window's clear button does

    std::atomic<bool> done{false};
    std::thread other([&] {
        putsLog("during", 1);
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(path_));
    putsLog("from the pausing thread", 1);  // window only; must not deadlock
    stopPauseLog();
    other.join();
    stopPauseLog();  // without a pause: nothing

    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(textOf(lines[0]), "during");
    ASSERT_TRUE(flushLogWin(5000));
    const auto got = sink.lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(textOf(got[1]), "from the pausing thread");
    EXPECT_EQ(textOf(got[2]), "during");
}

// After closeLog, lines are dropped, and a pause does not reopen the file.
TEST_F(LogTest, ClosedLogStaysClosedThroughAPause) {
    ASSERT_EQ(openLog(path_), 0);
    putsLog("one", 1);
    closeLog();
    putsLog("lost", 1);
    startPauseLog();
    stopPauseLog();
    putsLog("also lost", 1);
    ASSERT_EQ(fileLines().size(), 1u);

    // Closed during the pause: the end of the pause does not reopen it.
    ASSERT_EQ(openLog(path_), 0);
    startPauseLog();
    closeLog();
    stopPauseLog();
    putsLog("lost too", 1);
    EXPECT_EQ(fileLines().size(), 1u);
}

// A failed open, including one with an empty path, returns 1. Errors are still counted with no
// file open. The file created afterwards has no read permission for others.
TEST_F(LogTest, OpenFailureAndReopenAfterFailure) {
    EXPECT_EQ(openLog((dir_ / "no" / "such" / "dir.log").string()), 1);
    EXPECT_EQ(openLog(std::string()), 1);
    putsLog("nowhere", 0);
    EXPECT_EQ(getAnzahlFehler(), 1);
    ASSERT_EQ(openLog(path_), 0);
    putsLog("here", 1);
    EXPECT_EQ(fileLines().size(), 1u);
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::others_read, fs::perms::none);
}
