// The new-group query, the full group list for the tree and the mailed group
// list, against the scripted server.
#include "engine/tests/areas_fixture.h"

#include <fstream>

#include "TCPIPDll/newgroups.h"
#include "TCPIPDll/tests/grouplists_fixture.h"
#include "core/squishmsg.h"
#include "core/texts.h"

namespace {

// Builds the instant from fields read as UTC: timegm ignores TZ, so the "XST5" zone the fixture
// sets does not shift these constants, while code under test that uses local time would be off by
// five hours.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Same instant as newgroupsLine, which carries it as two-digit year, month, day, then hour, minute
// and second with GMT. A query that starts from lastQuery must send exactly that line.
const std::time_t lastQuery = utc(2026, 12, 1, 10, 20, 30);
const std::time_t serverNow = utc(2026, 12, 14, 12, 0, 0);
const char* const dateReply = "111 20261214120000";
const char* const newgroupsLine = "NEWGROUPS 261201 102030 GMT";

// One run of queryNewGroups: newstime and keepFiles go in, and the script follows the greeting.
// The last three fields are what must hold afterwards: the saved query time, the error bits, and
// the groups the netmail lists. An empty list means no netmail at all.
struct NewGroupsCase {
    const char* name;
    std::time_t newstime;
    int keepFiles;
    std::vector<Step> steps;  // after the greeting
    std::time_t newstimeAfter;
    std::uint32_t errors;
    std::vector<std::string> reported;  // groups in the netmail; none: no netmail
};

class NewGroupsQuery : public GroupListTest {};

TEST_F(NewGroupsQuery, ReportsNewGroupsAndMovesTheTimeOnlyAfterAWholeList) {
    const std::vector<NewGroupsCase> cases = {
        {"first query only records the time", 0, 0, {C("DATE"), S(dateReply)}, serverNow, 0, {}},
        {"first query with keepFiles", 0, 1, {C("DATE"), S(dateReply)}, 0, 0, {}},
        {"new groups",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"), S("alt.new 0000000000 0000000001 y"),
          S("comp.Fresh\t 12 1 m  "), S(".")},
         serverNow,
         0,
         {"alt.new", "comp.Fresh"}},
        {"new groups with keepFiles",
         lastQuery,
         1,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"), S("alt.new 1 1 y"), S(".")},
         lastQuery,
         0,
         {"alt.new"}},
        {"no new group",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"), S(".")},
         serverNow,
         0,
         {}},
        {"login asked for once",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("480 login first"), C("AUTHINFO USER reader"),
          S("381 password"), C("AUTHINFO PASS secret"), S("281 ok"), C(newgroupsLine), S("231 list"),
          S("alt.new 1 1 y"), S(".")},
         serverNow,
         0,
         {"alt.new"}},
        {"login refused",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("480 login first"), C("AUTHINFO USER reader"),
          S("381 password"), C("AUTHINFO PASS secret"), S("481 no")},
         lastQuery,
         errNewsImport,
         {}},
        {"a name the stored list could not give back",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"), S("alt.new\x01group 1 1 y"),
          S("alt.fine 1 1 y"), S(".")},
         serverNow,
         0,
         {"alt.fine"}},
        {"temporary refusal",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("400 try later")},
         lastQuery,
         0,
         {}},
        {"403", lastQuery, 0, {C("DATE"), S(dateReply), C(newgroupsLine), S("403 broken")}, lastQuery, 0, {}},
        {"refused for good",
         lastQuery,
         0,
         {C("DATE"), S(dateReply), C(newgroupsLine), S("502 not for you")},
         lastQuery,
         errNewsImport,
         {}},
        {"unknown server time keeps the old one",
         lastQuery,
         0,
         {C("DATE"), S("500 what"), C(newgroupsLine), S("231 list"), S(".")},
         lastQuery,
         0,
         {}},
    };
    // Each case starts from scratch. The flags are cleared, the email area files are deleted so
    // readArea sees only this case's mail, and a stored list with one group is written. Then the
    // tree is unloaded so the query finds it not in memory.
    for (const NewGroupsCase& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.newstime = c.newstime;
        cfg.keepFiles = c.keepFiles;
        cfg.errorFlags = 0;
        cfg.settingsChanged = 0;
        std::filesystem::remove_all("email.sqd");
        std::filesystem::remove_all("email.sqi");
        NewsgroupTree before;
        before.addNewsgroup("old.group", "kept");
        ASSERT_TRUE(saveNewsgroups(before, newsgroupsFile));
        baum.unload();

        // session() adds the greeting and "mode reader" before the steps and QUIT after them.
        // useFakePort makes every service lookup return this server's port.
        FakeServer srv(session(c.steps));
        useFakePort(srv.port());
        queryNewGroups(nullptr);
        // An empty list means the client sent exactly the scripted commands, in order, and no
        // more.
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
        EXPECT_EQ(cfg.newstime, c.newstimeAfter);
        // A moved time is saved at the end of the run, whatever else it did.
        EXPECT_EQ(cfg.settingsChanged.load(), c.newstimeAfter != c.newstime ? 1 : 0);
        EXPECT_EQ(cfg.errorFlags.load(), c.errors);

        // Read before the stored-list checks. A case that reports nothing must leave the area
        // empty.
        const auto mails = readArea("email");
        // The query never reads the stored list; its groups join it.
        EXPECT_FALSE(baum.loaded());
        const NewsgroupTree stored = readNewsgroups(newsgroupsFile);
        // The "\x01" case stores only alt.fine: a name refused here is neither stored nor mailed,
        // so the count is 1 + 1.
        EXPECT_EQ(stored.groupCount(), 1 + c.reported.size());
        ASSERT_NE(stored.sucheDatei("old.group"), nullptr);
        EXPECT_EQ(stored.sucheDatei("old.group")->description, "kept");
        // With no reported group, not even an empty netmail may be written. This holds for the
        // first query (newstime 0), refusals, and an empty 231 list.
        if (c.reported.empty()) {
            EXPECT_TRUE(mails.empty());
            continue;
        }
        ASSERT_EQ(mails.size(), 1u);
        // The heading names the time asked from.
        std::string text = heading(txt::newGroupsHeading, cfg.stringFromDate(lastQuery)) + "\r\r";
        // Each group is one line ending in "\r", in the server's order. Each mailed group must
        // also be in the stored list.
        for (const auto& g : c.reported) {
            text += g + "\r";
            EXPECT_NE(stored.sucheDatei(g), nullptr) << g;
        }
        // The text ends with tearOrigin, "\r---\r * Origin: ...\r", right after the last group's
        // "\r".
        EXPECT_EQ(mails[0].text, text + tearOrigin);
        // The sender, recipient, subject and private flag make the netmail a local message
        // addressed to cfg.name.
        EXPECT_STREQ(mails[0].x.from, "Quorvane");
        EXPECT_STREQ(mails[0].x.to, "Fred Tester");
        EXPECT_EQ(mails[0].x.subj, resString(txt::newGroupsSubject));
        EXPECT_TRUE(mails[0].x.attr & MSGPRIVATE);
        // The origin net comes from cfg.fAddress "2:240/5.1", zone 2, net 240.
        EXPECT_EQ(mails[0].x.orig.net, 240);
        // The MSGID starts with cfg.iAddress and the "<QV099." prefix; the counter follows.
        EXPECT_EQ(mails[0].control.rfind("\x01MSGID: fred@example.org <QV099.", 0), 0u) << mails[0].control;
        // Puts the counter back to the value SetUp set, so each case numbers its mail from the
        // same start.
        cfg.msgIdCounter = 0x2a;
    }
    // The settingsChanged value of the last case has been checked; it is cleared here before the
    // log checks.
    cfg.settingsChanged = 0;
    // All cases write to one log. newGroupsNone comes from the "no new group" case, nntpAuthFailed
    // from "login refused".
    EXPECT_NE(log().find(resString(txt::newGroupsNone)), std::string::npos);
    EXPECT_NE(log().find(formatText(txt::nntpAuthFailed, cfg.NNTPserver)), std::string::npos);
    // The refused name is logged with its control byte written as the four characters "\x01", not
    // as the raw byte.
    EXPECT_NE(log().find(formatText(txt::groupNameRefused, "alt.new\\x01group")), std::string::npos);
}

