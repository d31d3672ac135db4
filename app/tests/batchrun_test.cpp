// The built program end to end, as cron runs it: quorvane IN on a SOUP
// packet without a display, then quorvane OUT of what the user wrote.

#include "app/tests/apptest_helper.h"
#include "core/squishmsg.h"
#include "engine/tests/areas_fixture.h"
#include "platform/msgapi/msgapi.h"
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Stored {
    std::string from, to, subject, text;
};

std::vector<Stored> messages(const fs::path& base) {
    std::vector<Stored> out;
    for (const StoredMsg& m : readArea(base))
        out.push_back({std::string(m.x.from, strnlen(m.x.from, sizeof m.x.from)),
                       std::string(m.x.to, strnlen(m.x.to, sizeof m.x.to)),
                       std::string(m.x.subj, strnlen(m.x.subj, sizeof m.x.subj)), m.text});
    return out;
}

// The profile of these runs: Demo User with a log and the e-mail area in
// the folder areas.
qv::Profile demoProfile(const fs::path& areas) {
    fs::create_directories(areas);
    qv::Profile p;
    p.setBytes("common", "name", "Demo User");
    p.setBytes("common", "iAddress", "demo@example.org");
    p.setBytes("common", "log", "test.log");
    p.setBytes("areas", "emailName", "Email");
    p.setBytes("areas", "emailPath", (areas / "email").string());
    return p;
}

