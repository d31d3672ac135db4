// Command mails met by the mail export loop: carried out, answered in their
// own area, marked or deleted, never handed to the output.
#include "engine/tests/areas_fixture.h"

#include <memory>

#include "TCPIPDll/commandmails.h"
#include "TCPIPDll/tests/grouplists_fixture.h"
#include "core/squishmsg.h"
#include "engine/exportloop.h"
#include "engine/outgoingscan.h"

namespace {

// Records only the recipient of each mail record handed to the output and always reports success,
// so a test can see exactly which records left the export loop.
class Recipients : public MailOutput {
public:
    bool putMail(const std::string&, const std::string&, const std::string& recipient) override {
        recipients.push_back(recipient);
        return true;
    }
    std::vector<std::string> recipients;
};

// Each test stores messages in squish areas, runs the scan and mail export with the command-mail
// handler, and then checks the areas, the fake news servers' scripts and the log; SetUp points the
// news server at the loopback address.
class CommandMails : public GroupListTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(GroupListTest::SetUp());
        keepExportUser();
        keep(cfg.NNTPserver) = "127.0.0.1";
        keep(cfg.maxLinesList) = 0;
    }
    // Fails the calling test when squishmsg does not return a positive number; every message comes
    // from the same sender and address, with the attribute bits given.
    static void store(const char* area, const char* to, const char* subject, std::uint32_t attr,
                      const char* text = "x\r") {
        ASSERT_GT(squishmsg(area, text, "Fred Tester", "2:240/5.1", to, subject, nullptr, nullptr, attr), 0);
    }
    // The scan and the mail export with the command handler; the mail records
    // handed to the output.
    std::vector<std::string> exportMail() {
        scanMailAreas();
        Recipients out;
        // The handler is made fresh for each export and lives only until the export returns.
        auto handler = makeCommandMailHandler();
        exportMailAreas(out, handler.get());
        cfg.cleanImpExp();
        return out.recipients;
    }
};

// One NNTP session answering LIST NEWSGROUPS with a single described group: C is a line the client
// must send, S a line the server writes, ending in the end line "."; the subjects that ask for
// descriptions expect it.
const std::vector<Step> describedList = {C("LIST NEWSGROUPS"), S("215 descriptions"), S("alt.test\tTesting"),
                                         S(".")};

