// UUCP export: articles to rnews, mail records to sendmail -t -i, through
// stand-in programs placed first in PATH that record their arguments and
// standard input and fail when told to. The real mail system and news server
// are never run here.
#include "engine/uucp/uucpexport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/export.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kClock = 0x5f000000;
std::int64_t fixedClock() { return kClock; }

// Records run n of the program as NAME.n.args (one argument a line), NAME.n.in
// (standard input) and NAME.n.stdin (what standard input was); exits with
// the status in NAME.n.fail, dies by SIGKILL when NAME.n.kill exists, or
// hangs after writing NAME.n.started when NAME.n.hang exists.
const char* const standIn = R"SH(#!/bin/sh
name=$(/usr/bin/basename "$0")
d="$STANDIN_LOG"
n=1
while [ -e "$d/$name.$n.in" ]; do n=$((n+1)); done
: > "$d/$name.$n.args"
for a in "$@"; do printf '%s\n' "$a" >> "$d/$name.$n.args"; done
/usr/bin/readlink /proc/$$/fd/0 > "$d/$name.$n.stdin"
/usr/bin/cat > "$d/$name.$n.in"
[ -e "$d/$name.$n.kill" ] && kill -9 $$
[ -e "$d/$name.$n.hang" ] && : > "$d/$name.$n.started" && exec /usr/bin/sleep 600
[ -e "$d/$name.$n.fail" ] && exit "$(/usr/bin/cat "$d/$name.$n.fail")"
exit 0
)SH";

class UucpExport : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keep(cfg.noArchive) = 0;
        keep(cfg.exportRe) = 1;
        cfg.msgIdCounter = 0;
        setExportClock(fixedClock);
        stamp_ = currentStamp();
        bin_ = dir_ / "bin";
        logDir_ = dir_ / "ran";
        tmp_ = dir_ / "tmp";
        for (const fs::path& p : {bin_, logDir_, tmp_}) fs::create_directories(p);
        for (const char* name : {"rnews", "sendmail"}) {
            writeFile(bin_ / name, standIn);
            fs::permissions(bin_ / name, fs::perms::owner_all);
        }
        // Nothing but the stand-ins: the machine's own rnews and sendmail never run.
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string());
        log_ = std::make_unique<ScopedEnv>("STANDIN_LOG", logDir_.string());
        tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.string());
        addNewsArea("alt.test");
    }
    void TearDown() override {
        tmpdir_.reset();
        log_.reset();
        path_.reset();
        setExportClock(nullptr);
        AreaTest::TearDown();
    }

    void put(const std::string& area, const std::string& text, const std::string& to, const std::string& subject) {
        EXPECT_GT(squishmsg(area.c_str(), text.c_str(), "Fred Tester", "2:240/5.1", to.c_str(), subject.c_str(),
                            nullptr, &stamp_, 0),
                  0);
    }
    void scanAndExport() {
        scanMailAreas();
        scanNewsAreas();
        mailCount_ = exportUucpMail();
        newsCount_ = exportUucpNews();
        cfg.cleanImpExp();
    }
    std::string ran(const std::string& name, int n, const char* what) {
        const fs::path p = logDir_ / (name + "." + std::to_string(n) + "." + what);
        return fs::exists(p) ? readFile(p) : "<none>";
    }
    int runs(const std::string& name) {
        int n = 0;
        while (fs::exists(logDir_ / (name + "." + std::to_string(n + 1) + ".in"))) ++n;
        return n;
    }
    void tellRun(const std::string& name, int n, const char* what, const std::string& value = "") {
        writeFile(logDir_ / (name + "." + std::to_string(n) + "." + what), value);
    }
    static std::vector<bool> sent(const std::string& area) {
        std::vector<bool> v;
        for (const StoredMsg& m : readArea(area)) v.push_back(m.x.attr & MSGSCANNED);
        return v;
    }

    _stamp stamp_{};
    fs::path bin_, logDir_, tmp_;
    std::unique_ptr<ScopedEnv> path_, log_, tmpdir_;
    int mailCount_ = -1, newsCount_ = -1;
};

