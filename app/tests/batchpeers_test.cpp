// The built program as cron and a new user meet it, against Dovecot,
// aiosmtpd and INN in the test's own network namespace: batch runs one after
// the other, where what one run changes in the settings must reach the next;
// a first profile made from the example text configuration; servers nobody
// runs told on standard error.
#include "app/tests/apptest_helper.h"
#include "engine/tests/areas_fixture.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"
#include "platform/profile/qvprofile.h"
#include "testpeers/testpeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::testpeers;
using namespace std::chrono_literals;

namespace {

class BatchRuns : public ::testing::Test {
protected:
    void SetUp() override { initmapi(); }
    void TearDown() override {
        cfg.freeAreas();
        deinitmapi();
    }

    // The profile, written through the settings object so that passwords are
    // stored as the program reads them: Fred Tester, whose mail comes by
    // POP3 and goes by SMTP and whose news comes by NNTP, all on this
    // namespace's loopback, with the news areas named.
    std::string writeProfile(std::time_t newstime, const std::vector<std::string>& areas = {}) {
        cfg.INIpath = (sb_.work() / "test.ini").string();
        cfg.name = "Fred Tester";
        cfg.iAddress = "fred@example.org";
        cfg.fAddress = "2:240/5.1";
        cfg.log = "test.log";
        cfg.importMail = cfg.importNews = cfg.exportMail = transportTcpip;
        cfg.exportNews = transportSoup;
        cfg.POP3server = cfg.SMTPserver = cfg.NNTPserver = "127.0.0.1";
        cfg.POP3user = pop_.user();
        cfg.POP3pass = pop_.password();
        cfg.newGroups = 1;
        cfg.newstime = newstime;
        cfg.emailArea.name = "Email";
        cfg.emailArea.path = email().string();
        cfg.freeAreas();
        cfg.areaTable = new QVArea*[areas.size() + 1];
        for (const std::string& name : areas) {
            auto* a = new QVArea;
            a->name = name;
            a->path = (sb_.work() / name).string();
            cfg.areaTable[cfg.areaCount++] = a;
        }
        fs::remove(cfg.INIpath);
        cfg.saveINI();
        return cfg.INIpath;
    }
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-I", (sb_.work() / "test.ini").string()});
        return sb_.run(args, 60s);
    }
    std::uint32_t storedNewstime() {
        return qv::Profile::load((sb_.work() / "test.ini").string()).unsignedInteger("TCP/IP", "newstime").value_or(0);
    }
    fs::path email() const { return sb_.work() / "email"; }
    std::string log() const { return sb_.readFile(sb_.work() / "test.log"); }

    // Creation times and the server's clock have whole seconds.
    static void nextSecond() { std::this_thread::sleep_for(1100ms); }

    Sandbox sb_;
    Pop3Server pop_;
    NntpServer inn_;
};

// The new-group query of a run that fetches no news area keeps its time: the
// same new groups are mailed once, and a fresh profile's first query (which
// only records the time) lets the next run ask.
TEST_F(BatchRuns, NewGroupsAreMailedOnceAlsoWithoutNewsAreas) {
    QV_PEER_REQUIRE(pop_.start());
    QV_PEER_REQUIRE(inn_.start());
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh profile" : "a time stored");
        fs::remove(email().string() + ".sqd");
        fs::remove(email().string() + ".sqi");
        const std::string prefix = fresh ? "fresh.group" : "stored.group";
        nextSecond();
        const std::time_t since = std::time(nullptr);
        nextSecond();
        auto newGroups = [&] {
            for (int i = 0; i < 3; ++i) ASSERT_EQ(inn_.newGroup(prefix + std::to_string(i)), "");
            nextSecond();
        };
        if (!fresh) ASSERT_NO_FATAL_FAILURE(newGroups());
        writeProfile(fresh ? 0 : since);

        std::uint32_t last = fresh ? 0 : static_cast<std::uint32_t>(since);
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE("run " + std::to_string(r + 1));
            const ProgramResult res = run({"IN"});
            ASSERT_TRUE(res.exited) << res.err;
            EXPECT_EQ(res.exitCode, 0) << log();
            if (r == 0) EXPECT_GT(storedNewstime(), last) << "the query's time was not kept";
            EXPECT_GE(storedNewstime(), last);
            last = storedNewstime();
            if (fresh && r == 0) {
                nextSecond();
                ASSERT_NO_FATAL_FAILURE(newGroups());
            }
        }
        const auto mails = readArea(email().string());
        ASSERT_EQ(mails.size(), 1u) << log();
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(mails[0].text.find("\r" + prefix + std::to_string(i) + "\r"), std::string::npos)
                << mails[0].text;
    }
}

// ONLYLASTN carried out by a send-only run limits the fetch of the next run.
TEST_F(BatchRuns, OnlyLastNOfAnOutRunLimitsTheNextIn) {
    QV_PEER_REQUIRE(inn_.start());
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());
    ASSERT_EQ(inn_.feedNumbered({{"test.one", 5}}), "");
    writeProfile(0, {"test.one"});
    ASSERT_GT(squishmsg(email().c_str(), "test.one 2\r\r---\r * Origin: Fred's point (2:240/5.1)\r", "Fred Tester",
                        "2:240/5.1", "Quorvane", "ONLYLASTN", nullptr, nullptr, MSGLOCAL),
              0);

    ProgramResult res = run({"OUT"});
    ASSERT_TRUE(res.exited) << res.err;
    EXPECT_EQ(res.exitCode, 0) << log();
    EXPECT_TRUE(smtp.received().empty());
    res = run({"IN", "-N"});
    ASSERT_TRUE(res.exited) << res.err;
    EXPECT_EQ(res.exitCode, 0) << log();
    EXPECT_EQ(subjects((sb_.work() / "test.one").string()), "article 4;article 5;") << log();
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The texts of a log's error lines, each as the batch run tells it on
// standard error.
std::string errorLinesAsTold(const std::string& log) {
    std::string out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, 2, "# ") == 0 && end - at > 18) out += "quorvane: " + log.substr(at + 18, end - at - 18) + "\n";
        at = end + 1;
    }
    return out;
}

