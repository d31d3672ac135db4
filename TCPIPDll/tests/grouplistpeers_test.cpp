// The new-group query, the full list and the mailed group list against a
// real INN in the test's own network namespace.
#include "engine/tests/areas_fixture.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "TCPIPDll/newgroups.h"
#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/smtpexport.h"
#include "TCPIPDll/tests/grouplists_fixture.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "testpeers/testpeers.h"

using namespace qv::testpeers;

namespace {

class InnGroupLists : public GroupListTest {
protected:
    void SetUp() override {
        // A fatal failure in the base setup ends SetUp here, so no test body runs on a
        // half-prepared fixture.
        ASSERT_NO_FATAL_FAILURE(GroupListTest::SetUp());
        useFakePort(119);
    }
    // Mail goes to the peer's port 25, news to 119; Fred Tester sends.
    void keepSmtpExport() {
        // The service name "smtp" maps to 25 and every other name to 119, so mail and news reach
        // the peers on their standard ports.
        setServiceLookup([](const char* name) { return std::string_view(name) == "smtp" ? 25 : 119; });
        keepExportUser();
        keep(cfg.SMTPserver) = "127.0.0.1";
        keep(cfg.SMTPip) = "";
    }
};

TEST_F(InnGroupLists, NewGroupsAreReportedOnceAfterTheFirstQuery) {
    NntpServer inn;
    QV_PEER_REQUIRE(inn.start());

    // Creation times and the server's time have whole seconds, and a group
    // of the very second of the last query comes again: wait a second.
    const auto nextSecond = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    nextSecond();
    // The first query ever only records the server's time.
    queryNewGroups(nullptr);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    // The first query stores the server's time in newstime; the second must move it forward.
    const std::time_t first = cfg.newstime;
    EXPECT_NE(first, 0);
    EXPECT_TRUE(readArea("email").empty());

    nextSecond();
    ASSERT_EQ(inn.newGroup("alt.fresh.one"), "");
    ASSERT_EQ(inn.newGroup("comp.Fresh"), "");
    nextSecond();
    queryNewGroups(nullptr);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_GT(cfg.newstime, first);
    auto mails = readArea("email");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_STREQ(mails[0].x.from, "Quorvane");
    EXPECT_STREQ(mails[0].x.to, "Fred Tester");
    EXPECT_EQ(mails[0].x.subj, resString(txt::newGroupsSubject));
    EXPECT_TRUE(mails[0].x.attr & MSGPRIVATE);
    // Mail text uses CR line ends; the doubled CR shows the first new group follows an empty line.
    EXPECT_NE(mails[0].text.find("\r\ralt.fresh.one\r"), std::string::npos) << mails[0].text;
    EXPECT_NE(mails[0].text.find("\rcomp.Fresh\r"), std::string::npos) << mails[0].text;
    // test.one existed before the first query, so it must not be reported as new.
    EXPECT_EQ(mails[0].text.find("test.one"), std::string::npos);
    EXPECT_EQ(mails[0].control.rfind("\x01MSGID: fred@example.org <QV099.2a", 0), 0u);
    // Both the in-memory tree and the newsgroups file must have learned the new groups.
    EXPECT_NE(baum.snapshot()->sucheDatei("comp.Fresh"), nullptr);
    EXPECT_NE(readNewsgroups(newsgroupsFile).sucheDatei("alt.fresh.one"), nullptr);

    // Nothing new: no netmail.
    queryNewGroups(nullptr);
    EXPECT_EQ(readArea("email").size(), 1u);
    EXPECT_NE(log().find(resString(txt::newGroupsNone)), std::string::npos);
}

TEST_F(InnGroupLists, LoginIsGivenWhenTheServerAsks) {
    NntpServer inn;
    NntpServer::Options options;
    options.requireAuth = true;
    QV_PEER_REQUIRE(inn.start(options));
    cfg.NNTPuser = inn.user();
    cfg.NNTPpass = inn.password();
    // newstime an hour back makes this a later query, not the first, so test.one, present since
    // the server started, is reported as new.
    cfg.newstime = std::time(nullptr) - 3600;
    queryNewGroups(nullptr);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    const auto mails = readArea("email");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].text.find("\rtest.one\r"), std::string::npos) << mails[0].text;
}