// The stored list is only appended to: its lines stay as they are, a last
// line cut short is ended first, and a group it holds is not appended again.
// A tree in memory (a newsgroup window is open) gets the groups as a
// new snapshot; the one a reader holds stays as it was.
TEST_F(NewGroupsQuery, NewGroupsAreAppendedAndReachALoadedTreeAsANewSnapshot) {
    // "cut.gro" has no line end, as in a file cut off while being written. The query must end it
    // with "\n" before appending, or the new group would be glued to it.
    const std::string old = "old.one\tFirst\nold.two\t\ncut.gro";
    {
        std::ofstream f(newsgroupsFile, std::ios::binary);
        f << old;
    }
    // Reading the file into a snapshot gives a tree in memory, as an open newsgroup window would.
    // held keeps that first snapshot.
    baum.unload();
    const auto held = baum.snapshot();
    ASSERT_EQ(held->groupCount(), 2u);

    cfg.newstime = lastQuery;
    // The server names old.one, which the stored list already holds, and one new group. Only
    // alt.new may be appended.
    FakeServer srv(session({C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"), S("old.one 1 1 y"),
                            S("alt.new 1 1 y"), S(".")}));
    useFakePort(srv.port());
    queryNewGroups(nullptr);
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});

    // The old bytes stay untouched. "\n" ends the cut line, then alt.new follows with an empty
    // description.
    EXPECT_EQ(readFile(newsgroupsFile), old + "\nalt.new\t\n");
    // The snapshot taken before the query is not changed in place. A reader keeps a consistent
    // tree.
    EXPECT_EQ(held->groupCount(), 2u);
    EXPECT_EQ(held->sucheDatei("alt.new"), nullptr);
    const auto now = baum.snapshot();
    const NewsgroupTree stored = readNewsgroups(newsgroupsFile);
    // The snapshot now in memory and the reread file must agree: same count, the new group, and
    // old.one's description kept.
    for (const NewsgroupTree* t : {now.get(), &stored}) {
        EXPECT_EQ(t->groupCount(), 3u);
        EXPECT_NE(t->sucheDatei("alt.new"), nullptr);
        ASSERT_NE(t->sucheDatei("old.one"), nullptr);
        EXPECT_EQ(t->sucheDatei("old.one")->description, "First");
    }
}