// The example configuration that is installed for new users, with the test
// servers, the test account and a folder of the sandbox put in: converted
// with -C and no display, it makes a profile whose password logs in.
TEST(BatchPeers, ExampleConfigurationMakesAWorkingProfile) {
    Pop3Server pop;
    pop.addMessage("From: Anna <anna@example.com>\r\nTo: jane@example.net\r\nSubject: Welcome\r\n"
                   "Message-ID: <welcome@example.com>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello Jane.\r\n");
    QV_PEER_REQUIRE(pop.start());

    Sandbox sb;
    std::string text = readAll(fs::path(QV_SOURCE_DIR) / "share/sample/example.cfg");
    ASSERT_NE(text.find("POP3SERVER pop.example.net jane secret\n"), std::string::npos);
    text = replaced(text, "pop.example.net jane secret", "127.0.0.1 " + pop.user() + " " + pop.password());
    for (const char* server : {"smtp.example.net", "news.example.net"}) text = replaced(text, server, "127.0.0.1");
    const fs::path squish = sb.work() / "squish";
    text = replaced(text, "/home/jane/squish", squish.string());
    const fs::path cfgFile = sb.home() / "quorvane.cfg";
    std::ofstream(cfgFile) << text;

    ProgramResult r = sb.run({"-C", cfgFile.string()});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path profile = sb.config() / "quorvane" / "Quorvane.ini";
    EXPECT_NE(r.out.find(profile.string()), std::string::npos) << r.out;
    const qv::Profile p = qv::Profile::load(profile.string());
    EXPECT_EQ(p.bytes("common", "name"), "Jane Doe");
    EXPECT_EQ(p.bytes("common", "iAddress"), "jane@example.net");
    EXPECT_EQ(p.bytes("TCP/IP", "POP3server"), "127.0.0.1");
    EXPECT_EQ(p.bytes("TCP/IP", "POP3user"), pop.user());
    EXPECT_NE(p.bytes("TCP/IP", "POP3pass"), pop.password()) << "never stored as typed";
    EXPECT_EQ(p.bytes("TCP/IP", "SMTPserver"), "127.0.0.1");
    EXPECT_EQ(p.bytes("TCP/IP", "NNTPserver"), "127.0.0.1");
    EXPECT_EQ(p.bytes("areas", "emailPath"), (squish / "email").string());
    EXPECT_EQ(p.integer("areas", "areas"), 2);
    EXPECT_EQ(p.bytes("areas", "area1name"), "comp.misc");
    EXPECT_EQ(p.bytes("areas", "area2path"), (squish / "alt.test").string());
    for (const char* direction : {"importMail", "importNews", "exportMail", "exportNews"})
        EXPECT_EQ(p.integer("common", direction), 0) << direction;

    // The next run reads the profile: the password works, the mail is
    // stored, and a run that went well is silent.
    r = sb.run({"IN", "-M"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << sb.readFile(sb.config() / "quorvane" / "Quorvane.log");
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_TRUE(pop.messages().empty());
    const std::vector<StoredMsg> mail = readArea((squish / "email").string());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(std::string(mail[0].x.subj, strnlen(mail[0].x.subj, sizeof mail[0].x.subj)), "Welcome");
}

// Servers nobody runs: the batch run ends with its bits and tells cron its
// error lines on standard error, each once, as the log has them.
TEST(BatchPeers, UnreachableServersAreToldOnStandardError) {
    QV_PEER_REQUIRE(enterNetNamespace());
    Sandbox sb;
    qv::Profile p;
    p.setBytes("common", "log", "test.log");
    for (const char* direction : {"importMail", "importNews", "exportMail", "exportNews"})
        p.setInteger("common", direction, 0);
    for (const char* server : {"POP3server", "SMTPserver", "NNTPserver"}) p.setBytes("TCP/IP", server, "127.0.0.1");
    p.setBytes("TCP/IP", "POP3user", "nobody");
    p.setBytes("areas", "emailPath", (sb.work() / "email").string());
    p.setInteger("areas", "areas", 1);
    p.setBytes("areas", "area1name", "test.one");
    p.setBytes("areas", "area1path", (sb.work() / "test.one").string());
    const std::string ini = (sb.work() / "test.ini").string();
    p.save(ini);

    const ProgramResult r = sb.run({"-I", ini, "IN"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0x01 | 0x02) << r.err;
    const std::string told = errorLinesAsTold(sb.readFile(sb.work() / "test.log"));
    EXPECT_NE(told.find("POP3 server 127.0.0.1"), std::string::npos) << told;
    EXPECT_NE(told.find("NNTP server 127.0.0.1"), std::string::npos) << told;
    EXPECT_EQ(r.err, told);
    EXPECT_EQ(r.out, "");
}

}  // namespace