TEST(BatchRun, FetchesTheSamplePacketIntoItsAreasThenSendsWhatTheUserWrote) {
    Sandbox sb;
    for (auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "share/sample/soup"))
        fs::copy_file(e.path(), sb.work() / e.path().filename());
    const fs::path areas = sb.work() / "areas";
    qv::Profile p = demoProfile(areas);
    for (const char* k : {"importMail", "importNews", "exportMail", "exportNews"}) p.setInteger("common", k, 1);
    p.setInteger("areas", "areas", 2);
    p.setBytes("areas", "area1name", "alt.test");
    p.setBytes("areas", "area1path", (areas / "alt.test").string());
    p.setBytes("areas", "area2name", "comp.misc");
    p.setBytes("areas", "area2path", (areas / "comp.misc").string());
    const std::string ini = (sb.work() / "test.ini").string();
    p.save(ini);

    ProgramResult r = sb.run({"-I", ini, "IN"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << sb.readFile(sb.work() / "test.log");
    // A run that went well is silent, as cron expects.
    EXPECT_EQ(r.err + r.out, "");

    auto mail = messages(areas / "email");
    auto alt = messages(areas / "alt.test");
    auto misc = messages(areas / "comp.misc");
    ASSERT_EQ(mail.size(), 3u);
    ASSERT_EQ(alt.size(), 2u);
    ASSERT_EQ(misc.size(), 1u);
    EXPECT_EQ(mail[0].from, "Anna Sender");
    EXPECT_EQ(mail[0].to, "Demo User");
    EXPECT_EQ(mail[0].subject, "Lunch on Friday");
    EXPECT_EQ(mail[1].subject, "Preisliste");
    EXPECT_NE(mail[1].text.find("Preise f\xfcr"), std::string::npos) << "stored as LATIN-1";
    EXPECT_EQ(alt[0].to, "all");
    EXPECT_EQ(alt[1].subject, "Does this group work?");
    EXPECT_EQ(misc[0].subject, "Tabs or blanks?");
    EXPECT_TRUE(fs::exists(sb.work() / "Files" / "figures.txt"));

    // The user answers in the news area; OUT writes the reply packet and
    // marks the message as sent.
    initmapi();
    ASSERT_GT(squishmsg((areas / "alt.test").c_str(), "It works here too.\r", "Demo User", "", "Dora Poster",
                        "Re: Does this group work?", nullptr, nullptr, 0),
              0);
    r = sb.run({"-I", ini, "-N", "OUT"});  // news only
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(sb.readFile(sb.work() / "REPLIES"), "NEWS\tnews\tB\n");
    const std::string news = sb.readFile(sb.work() / "NEWS.MSG");
    EXPECT_NE(news.find("Newsgroups: alt.test\n"), std::string::npos) << news;
    EXPECT_NE(news.find("It works here too."), std::string::npos) << news;
    _msgapi* a = MsgOpenArea((areas / "alt.test").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    _msgh* m = MsgOpenMsg(a, MOPEN_READ, 3);
    ASSERT_NE(m, nullptr);
    _xmsg x{};
    MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(x.attr & 0x10000) << "marked as sent (scanned)";
    MsgCloseMsg(m);
    MsgCloseArea(a);
    deinitmapi();
}

// The summary of a run with errors, its last line on standard error, says
// where the marked lines are: in the log file it names, or, without one, in
// the log as always.
TEST(BatchRun, ErrorSummaryNamesTheLogFile) {
    const struct {
        const char* log;
        bool named;
    } cases[] = {{"test.log", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        Sandbox sb;
        qv::Profile p = demoProfile(sb.work() / "areas");
        p.setBytes("common", "log", c.log);
        const std::string ini = (sb.work() / "test.ini").string();
        p.save(ini);
        std::ofstream(sb.work() / "AREAS") << "0000001\tno.such.group\tun\n";

        const ProgramResult r = sb.run({"-I", ini, "-S", "IN"});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0x08) << r.err;
        const std::string summary = "quorvane: There were errors in this run; see the lines marked #" +
                                    (c.named ? " in " + (sb.work() / "test.log").string() : std::string()) + "\n";
        ASSERT_GE(r.err.size(), summary.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
        EXPECT_EQ(fs::exists(sb.work() / "test.log"), c.named);
    }
}

// Cron gives the run no PGPPATH, so PGP is off: a mail to an address on the
// encode or the encode-and-sign list is held, neither sent in clear nor
// marked, with an error line naming it and bit 0x20 beside 0x80; the other
// mails go, one to an address on the sign list unsigned.
TEST(BatchRun, MailToBeEncryptedIsHeldWhilePgpIsOff) {
    Sandbox sb;
    sb.env["PGPPATH"] = "";
    const fs::path areas = sb.work() / "areas";
    qv::Profile p = demoProfile(areas);
    p.setInteger("common", "exportMail", 1);
    p.setBytes("PGP", "user", "Demo User <demo@example.org>");
    p.setInteger("PGP", "encode", 1);
    p.setBytes("PGP", "encode1address", "bob@example.net");
    p.setBytes("PGP", "encode1ID", "Bob Key");
    p.setInteger("PGP", "encodeSign", 1);
    p.setBytes("PGP", "encodeSign1address", "carl@example.net");
    p.setBytes("PGP", "encodeSign1ID", "Carl Key");
    p.setInteger("PGP", "sign", 1);
    p.setBytes("PGP", "sign1address", "dora@example.net");
    const std::string ini = (sb.work() / "test.ini").string();
    p.save(ini);
    initmapi();
    for (const char* to : {"bob@example.net", "carl@example.net", "dora@example.net", "eve@example.net"})
        ASSERT_GT(squishmsg((areas / "email").c_str(), "Only for you.\r", "Demo User", "", to, "secret", nullptr,
                            nullptr, 0),
                  0);

    const ProgramResult r = sb.run({"-I", ini, "-S", "-M", "OUT"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0x80 | 0x20) << r.err;
    const std::string packet = sb.readFile(sb.work() / "MAIL.MSG");
    for (const char* to : {"dora@example.net", "eve@example.net"})
        EXPECT_NE(packet.find(std::string("\nTo: ") + to + "\n"), std::string::npos) << to << packet;
    for (const char* to : {"bob@", "carl@"}) EXPECT_EQ(packet.find(to), std::string::npos) << to << packet;
    EXPECT_EQ(packet.find("PGP"), std::string::npos) << "nothing signed" << packet;
    const std::vector<StoredMsg> stored = readArea(areas / "email");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].x.attr & 0x10000, 0u) << "bob's mail not marked";
    EXPECT_EQ(stored[1].x.attr & 0x10000, 0u) << "carl's mail not marked";
    EXPECT_NE(stored[2].x.attr & 0x10000, 0u);
    EXPECT_NE(stored[3].x.attr & 0x10000, 0u);
    // An error line for each held mail, naming its number and address, on
    // standard error as well.
    const std::string log = sb.readFile(sb.work() / "test.log");
    for (const char* line : {" 1 to bob@example.net ", " 2 to carl@example.net "}) {
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << log;
        EXPECT_EQ(log.rfind("\n# ", at), log.rfind('\n', at)) << "an error line: " << log;
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    deinitmapi();
}

}  // namespace