// A server that names the same groups in every answer (one of them twice)
// leaves each group once in the stored list, however often it is asked.
TEST_F(NewGroupsQuery, TheSameAnswerThreeTimesStoresEachGroupOnce) {
    // Each run starts from lastQuery and gets the same answer, which names alt.same twice. The
    // file must hold each group once after every run, not just after the first.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        cfg.newstime = lastQuery;
        FakeServer srv(session({C("DATE"), S(dateReply), C(newgroupsLine), S("231 list follows"),
                                S("alt.same 1 1 y"), S("comp.same 1 1 y"), S("alt.same 1 1 y"), S(".")}));
        useFakePort(srv.port());
        queryNewGroups(nullptr);
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
        EXPECT_EQ(readFile(newsgroupsFile), "alt.same\t\ncomp.same\t\n");
    }
    // The report does not depend on whether the group was already stored, so every run mails one.
    EXPECT_EQ(readArea("email").size(), 3u);  // each answer is reported
}

// A connection that breaks in the list: what came is reported, and the next
// query asks for the same window again.
TEST_F(NewGroupsQuery, BrokenListIsReportedButTheTimeStays) {
    // quit is false because the server closes in the middle of the list and no QUIT can follow.
    cfg.newstime = lastQuery;
    FakeServer srv(session({C("DATE"), S(dateReply), C(newgroupsLine), S("231 list"), S("alt.first 1 1 y"),
                            Close()},
                           false));
    useFakePort(srv.port());
    queryNewGroups(nullptr);
    // Without the end line the list is not whole, so newstime stays at lastQuery. The next query
    // asks again from the same time.
    EXPECT_EQ(cfg.newstime, lastQuery);
    EXPECT_EQ(cfg.errorFlags.load(), std::uint32_t(errNewsImport));
    const auto mails = readArea("email");
    ASSERT_EQ(mails.size(), 1u);
    // The group read before the break is mailed with the usual heading and tearOrigin framing.
    EXPECT_NE(mails[0].text.find("\r\ralt.first\r\r---\r"), std::string::npos) << mails[0].text;
    EXPECT_NE(baum.snapshot()->sucheDatei("alt.first"), nullptr);
}