TEST_F(InnGroupLists, FullListFillsTheTreeAndIsMailedInParts) {
    NntpServer inn;
    NntpServer::Options options;
    // With the configured groups cleared, INN has only control, control.cancel and junk, so with
    // the 2497 added groups the tree holds 2500.
    options.groups.clear();
    QV_PEER_REQUIRE(inn.start(options));
    // 2497 groups and control, control.cancel, junk. One ctlinnd newgroup
    // each would take minutes: the active file is edited while the server
    // is throttled, as its manual describes.
    ASSERT_EQ(inn.ctlinnd({"-t", "10", "throttle", "qvtest"}).status, 0);
    {
        std::ofstream active(inn.dir() / "db/active", std::ios::app);
        std::ofstream descriptions(inn.dir() / "db/newsgroups", std::ios::app);
        for (int i = 0; i < 2497; ++i) {
            active << "qv.g" << i << " 0000000000 0000000001 y\n";
            descriptions << "qv.g" << i << "\tTest group " << i << "\n";
        }
    }
    // reload makes INN read the edited active file, and go lifts the throttle so the server
    // answers again.
    ASSERT_EQ(inn.ctlinnd({"-t", "10", "reload", "active", "qvtest"}).status, 0);
    ASSERT_EQ(inn.ctlinnd({"-t", "10", "go", "qvtest"}).status, 0);

    fetchAllNewsgroups();
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_EQ(baum.snapshot()->groupCount(), 2500u);
    const NewsgroupLeaf* leaf = baum.snapshot()->sucheDatei("qv.g2496");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->description, "Test group 2496");

    // A local command mail to Quorvane; mailGroupList below answers it from the open message.
    ASSERT_GT(squishmsg("email", "x\r", "Fred Tester", "2:240/5.1", "Quorvane", "ALLGROUPSNR", nullptr, nullptr,
                        MSGLOCAL),
              0);
    LockedArea locked("email", 0, OnAreaFailure::goOn);
    _msgapi* area = locked.get();
    ASSERT_NE(area, nullptr);
    _msgh* msg = MsgOpenMsg(area, MOPEN_RW, 1);
    _xmsg header{};
    ASSERT_GE(MsgReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr), 0);
    mailGroupList(area, msg, header, GroupListKind::namesOnly);
    MsgCloseMsg(msg);
    locked.close();

    const auto mails = readArea("email");
    // The request plus three list parts; the request itself ends up marked scanned.
    ASSERT_EQ(mails.size(), 4u);
    EXPECT_TRUE(mails[0].x.attr & MSGSCANNED);
    // The 2500 names come in parts of 1000, 1000 and 500; each part has five CR-ended lines
    // besides the names, so the third counts 505.
    const std::vector<int> parts = {1000, 1000, 500};
    for (int i = 0; i < 3; ++i) {
        const StoredMsg& m = mails[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(std::count(m.text.begin(), m.text.end(), '\r'), parts[static_cast<std::size_t>(i)] + 5);
        EXPECT_EQ(m.x.subj, formatText(txt::groupListSubject, i + 1));
        char id[64];
        // Each part's MSGID carries the next counter value in hex (0x2a, 0x2b, 0x2c), so the parts
        // get consecutive ids.
        std::snprintf(id, sizeof id, "\x01MSGID: fred@example.org <QV099.%x", 0x2a + i);
        EXPECT_EQ(m.control.rfind(id, 0), 0u) << m.control;
    }
    // INN answers LIST NEWSGROUPS itself.
    cfg.msgIdCounter = 0x2a;
    cfg.maxLinesList = 0;
    locked = LockedArea("email", 0, OnAreaFailure::goOn);
    area = locked.get();
    ASSERT_NE(area, nullptr);
    msg = MsgOpenMsg(area, MOPEN_RW, 1);
    ASSERT_GE(MsgReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr), 0);
    mailGroupList(area, msg, header, GroupListKind::described);
    MsgCloseMsg(msg);
    locked.close();
    const auto all = readArea("email");
    ASSERT_EQ(all.size(), 5u);
    // Name and description are separated by a tab.
    EXPECT_NE(all[4].text.find("\rqv.g2496\tTest group 2496\r"), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// A command mail goes to INN during the SMTP export and never to the mail
// server; the ordinary mail beside it is sent.
TEST_F(InnGroupLists, CommandMailIsCarriedOutAndNeverSent) {
    NntpServer inn;
    QV_PEER_REQUIRE(inn.start());
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());
    keepSmtpExport();
    ASSERT_GT(squishmsg("email", "x\r", "Fred Tester", "2:240/5.1", "Quorvane", "ALLGROUPSNC", nullptr, nullptr,
                        MSGLOCAL),
              0);
    ASSERT_GT(squishmsg("email", "TO: x@example.com\rtext\r", "Fred Tester", "2:240/5.1", "Someone", "plain",
                        nullptr, nullptr, MSGLOCAL),
              0);
    scanMailAreas();
    // Only the ordinary mail is counted as exported; the command mail is carried out against INN
    // instead.
    EXPECT_EQ(exportSmtpMail(), 1);
    cfg.cleanImpExp();
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();

    const auto got = smtp.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"x@example.com"});
    const auto mails = readArea("email");
    // The command mail, the ordinary mail and the group list INN's answer produced.
    ASSERT_EQ(mails.size(), 3u) << log();
    EXPECT_TRUE(mails[0].x.attr & MSGSCANNED);
    EXPECT_TRUE(mails[1].x.attr & MSGSCANNED);
    EXPECT_NE(mails[2].text.find("\rtest.one"), std::string::npos) << mails[2].text;
}

