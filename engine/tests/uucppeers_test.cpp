// UUCP export against the real programs: an article through INN's own rnews
// into a test INN, and the /usr/sbin/sendmail fallback with a stand-in
// bind-mounted there in a private mount namespace. PATH is always set to a
// folder of our own, so the machine's news spool and mail system are never
// reached.
#include "engine/uucp/uucpexport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"
#include "testpeers/testpeers.h"

namespace fs = std::filesystem;
using namespace qv::testpeers;

namespace {

class UucpPeers : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keep(cfg.noArchive) = 0;
        stamp_ = currentStamp();
        bin_ = fs::absolute(dir_ / "bin");
        tmp_ = fs::absolute(dir_ / "tmp");
        for (const fs::path& p : {bin_, tmp_}) fs::create_directories(p);
        // Only what a test puts into bin_ can run by name.
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string());
        tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.string());
    }
    void TearDown() override {
        tmpdir_.reset();
        path_.reset();
        cfg.cleanImpExp();
        AreaTest::TearDown();
    }

    void put(const std::string& area, const std::string& text, const std::string& to, const std::string& subject) {
        EXPECT_GT(squishmsg(area.c_str(), text.c_str(), "Fred Tester", "2:240/5.1", to.c_str(), subject.c_str(),
                            nullptr, &stamp_, 0),
                  0);
    }
    static std::vector<bool> sent(const std::string& area) {
        std::vector<bool> v;
        for (const StoredMsg& m : readArea(area)) v.push_back(m.x.attr & MSGSCANNED);
        return v;
    }

    _stamp stamp_{};
    fs::path bin_, tmp_;
    std::unique_ptr<ScopedEnv> path_, tmpdir_;
};

TEST_F(UucpPeers, ArticleThroughInnsRnewsIsReadableOnThatServer) {
    // INN's folder in the machine's TMPDIR: INN's users cannot enter ours.
    tmpdir_.reset();
    NntpServer inn;
    tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.string());
    QV_PEER_REQUIRE(inn.start());
    fs::create_symlink("/usr/lib/news/bin/rnews", bin_ / "rnews");
    // INN's programs read the test server's inn.conf, never the machine's.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : inn.env()) env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));

    addNewsArea("test.one");
    put("test.one", "Hello through INN\r", "All", "Through rnews");
    scanNewsAreas();
    EXPECT_EQ(exportUucpNews(), 1);
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    EXPECT_EQ(sent("test.one"), (std::vector<bool>{true}));

    LineClient c;
    ASSERT_TRUE(c.connect(inn.port()));
    const std::string greeting = c.readLine();
    EXPECT_EQ(greeting.rfind("200", 0), 0u) << greeting;
    c.command("MODE READER");
    const std::string group = c.command("GROUP test.one");
    ASSERT_EQ(group.rfind("211 1 ", 0), 0u) << group;
    const std::string article = c.command("ARTICLE 1");
    ASSERT_EQ(article.rfind("220", 0), 0u) << article;
    const std::vector<std::string> lines = c.readBlock();
    ASSERT_FALSE(c.failed());
    std::string path, subject;
    for (const std::string& l : lines) {
        if (l.empty()) break;
        if (l.rfind("Path: ", 0) == 0) path = l;
        if (l.rfind("Subject: ", 0) == 0) subject = l;
    }
    // INN puts its own name in front of ours.
    EXPECT_EQ(path, "Path: news.test.invalid!fred");
    EXPECT_EQ(subject, "Subject: Through rnews");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Hello through INN");
    // Nothing was left for a later rnews run in the server's incoming spool.
    EXPECT_TRUE(fs::is_empty(inn.dir() / "spool/incoming/bad"));
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// Records its arguments (one a line) and standard input in $STANDIN_LOG.
const char* const kSendmail = R"SH(#!/bin/sh
: > "$STANDIN_LOG/args"
for a in "$@"; do printf '%s\n' "$a" >> "$STANDIN_LOG/args"; done
/usr/bin/cat > "$STANDIN_LOG/in"
exit 0
)SH";

// In the child: a private mount namespace with the stand-in in place of
// /usr/sbin/sendmail. Empty on success, else the reason.
std::string standInForSendmail(const fs::path& standIn) {
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    // Nothing mounted below may reach the machine's own mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount --make-rprivate /");
    std::error_code ec;
    if (fs::is_regular_file("/usr/sbin/sendmail", ec)) {
        if (::mount(standIn.c_str(), "/usr/sbin/sendmail", nullptr, MS_BIND, nullptr) != 0)
            return failed("bind mount over /usr/sbin/sendmail");
    } else if (::mount(standIn.parent_path().c_str(), "/usr/sbin", nullptr, MS_BIND, nullptr) != 0) {
        // No mail system here: a folder holding only the stand-in takes /usr/sbin's place.
        return failed("bind mount over /usr/sbin");
    }
    if (readFile("/usr/sbin/sendmail") != kSendmail) return "the stand-in is not at /usr/sbin/sendmail";
    return {};
}

TEST_F(UucpPeers, WithoutSendmailInPathUsrSbinSendmailIsTried) {
    const fs::path standIn = fs::absolute(dir_ / "sbin" / "sendmail");
    const fs::path ran = fs::absolute(dir_ / "ran");
    fs::create_directories(standIn.parent_path());
    fs::create_directories(ran);
    writeFile(standIn, kSendmail);
    fs::permissions(standIn, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    ScopedEnv log("STANDIN_LOG", ran.string());
    ASSERT_FALSE(fs::exists(bin_ / "sendmail"));

    put("email", "Hello Anna\r", "anna@example.com", "Hello mail");
    scanMailAreas();

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The log's delivery thread must sleep, its queue lock free, when the
    // child (which has no such thread) is made; nothing is logged from here on.
    ASSERT_TRUE(flushLogWin(10000));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // The child never returns into the test framework.
        try {
            std::string report = standInForSendmail(standIn);
            if (report.empty()) {
                const int n = exportUucpMail();
                report = "ok " + std::to_string(n) + " " + std::to_string(cfg.errorFlags.load());
            }
            (void)!::write(fds[1], report.data(), report.size());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        report.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (report.rfind("ok ", 0) != 0) QV_PEER_REQUIRE(report);

    EXPECT_EQ(report, "ok 1 0");
    EXPECT_EQ(readFile(ran / "args"), "-t\n-i\n");
    const std::string in = fs::exists(ran / "in") ? readFile(ran / "in") : "<none>";
    EXPECT_NE(in.find("\nTo: anna@example.com\n"), std::string::npos) << in;
    EXPECT_NE(in.find("\nSubject: Hello mail\n"), std::string::npos) << in;
    EXPECT_TRUE(in.ends_with("\n\nHello Anna\n")) << in;
    EXPECT_EQ(sent("email"), (std::vector<bool>{true}));
}

}  // namespace