TEST_F(NewGroupsQuery, NoServerIsAConnectionError) {
    cfg.newstime = lastQuery;
    // The lookup returns -1, so the connection fails before any exchange. Only the connection bit
    // is set.
    useFakePort(-1);
    queryNewGroups(nullptr);
    EXPECT_EQ(cfg.errorFlags.load(), std::uint32_t(errNewsConnection));
    EXPECT_EQ(cfg.newstime, lastQuery);
    EXPECT_TRUE(readArea("email").empty());
}

// ------------------------------------------------------------ full list

class AllNewsgroups : public GroupListTest {};

// fetchAllNewsgroups replaces the whole tree from LIST and then adds descriptions from LIST
// NEWSGROUPS.
TEST_F(AllNewsgroups, FillsTheTreeWithDescriptionsAndKeepsItWhenTheListBreaks) {
    // Each entry in groups is "name|description". An empty groups means a failed run that must
    // leave the old tree and write no file.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool quit;
        std::uint32_t errors;
        std::vector<std::string> groups;  // "name|description"; empty: the old tree stays
    };
    // The first case shows several rules. "..dot" loses its stuffed dot, "Comp.x" keeps its case,
    // the description loses its trailing spaces, and a described group missing from LIST is not
    // added.
    const std::vector<Case> cases = {
        {"list and descriptions",
         {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S("Comp.x 3 1 m"), S("..dot 1 1 y"), S("."),
          C("LIST NEWSGROUPS"), S("215 descriptions"), S("alt.test\tTesting, the group  "),
          S("never.listed  ignored"), S("."), },
         true,
         0,
         {"alt.test|Testing, the group", "Comp.x|", ".dot|"}},
        {"no descriptions",
         {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S("."), C("LIST NEWSGROUPS"), S("503 no")},
         true,
         0,
         {"alt.test|"}},
        {"list refused", {C("LIST"), S("502 no")}, true, errNewsImport, {}},
        {"login refused",
         {C("LIST"), S("480 login first"), C("AUTHINFO USER reader"), S("381 password"), C("AUTHINFO PASS secret"),
          S("481 no")},
         true,
         errNewsImport,
         {}},
        {"a bad name left out",
         {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S("bad\x7fname 1 1 y"), S("."), C("LIST NEWSGROUPS"),
          S("503 no")},
         true,
         0,
         {"alt.test|"}},
        // A NUL once cut the line there: "alt.te" went into the tree.
        {"a NUL inside a line is dropped",
         {C("LIST"), S("215 list"), S(std::string("alt.te\0st 10 1 y", 16)), S("."), C("LIST NEWSGROUPS"),
          S("215 descriptions"), S(std::string("alt.test\tTest\0ing", 17)), S(".")},
         true,
         0,
         {"alt.test|Testing"}},
        {"list broken", {C("LIST"), S("215 list"), S("alt.test 10 1 y"), Close()}, false, errNewsImport, {}},
    };
    // Each case puts a tree holding old.group in memory and deletes the file. That shows whether
    // the run replaced the tree and wrote the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.errorFlags = 0;
        NewsgroupTree old;
        old.addNewsgroup("old.group", "");
        baum.replace(old);
        std::filesystem::remove(newsgroupsFile);
        FakeServer srv(session(c.steps, c.quit));
        useFakePort(srv.port());
        fetchAllNewsgroups();
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
        EXPECT_EQ(cfg.errorFlags.load(), c.errors);
        auto tree = baum.snapshot();
        if (c.groups.empty()) {
            EXPECT_NE(tree->sucheDatei("old.group"), nullptr);
            EXPECT_FALSE(std::filesystem::exists(newsgroupsFile));
            continue;
        }
        // On success old.group is gone, so the list replaces the tree rather than merging into it.
        EXPECT_EQ(tree->sucheDatei("old.group"), nullptr);
        EXPECT_EQ(tree->groupCount(), c.groups.size());
        for (const std::string& g : c.groups) {
            // The part before '|' is the name; a missing description checks as "name|".
            const std::string name = g.substr(0, g.find('|'));
            const NewsgroupLeaf* leaf = tree->sucheDatei(name);
            ASSERT_NE(leaf, nullptr) << name;
            EXPECT_EQ(name + "|" + leaf->description, g);
        }
        // The file written must hold as many groups as the tree.
        EXPECT_EQ(readNewsgroups(newsgroupsFile).groupCount(), c.groups.size());
    }
    EXPECT_NE(log().find(formatText(txt::nntpAuthFailed, cfg.NNTPserver)), std::string::npos);
    // The 0x7f byte is logged as the text "\x7f", as in the new-group query.
    EXPECT_NE(log().find(formatText(txt::groupNameRefused, "bad\\x7fname")), std::string::npos);
}