// ONLYLASTN carried out by the SMTP export limits the next news import of
// the named area to its newest articles; the mail server sees nothing.
TEST_F(InnGroupLists, OnlyLastNCommandLimitsTheNextImport) {
    NntpServer inn;
    QV_PEER_REQUIRE(inn.start());
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());
    keepSmtpExport();
    keep(cfg.maxThreads) = 2;
    keep(cfg.newsHeader) = 0;
    keep(cfg.echotoss) = "";

    // test.one gets five numbered articles and test.two three.
    ASSERT_EQ(inn.feedNumbered({{"test.one", 5}, {"test.two", 3}}), "");

    QVArea* one = addNewsArea("test.one");
    QVArea* two = addNewsArea("test.two");  // not named: fetched whole
    // The body's first line names the area and the count; the tearline and origin follow as in any
    // netmail.
    ASSERT_GT(squishmsg("email", "test.one 2\r\r---\r * Origin: Fred's point (2:240/5.1)\r", "Fred Tester",
                        "2:240/5.1", "Quorvane", "ONLYLASTN", nullptr, nullptr, MSGLOCAL),
              0);
    scanMailAreas();
    // Zero: the command mail is not sent by mail.
    EXPECT_EQ(exportSmtpMail(), 0);
    cfg.cleanImpExp();
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    EXPECT_EQ(one->onlyLast, 2);
    EXPECT_EQ(two->onlyLast, 0);
    EXPECT_TRUE(smtp.received().empty());
    const auto mails = readArea("email");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].x.attr & MSGSCANNED);

    // Two newest articles from test.one plus all three of test.two.
    EXPECT_EQ(importNNTPNewsAreas(), 2 + 3);
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    const auto subjects = [](const std::string& path) {
        std::string s;
        for (const StoredMsg& m : readArea(path)) s += std::string(m.x.subj) + ";";
        return s;
    };
    EXPECT_EQ(subjects("test.one"), "article 4;article 5;");
    EXPECT_EQ(subjects("test.two"), "article 1;article 2;article 3;");
    // The limit applies to one import only; lastNum 5 shows the skipped articles still count as
    // seen.
    EXPECT_EQ(one->onlyLast, 0);
    EXPECT_EQ(one->lastNum, 5u);
    EXPECT_TRUE(smtp.received().empty());
}

}  // namespace