TEST_F(UucpExport, ArticlesAndMailsGoToTheirProgramsOnStandardInput) {
    // The old fixed hand-over name in the working folder, planted as a link.
    writeFile("victim", "precious");
    fs::create_symlink("victim", "Quorvane.msg");
    put("email", "Hello Anna\r", "anna@example.com", "Hello mail");
    put("email", "Hello Bob\r", "bob@example.net", "Second mail");
    put("alt.test", "Hello world\r", "All", "Hello news");
    scanAndExport();
    EXPECT_EQ(mailCount_, 2);
    EXPECT_EQ(newsCount_, 1);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    ASSERT_EQ(runs("sendmail"), 2);
    EXPECT_EQ(ran("sendmail", 1, "args"), "-t\n-i\n");
    const std::string first = ran("sendmail", 1, "in");
    EXPECT_NE(first.find("\nTo: anna@example.com\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nSubject: Hello mail\n"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with("\n\nHello Anna\n")) << first;
    EXPECT_NE(ran("sendmail", 2, "in").find("\nTo: bob@example.net\n"), std::string::npos);

    ASSERT_EQ(runs("rnews"), 1);
    EXPECT_EQ(ran("rnews", 1, "args"), "");
    const std::string news = ran("rnews", 1, "in");
    EXPECT_EQ(news.rfind("Path: fred\nDistribution: world\nFrom: fred@example.org (Fred Tester)\n"
                         "Newsgroups: alt.test\n", 0),
              0u)
        << news;
    EXPECT_TRUE(news.ends_with("\nLines: 1\n\nHello world\n")) << news;

    // Standard input was a private file in TMPDIR, gone afterwards.
    for (const auto& [name, n] : {std::pair<const char*, int>{"sendmail", 1}, {"sendmail", 2}, {"rnews", 1}}) {
        const std::string in = ran(name, n, "stdin");
        EXPECT_EQ(in.rfind((tmp_ / "quorvane-").string(), 0), 0u) << in;
    }
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_EQ(readFile("victim"), "precious");
    EXPECT_EQ(sent("email"), (std::vector<bool>{true, true}));
    EXPECT_EQ(sent("alt.test"), (std::vector<bool>{true}));
    EXPECT_TRUE(log().find(formatText(txt::articleSentOne)) != std::string::npos);
}

TEST_F(UucpExport, PathLineNamesTheLocalPartOnly) {
    const struct {
        const char* address;
        const char* path;
    } rows[] = {{"fred@example.org", "Path: fred\n"}, {"fred", "Path: fred\n"}, {"a@b@c", "Path: a\n"}};
    for (const auto& row : rows) {
        cfg.iAddress = row.address;
        EXPECT_EQ(uucpNewsText("H: v\n", "body\n"), std::string(row.path) + "Distribution: world\nH: v\n\nbody\n");
    }
}

struct FailRow {
    const char* name;
    std::string program;
    int run;              // the run that fails
    const char* how;      // "fail" with status, "kill", or "missing"
    int status;           // as logged
};

// A program that fails, dies or cannot be started stops the run with its
// text, status and bit; the message at hand and those after it stay unmarked
// and nothing is left in TMPDIR.
TEST_F(UucpExport, AProgramThatFailsStopsTheRunAndLeavesItsMessageUnmarked) {
    const FailRow rows[] = {
        {"rnews exit 3 on the second article", "rnews", 2, "fail", 3},
        {"sendmail exit 75 on the second mail", "sendmail", 2, "fail", 75},
        {"rnews killed", "rnews", 1, "kill", 128 + 9},
        {"rnews missing", "rnews", 1, "missing", 127},
        // Ended at its time limit (SIGTERM), as a failure.
        {"rnews hangs", "rnews", 2, "hang", 128 + 15},
    };
    keep(cfg.timeout) = 3000;
    for (const FailRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* f : {"email", "alt.test"})
            for (const char* ext : {".sqd", ".sqi"}) fs::remove(std::string(f) + ext);
        for (const auto& e : fs::directory_iterator(logDir_)) fs::remove(e.path());
        cfg.errorFlags = 0;
        cfg.abbruch = 0;
        const bool news = row.program == "rnews";
        for (int i = 1; i <= 3; ++i) {
            if (news)
                put("alt.test", "Article " + std::to_string(i) + "\r", "All", "News " + std::to_string(i));
            else
                put("email", "Mail " + std::to_string(i) + "\r", "anna@example.com", "Mail " + std::to_string(i));
        }
        if (std::string(row.how) == "missing")
            fs::rename(bin_ / row.program, dir_ / row.program);
        else
            tellRun(row.program, row.run, row.how, std::to_string(row.status));

        scanMailAreas();
        scanNewsAreas();
        const int count = news ? exportUucpNews() : exportUucpMail();
        cfg.cleanImpExp();
        if (std::string(row.how) == "missing") fs::rename(dir_ / row.program, bin_ / row.program);

        EXPECT_EQ(count, row.run - 1);
        std::vector<bool> marks(3, false);
        for (int i = 0; i < row.run - 1; ++i) marks[i] = true;
        EXPECT_EQ(sent(news ? "alt.test" : "email"), marks);
        EXPECT_EQ(cfg.errorFlags.load(), news ? 0x10u : 0x20u);
        EXPECT_EQ(cfg.abbruch.load(), 1);
        EXPECT_NE(log().find(formatText(news ? txt::rnewsFailed : txt::rmailFailed, row.status)), std::string::npos);
        if (std::string(row.how) == "hang")
            EXPECT_NE(log().find(formatText(txt::uucpProgramTimedOut, std::string("rnews"), 3)), std::string::npos);
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

TEST_F(UucpExport, KeepFilesHandsEverythingOverAgainNextRun) {
    cfg.keepFiles = 1;
    put("email", "Hello\r", "anna@example.com", "Mail");
    put("alt.test", "Hello\r", "All", "News");
    for (int run = 1; run <= 2; ++run) {
        scanAndExport();
        EXPECT_EQ(mailCount_, 1);
        EXPECT_EQ(newsCount_, 1);
    }
    EXPECT_EQ(runs("sendmail"), 2);
    EXPECT_EQ(runs("rnews"), 2);
    EXPECT_EQ(sent("email"), std::vector<bool>{false});
    EXPECT_EQ(sent("alt.test"), std::vector<bool>{false});
}

// A stop ends a program that hangs; its message stays unmarked, and a stop
// is no error of the program.
TEST_F(UucpExport, AStopEndsAHangingProgram) {
    put("alt.test", "Hello\r", "All", "News");
    tellRun("rnews", 1, "hang");
    scanNewsAreas();
    int count = -1;
    std::thread exporter([&] { count = exportUucpNews(); });
    while (!fs::exists(logDir_ / "rnews.1.started")) std::this_thread::yield();
    cfg.abbruch = 1;
    exporter.join();
    cfg.cleanImpExp();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sent("alt.test"), std::vector<bool>{false});
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// A hand-over file that cannot be made: the work file text and the bit, no
// stop, nothing marked.
TEST_F(UucpExport, NoWorkFileMeansNothingHandedOverAndNothingMarked) {
    tmpdir_.reset();
    tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", (dir_ / "no/such/folder").string());
    put("alt.test", "Hello\r", "All", "News");
    scanNewsAreas();
    EXPECT_EQ(exportUucpNews(), 0);
    cfg.cleanImpExp();
    EXPECT_EQ(runs("rnews"), 0);
    EXPECT_EQ(sent("alt.test"), std::vector<bool>{false});
    EXPECT_EQ(cfg.errorFlags.load(), 0x10u);
    EXPECT_EQ(cfg.abbruch.load(), 0);
    EXPECT_NE(log().find(formatText(txt::workFileCreateFailed)), std::string::npos);
}

}  // namespace