// ------------------------------------------------------------ mailed list

class MailedGroupList : public GroupListTest {
protected:
    // Stores a command mail (number 1), opens it as the SMTP export does and
    // hands it to mailGroupList.
    void run(GroupListKind kind, std::vector<Step> steps, bool quit = true) {
        // Message 1 in a new email area is the command mail; answers() reads it back to see
        // whether it was marked.
        ASSERT_GT(squishmsg("email", "x\r", "Fred Tester", "2:240/5.1", "Quorvane", "ALLGROUPS", nullptr, nullptr,
                            MSGLOCAL),
                  0);
        FakeServer srv(session(std::move(steps), quit));
        useFakePort(srv.port());
        // The area is locked and message 1 opened read-write, so mailGroupList can set MSGSCANNED
        // on it while it writes its answers into the same area.
        LockedArea locked("email", 0, OnAreaFailure::goOn);
        _msgapi* area = locked.get();
        ASSERT_NE(area, nullptr);
        _msgh* msg = MsgOpenMsg(area, MOPEN_RW, 1);
        ASSERT_NE(msg, nullptr);
        _xmsg header{};
        ASSERT_GE(MsgReadMsg(msg, &header, 0, 0, nullptr, 0, nullptr), 0);
        mailGroupList(area, msg, header, kind);
        MsgCloseMsg(msg);
        // The lock is released before readArea and the script check.
        locked.close();
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
    }
    // Builds a LIST answer with n groups named group.number0 up to group.number(n-1), then the end
    // line.
    static std::vector<Step> list(const char* command, int n) {
        std::vector<Step> s = {C(command), S("215 list")};
        for (int i = 0; i < n; ++i) s.push_back(S("group.number" + std::to_string(i) + " 10 1 y"));
        s.push_back(S("."));
        return s;
    }
    // Answers after the command mail, and whether that was marked.
    std::vector<StoredMsg> answers(bool& marked) {
        // The first message is the command mail and is removed from the result. Its MSGSCANNED bit
        // tells whether the command counts as done.
        auto all = readArea("email");
        EXPECT_FALSE(all.empty());
        if (all.empty()) return all;
        marked = (all[0].x.attr & MSGSCANNED) != 0;
        all.erase(all.begin());
        return all;
    }
    // Counts lines by their "\r" endings; the text has no other line separator.
    static int lines(const StoredMsg& m) {
        return static_cast<int>(std::count(m.text.begin(), m.text.end(), '\r'));
    }
};