TEST_F(CommandMails, GroupListIsAnsweredInTheAreaOfTheCommandAndNeverSent) {
    addList(cfg.senderLists, cfg.senderListCount, "list")->subject = "list@example.net";
    store("email", "quorvane", "  allgroups please", MSGLOCAL | MSGKILL);
    store("email", "Someone", "plain", MSGLOCAL, "TO: x@example.com\rtext\r");
    store("list", "QuorVane", "ALLGROUPSNR", MSGLOCAL);
    FakeServer first(session(describedList));
    FakeServer second(session({C("LIST"), S("215 list"), S("alt.test 10 1 y"), S(".")}));
    // The first connection must ask LIST NEWSGROUPS and the second LIST, so this order ties the
    // email area's command to the first server and the list area's ALLGROUPSNR to the second.
    fakeNntpPorts() = {first.port(), second.port()};

    EXPECT_EQ(exportMail(), std::vector<std::string>{"x@example.com"});
    EXPECT_EQ(first.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(second.mismatches(), std::vector<std::string>{});

    // The killed command is gone; its answer follows the plain mail.
    const auto mail = readArea("email");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_STREQ(mail[0].x.subj, "plain");
    EXPECT_EQ(mail[1].text, heading(txt::groupListHeading) + "\r\ralt.test\tTesting\r" + tearOrigin);
    const auto list = readArea("list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].x.attr & MSGSCANNED);
    EXPECT_EQ(list[1].text, heading(txt::groupListHeading) + "\r\ralt.test\r" + tearOrigin);
    EXPECT_NE(log().find(resString(txt::commandMailGroupList)), std::string::npos);
}

// As the cases show, the suffix after ALLGROUPS picks the answer: NCX gives the LIST lines
// unchanged, X the group and its description, NR the names only; letter case and leading white
// space do not matter, but ALLGROUP or any other first word is no command.
TEST_F(CommandMails, FirstWordOfTheSubjectChoosesTheCommand) {
    struct Case {
        const char* subject;
        std::vector<Step> steps;  // none: no connection
        const char* body;
    };
    const std::vector<Case> cases = {
        {"ALLGROUPSNCX", {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S(".")}, "alt.test 10 1 y\r"},
        {"AllGroupsX now", describedList, "alt.test\tTesting\r"},
        {"\tALLGROUPSNR", {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S(".")}, "alt.test\r"},
        {"ALLGROUP", {}, nullptr},
        {"HELP ALLGROUPS", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // Both area files are removed so that each case starts from an empty email area and
        // mail[0] is that case's message.
        std::filesystem::remove("email.sqd");
        std::filesystem::remove("email.sqi");
        store("email", "QUORVANE", c.subject, MSGLOCAL);
        std::unique_ptr<FakeServer> srv;
        if (!c.steps.empty()) {
            srv = std::make_unique<FakeServer>(session(c.steps));
            useFakePort(srv->port());
        } else {
            useFakePort(-1);
        }
        EXPECT_TRUE(exportMail().empty());
        const auto mail = readArea("email");
        // A subject that is no command leaves the message unmarked, makes no connection and sets
        // no error flag.
        if (!c.body) {
            ASSERT_EQ(mail.size(), 1u);
            EXPECT_FALSE(mail[0].x.attr & MSGSCANNED);
            EXPECT_EQ(cfg.errorFlags.load(), 0u);
            continue;
        }
        EXPECT_EQ(srv->mismatches(), std::vector<std::string>{});
        ASSERT_EQ(mail.size(), 2u);
        EXPECT_TRUE(mail[0].x.attr & MSGSCANNED);
        // The answer is appended after the command and holds the heading, a blank line, the list
        // lines and the tear and origin lines.
        EXPECT_EQ(mail[1].text, heading(txt::groupListHeading) + "\r\r" + c.body + tearOrigin);
    }
}

// keepFiles leaves a command unmarked but still deletes one with the kill
// attribute; without a news server nothing runs, nothing is marked, and a
// command waiting for the server is not deleted; nor is one whose list broke
// off, which runs again.
TEST_F(CommandMails, MarkingAndKilling) {
    // One case of the table: left counts the command and its answer together; marked is only
    // checked when the command stays in the area.
    struct Case {
        const char* name;
        bool keepFiles;
        bool server;
        std::uint32_t attr;
        std::size_t left;  // messages left in the area
        bool marked;       // the command, when left
        bool cut = false;  // the list breaks off
    };
    const std::vector<Case> cases = {
        {"marked", false, true, 0, 2, true},
        {"keepFiles", true, true, 0, 2, false},
        {"killed", false, true, MSGKILL, 1, false},
        {"killed with keepFiles", true, true, MSGKILL, 1, false},
        {"no server", false, false, 0, 1, false},
        {"no server, kill attribute", false, false, MSGKILL, 1, false},
        {"list cut short", false, true, 0, 1, false, true},
        {"list cut short, kill attribute", false, true, MSGKILL, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("email.sqd");
        std::filesystem::remove("email.sqi");
        cfg.keepFiles = c.keepFiles;
        cfg.NNTPserver = c.server ? "127.0.0.1" : "";
        cfg.errorFlags = 0;
        store("email", "Quorvane", "ALLGROUPS", MSGLOCAL | c.attr);
        std::unique_ptr<FakeServer> srv;
        if (c.server) {
            std::vector<Step> steps = describedList;
            // Replacing the end line "." with Close() makes the server end the connection in the
            // middle of the list.
            if (c.cut) steps.back() = Close();
            srv = std::make_unique<FakeServer>(session(steps, !c.cut));
            useFakePort(srv->port());
        } else {
            useFakePort(-1);
        }
        EXPECT_TRUE(exportMail().empty());
        const auto mail = readArea("email");
        ASSERT_EQ(mail.size(), c.left);
        // The command stays unless it is killed and its answer came. Example: "killed" (MSGKILL,
        // server, not cut) gives false and leaves only the answer (left 1); "no server, kill
        // attribute" gives true and leaves only the command (left 1).
        const bool commandLeft = c.attr == 0 || !c.server || c.cut;
        if (commandLeft) {
            EXPECT_STREQ(mail[0].x.subj, "ALLGROUPS");
            EXPECT_EQ((mail[0].x.attr & MSGSCANNED) != 0, c.marked);
        }
        if (c.server && !c.cut) {
            EXPECT_EQ(mail.back().text.rfind(heading(txt::groupListHeading), 0), 0u);
        }
        // Only a list that broke off sets errNewsImport; a missing server is no error.
        EXPECT_EQ(cfg.errorFlags.load(), c.cut ? std::uint32_t(errNewsImport) : 0u);
    }
}

// Each body line with a known area name and a number sets that area's onlyLast. Traced through the
// text: comp.lang.c 20 sets 20; the tab-separated alt.test 5 sets 5 despite the leading spaces and
// trailing words; no.such.area, ALT.TEST 9, a name without a number and a lone number change
// neither area.
TEST_F(CommandMails, OnlyLastNSetsTheNamedAreas) {
    QVArea* c = addNewsArea("comp.lang.c");
    QVArea* a = addNewsArea("alt.test");
    const char* text =
        "comp.lang.c 20\r"
        "  alt.test\t5 articles\r"
        "no.such.area 7\r"
        "ALT.TEST 9\r"
        "comp.lang.c\r"
        "3\r"
        "\r"
        "---\r"
        " * Origin: 4 (2:240/5.1)\r";
    struct Case {
        bool keepFiles;
        bool marked;
    };
    for (const Case k : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(k.keepFiles ? "keepFiles" : "marked");
        std::filesystem::remove("email.sqd");
        std::filesystem::remove("email.sqi");
        // Both values are reset before each round, so the second round shows that the command set
        // them again.
        c->onlyLast = a->onlyLast = 0;
        cfg.keepFiles = k.keepFiles;
        cfg.settingsChanged = 0;
        store("email", "QUORVANE", "OnlyLastN", MSGLOCAL, text);
        EXPECT_TRUE(exportMail().empty());
        EXPECT_EQ(c->onlyLast, 20);
        EXPECT_EQ(a->onlyLast, 5);
        // Saved by the run that carried it out, which may fetch no news.
        EXPECT_EQ(cfg.settingsChanged.load(), 1);
        const auto mail = readArea("email");
        ASSERT_EQ(mail.size(), 1u);
        // The command is never deleted here; keepFiles only decides whether it is marked as
        // scanned.
        EXPECT_EQ((mail[0].x.attr & MSGSCANNED) != 0, k.marked);
    }
    // Without a news server no command runs.
    cfg.NNTPserver.clear();
    // Reset so that an unchanged 0 shows the command did not run.
    c->onlyLast = 0;
    std::filesystem::remove("email.sqd");
    std::filesystem::remove("email.sqi");
    store("email", "QUORVANE", "ONLYLASTN", MSGLOCAL, text);
    exportMail();
    EXPECT_EQ(c->onlyLast, 0);
    cfg.settingsChanged = 0;
}

}  // namespace
