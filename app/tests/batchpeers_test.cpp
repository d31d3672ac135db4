// The built program as cron and a new user without a display meet it, in a
// network namespace of its own: a first profile made from the example text
// configuration fetches from Dovecot, and servers nobody runs are told on
// standard error.

#include "app/tests/apptest_helper.h"
#include "engine/tests/areas_fixture.h"
#include "platform/profile/qvprofile.h"
#include "testpeers/testpeers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv::testpeers;

namespace {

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