TEST_F(MailedGroupList, SplitsTheListIntoPartsOfMaxLinesList) {
    struct Case {
        int maxLines;
        int groups;
        std::vector<int> parts;
    };
    // A list of 2500 with 1000 lines per part makes parts of 1000, 1000 and 500. Exactly 1000
    // makes one part, and maxLinesList 0 puts all 2500 into one mail.
    for (const Case& c : std::vector<Case>{{1000, 2500, {1000, 1000, 500}}, {1000, 1000, {1000}}, {0, 2500, {2500}}}) {
        SCOPED_TRACE(std::to_string(c.maxLines) + " lines, " + std::to_string(c.groups) + " groups");
        std::filesystem::remove("email.sqd");
        std::filesystem::remove("email.sqi");
        cfg.maxLinesList = c.maxLines;
        cfg.msgIdCounter = 0x2a;
        run(GroupListKind::full, list("LIST", c.groups));
        bool marked = false;
        const auto mails = answers(marked);
        EXPECT_TRUE(marked);
        ASSERT_EQ(mails.size(), c.parts.size());
        const std::string head = heading(txt::groupListHeading) + "\r\r";
        for (std::size_t i = 0; i < mails.size(); ++i) {
            // Heading, empty line, the groups, then "\r---\r" and the Origin.
            EXPECT_EQ(lines(mails[i]), c.parts[i] + 5);
            EXPECT_EQ(mails[i].text.rfind(head + "group.number", 0), 0u);
            // Parts are numbered from 1 in the subject.
            EXPECT_EQ(mails[i].x.subj, formatText(txt::groupListSubject, static_cast<int>(i + 1)));
            // Consecutive counter values, then the time.
            char counter[16];
            // The first part takes counter 0x2a, written in hex as "2a", the next "2b", and so on,
            // one value per mail.
            std::snprintf(counter, sizeof counter, "%x", 0x2a + static_cast<int>(i));
            EXPECT_EQ(mails[i].control.rfind(std::string("\x01MSGID: fred@example.org <QV099.") + counter, 0), 0u)
                << mails[i].control;
            EXPECT_STREQ(mails[i].x.to, "Fred Tester");
            EXPECT_TRUE(mails[i].x.attr & MSGPRIVATE);
        }
        // The last group (group.number2499 for 2500) comes right before tearOrigin, so no group is
        // lost at a part boundary.
        EXPECT_NE(mails.back().text.find("group.number" + std::to_string(c.groups - 1) + " 10 1 y\r" + tearOrigin),
                  std::string::npos);
    }
    // The log names the total count and the server once a whole list has come.
    EXPECT_NE(log().find(formatText(txt::groupListLines, 2500, cfg.NNTPserver)), std::string::npos);
}

TEST_F(MailedGroupList, KindsAndTheFallBackToList) {
    struct Case {
        const char* name;
        GroupListKind kind;
        std::vector<Step> steps;
        std::string body;  // group lines; empty: no answer
        std::uint32_t errors;
    };
    // For "descriptions refused", LIST NEWSGROUPS failing falls back to LIST, and the LIST lines
    // are mailed as they came. namesOnly keeps only the name and undoes dot-stuffing. An empty
    // list mails nothing and sets no error.
    const std::vector<Case> cases = {
        {"with descriptions", GroupListKind::described,
         {C("LIST NEWSGROUPS"), S("215 descriptions"), S("alt.test\tTesting \t"), S("comp.x"), S(".")},
         "alt.test\tTesting\rcomp.x\r", 0},
        {"descriptions refused", GroupListKind::described,
         {C("LIST NEWSGROUPS"), S("500 what"), C("LIST"), S("215 list"), S("alt.test 10 1 y"), S(".")},
         "alt.test 10 1 y\r", 0},
        {"names only", GroupListKind::namesOnly,
         {C("LIST"), S("215 list"), S("alt.test 10 1 y"), S("..dot 2 1 n"), S(".")}, "alt.test\r.dot\r", 0},
        {"both refused", GroupListKind::described,
         {C("LIST NEWSGROUPS"), S("500 what"), C("LIST"), S("502 no")}, "", errNewsImport},
        {"login refused", GroupListKind::full,
         {C("LIST"), S("480 login first"), C("AUTHINFO USER reader"), S("381 password"), C("AUTHINFO PASS secret"),
          S("481 no")},
         "", errNewsImport},
        {"empty list", GroupListKind::full, {C("LIST"), S("215 list"), S(".")}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("email.sqd");
        std::filesystem::remove("email.sqi");
        cfg.errorFlags = 0;
        run(c.kind, c.steps);
        EXPECT_EQ(cfg.errorFlags.load(), c.errors);
        bool marked = false;
        const auto mails = answers(marked);
        // The command mail is marked exactly when an answer was mailed. A refusal, or an empty
        // list, leaves it to run again.
        EXPECT_EQ(marked, !c.body.empty());
        if (c.body.empty()) {
            EXPECT_TRUE(mails.empty());
            continue;
        }
        ASSERT_EQ(mails.size(), 1u);
        // The described form trims trailing blanks and tabs ("Testing \t" becomes "Testing"). A
        // group with no description stays a bare name.
        EXPECT_EQ(mails[0].text, heading(txt::groupListHeading) + "\r\r" + c.body + tearOrigin);
    }
    EXPECT_NE(log().find(formatText(txt::nntpAuthFailed, cfg.NNTPserver)), std::string::npos);
}

// A list that breaks off sets the news-import bit and leaves the command mail
// unmarked, so that it runs again: the full parts mailed before the break
// stay, the part cut short is not mailed as if it were the whole list.
TEST_F(MailedGroupList, ListCutShortRunsTheCommandAgain) {
    // 35 groups at 10 per part: the break comes after three full parts, and the last 5 are not
    // mailed.
    cfg.maxLinesList = 10;
    std::vector<Step> cut = list("LIST", 35);
    cut.back() = Close();  // instead of the end line
    run(GroupListKind::full, cut, false);
    bool marked = true;
    EXPECT_EQ(answers(marked).size(), 3u);
    EXPECT_FALSE(marked);
    EXPECT_EQ(cfg.errorFlags.load(), std::uint32_t(errNewsImport));

    // The area is cleared, so run() stores a fresh command mail. The whole list then gives four
    // parts, 10, 10, 10 and 5, and a marked command.
    cfg.errorFlags = 0;
    std::filesystem::remove("email.sqd");
    std::filesystem::remove("email.sqi");
    run(GroupListKind::full, list("LIST", 35));
    EXPECT_EQ(answers(marked).size(), 4u);
    EXPECT_TRUE(marked);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

TEST_F(MailedGroupList, KeepFilesLeavesTheCommandMailUnmarked) {
    // The answer is mailed, but with keepFiles set the command mail stays unmarked.
    cfg.keepFiles = 1;
    run(GroupListKind::full, list("LIST", 3));
    bool marked = true;
    EXPECT_EQ(answers(marked).size(), 1u);
    EXPECT_FALSE(marked);
}

}  // namespace
