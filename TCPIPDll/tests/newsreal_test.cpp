// The news import and export against INN in the test's own network
// namespace: what is stored is checked against what the server holds.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "TCPIPDll/nntpexport.h"
#include "TCPIPDll/nntpimport.h"
#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"
#include "testpeers/testpeers.h"

using namespace qv::testpeers;

namespace {

// An article as rnews takes it; the Date in the local zone with its offset.
std::string article(const std::string& group, const std::string& id, const std::string& subject,
                    const std::vector<std::string>& body, bool withLines = true,
                    const std::string& from = "Ann Other <ann@example.net>") {
    // The Date lies five seconds before the call, and localtime_r converts it in whatever zone TZ
    // names at this moment.
    const std::time_t now = std::time(nullptr) - 5;
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[80];
    // %z writes the numeric offset, for example +0900 while TZ is Asia/Tokyo and -0700 or -0800
    // for America/Los_Angeles, so the same test meets both signs.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &tm);
    std::string a = "Path: feeder.test.invalid!not-for-mail\nFrom: " + from + "\nNewsgroups: " + group +
                    "\nSubject: " + subject + "\nMessage-ID: <" + id + "@test.invalid>\nDate: " + date + "\n";
    // Lines counts the body entries: {"first line", "", ".dot line", "last"} gives Lines: 4. With
    // withLines false the header is left out, which is how a2 reaches the fetch.
    if (withLines) a += "Lines: " + std::to_string(body.size()) + "\n";
    // The blank line ends the header, so an empty body (a3) leaves just the header and this line.
    a += "\n";
    for (const auto& l : body) a += l + "\n";
    return a;
}

std::string batch(const std::vector<std::string>& articles) {
    std::string b;
    // Each article is preceded by its exact byte count: a 200-byte article gets "#! rnews 200\n".
    // A wrong count would run one article into the next.
    for (const auto& a : articles) b += "#! rnews " + std::to_string(a.size()) + "\n" + a;
    return b;
}

// What INN holds: the bodies of a group as our areas store them (lines
// ending in CR).
struct ServerGroup {
    // These stay zero when the GROUP reply does not parse, and count 0 keeps the body loop from
    // running.
    unsigned count = 0, first = 0, last = 0;
    std::vector<std::string> bodies;
    std::vector<std::string> ids;  // Message-IDs, as BODY names them
};

// An empty user sends no AUTHINFO. Any failure to connect returns an empty group, which the
// callers' size assertions then catch.
ServerGroup serverGroup(const std::string& group, const std::string& user = {}, const std::string& pass = {}) {
    ServerGroup g;
    LineClient c;
    if (!c.connect(119)) return g;
    // The greeting is read and dropped, so the first command's reply is not taken for the
    // greeting.
    c.readLine();
    c.command("MODE READER");
    if (!user.empty()) {
        c.command("AUTHINFO USER " + user);
        c.command("AUTHINFO PASS " + pass);
    }
    const std::string r = c.command("GROUP " + group);
    // A reply such as "211 3 1 5 test.one" gives count 3, first 1, last 5. The range can be wider
    // than the count when articles were cancelled.
    std::sscanf(r.c_str(), "211 %u %u %u", &g.count, &g.first, &g.last);
    // Every number from first to last is asked for, holes included. With count 0 nothing is asked,
    // whatever first and last hold.
    for (unsigned n = g.first; g.count && n <= g.last; ++n) {
        const std::string reply = c.command("BODY " + std::to_string(n));
        // Numbers the server no longer holds get a reply other than 222 and are skipped, so bodies
        // and ids only hold existing articles and stay paired index by index.
        if (reply.rfind("222", 0) != 0) continue;
        const std::size_t lt = reply.find('<');
        g.ids.push_back(reply.substr(lt, reply.find('>') + 1 - lt));
        std::string text;
        // Each line is closed with CR, as the areas store text: {"first line", "", ".dot line",
        // "last"} becomes "first line\r\r.dot line\rlast\r".
        for (const auto& l : c.readBlock()) text += l + "\r";
        g.bodies.push_back(text);
    }
    c.command("QUIT");
    return g;
}

// Stored texts are cut where their last "\r--- " line begins, so they can be compared with the
// server's bodies.
std::vector<std::string> storedBodies(const std::string& path) {
    std::vector<std::string> v;
    for (const StoredMsg& m : readArea(path)) {
        std::string t = m.text;
        // rfind takes the last such line only; a text without one is kept whole.
        if (const std::size_t tear = t.rfind("\r--- "); tear != std::string::npos) t.resize(tear);
        v.push_back(t);
    }
    return v;
}

// Three threads and no login by default; tests that need a login set NNTPuser and NNTPpass
// themselves.
class InnNewsTest : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        keepNntpServer(20000);
        keepNoFiles();
        keep(cfg.maxThreads) = 3;
        keep(cfg.NNTPuser) = "";
        keep(cfg.NNTPpass) = "";
    }
    // The index is the one addNewsArea returned.
    QVArea& area(int i) { return *cfg.areaTable[i]; }
};

// Each fetch kind over two runs with articles fed between them, once with the
// program and INN east of UTC and once west of it.
class InnFetchKinds : public InnNewsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InnFetchKinds, EveryKindStoresWhatTheServerHoldsOnce) {
    // tzset makes the new TZ take effect for localtime_r and for the program's own time
    // conversions within this process.
    ScopedEnv zone("TZ", GetParam());
    tzset();
    NntpServer inn;
    NntpServer::Options o;
    o.groups = {"test.one", "test.two", "test.three"};
    QV_PEER_REQUIRE(inn.start(o));
    // rnews answers with an empty string when the batch was taken.
    ASSERT_EQ(inn.rnews(batch({
                  article("test.one", "a1", "plain", {"first line", "", ".dot line", "last"}),
                  article("test.one", "a2", "no lines", {"body without a Lines header"}, false),
                  article("test.one", "a3", "empty body", {}),
                  article("test.one", "a4", "killed", {"spam"}, true, "spam@junk.example"),
                  article("test.one", "a5", "own", {"mine"}, true, "Fred Tester <fred@example.org>"),
                  article("test.two", "b1", "scan one", {"b1"}),
                  article("test.two", "b2", "scan two", {"b2"}),
                  article("test.three", "c1", "c1", {"c1"}),
                  article("test.three", "c2", "c2", {"c2"}),
                  article("test.three", "c3", "c3", {"c3"}),
              })),
              "");
    const int one = addNewsArea("test.one");     // by number, then NEWNEWS
    const int two = addNewsArea("test.two");     // backward scan by date, then by number
    const int three = addNewsArea("test.three"); // the last two, then NEWNEWS
    // The expected 3 for test.one leave out a4, killed by this rule, and a5, which comes from Fred
    // Tester's address.
    addKill(area(one), "spam@junk.example", "*");
    // Kind 5 scans back to lastDate, here an hour ago, so b1 and b2 both fall inside; after the
    // run the area is switched to kind 2.
    area(two).typeOfImport = 5;
    area(two).lastDate = std::time(nullptr) - 3600;
    // With onlyLast 2, kind 1 fetches just c2 and c3 of the three; onlyLast is reset to 0
    // afterwards, so the next run fetches by its normal way.
    area(three).typeOfImport = 1;
    area(three).onlyLast = 2;

    // NEWNEWS takes whole seconds and names what arrived in the second given
    // too: the runs keep a second away from the feeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // lastDate of test.one must end up no more than two seconds before this moment.
    const std::time_t before = std::time(nullptr);
    // 3 from test.one, 2 scanned from test.two and the last 2 of test.three.
    EXPECT_EQ(importNNTPNewsAreas(), 3 + 2 + 2);
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
    const ServerGroup s1 = serverGroup("test.one");
    ASSERT_EQ(s1.bodies.size(), 5u);
    // The server still holds all five; the stored ones are the first three in server order.
    EXPECT_EQ(storedBodies("areas/test.one"),
              (std::vector<std::string>{s1.bodies[0], s1.bodies[1], s1.bodies[2]}));
    EXPECT_EQ(s1.bodies[0], "first line\r\r.dot line\rlast\r");
    const auto msgs = readArea("areas/test.one");
    for (std::size_t i = 0; i < msgs.size() && i < 3; ++i) {
        EXPECT_NE(msgs[i].control.find("MSGID: ann@example.net [" + s1.ids[i] + "]"), std::string::npos) << msgs[i].control;
        EXPECT_STREQ(msgs[i].x.from, "Ann Other");
    }
    // The mark reaches the group's last number although the last two articles were not stored.
    EXPECT_EQ(area(one).lastNum, s1.last);
    EXPECT_EQ(area(one).typeOfImport, 1);
    EXPECT_GE(area(one).lastDate, before - 2);
    EXPECT_EQ(subjects("areas/test.two"), "scan one;scan two;");
    EXPECT_EQ(area(two).typeOfImport, 2);
    EXPECT_EQ(subjects("areas/test.three"), "c2;c3;");
    EXPECT_EQ(area(three).onlyLast, 0);
    EXPECT_EQ(area(three).typeOfImport, 1);
    area(one).deleteKills();

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(inn.rnews(batch({article("test.one", "a6", "new one", {"n1"}),
                               article("test.two", "b3", "scan three", {"b3"}),
                               article("test.three", "c4", "c4", {"c4"})})),
              "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // One fed article per group: 3 in all.
    EXPECT_EQ(importNNTPNewsAreas(), 3);
    EXPECT_EQ(subjects("areas/test.one"), "plain;no lines;empty body;new one;");
    EXPECT_EQ(subjects("areas/test.two"), "scan one;scan two;scan three;");
    EXPECT_EQ(subjects("areas/test.three"), "c2;c3;c4;");
    // A run with nothing new stores nothing, so no article is taken twice across runs.
    EXPECT_EQ(importNNTPNewsAreas(), 0);
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
}

// The test names follow the value order: index 0, Tokyo, is East; index 1, Los Angeles, is West.
INSTANTIATE_TEST_SUITE_P(Zones, InnFetchKinds, ::testing::Values("Asia/Tokyo", "America/Los_Angeles"),
                         [](const auto& info) { return info.index == 0 ? "East" : "West"; });

TEST_F(InnNewsTest, LoginOnDemandForFetchAndPost) {
    NntpServer inn;
    NntpServer::Options o;
    o.requireAuth = true;
    QV_PEER_REQUIRE(inn.start(o));
    ASSERT_EQ(inn.rnews(article("test.one", "x1", "locked", {"behind a login"})), "");
    cfg.NNTPuser = inn.user();
    cfg.NNTPpass = inn.password();
    addNewsArea("test.one");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    EXPECT_EQ(subjects("areas/test.one"), "locked;");

    keepExportUser();
    addNewsArea("test.two");
    ASSERT_GT(squishmsg("areas/test.two", "Posted by us\r", "Fred Tester", "2:240/5.1", "All", "our post",
                        nullptr, nullptr, 0),
              0);
    // The scan picks up the message written above; without it the export finds nothing to post.
    scanNewsAreas();
    EXPECT_EQ(exportNNTPNewsAreas(), 1);
    cfg.cleanImpExp();
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
    const ServerGroup g = serverGroup("test.two", inn.user(), inn.password());
    ASSERT_EQ(g.bodies.size(), 1u);
    EXPECT_EQ(g.bodies[0], "Posted by us\r");

    // The Message-ID on the server is the one written back into the message.
    LineClient c;
    ASSERT_TRUE(c.connect(119));
    c.readLine();
    c.command("AUTHINFO USER " + inn.user());
    c.command("AUTHINFO PASS " + inn.password());
    c.command("GROUP test.two");
    // STAT of the group's last number answers with that article's id in brackets; the brackets are
    // cut off before searching the stored control text.
    const std::string head = c.command("STAT " + std::to_string(g.last));
    const std::size_t lt = head.find('<'), gt = head.find('>');
    ASSERT_NE(lt, std::string::npos) << head;
    const std::string id = head.substr(lt + 1, gt - lt - 1);
    const auto stored = readArea("areas/test.two");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].control.find(id), std::string::npos) << stored[0].control << " " << id;
    // A posted message is marked scanned, so a later export does not post it again.
    EXPECT_TRUE(stored[0].x.attr & MSGSCANNED);
}

TEST_F(InnNewsTest, PostRefusedToAReaderWhoMayNotPost) {
    NntpServer inn;
    NntpServer::Options o;
    o.readerAccess = "RN";
    QV_PEER_REQUIRE(inn.start(o));
    keepExportUser();
    addNewsArea("test.one");
    ASSERT_GT(squishmsg("areas/test.one", "Text\r", "Fred Tester", "2:240/5.1", "All", "refused", nullptr,
                        nullptr, 0),
              0);
    scanNewsAreas();
    // The refused post counts nothing, is logged with the server's address, sets the export error
    // bit and stays unmarked for a later run.
    EXPECT_EQ(exportNNTPNewsAreas(), 0);
    cfg.cleanImpExp();
    EXPECT_NE(log().find(formatText(txt::nntpPostingNotAllowed, "127.0.0.1")), std::string::npos) << log();
    EXPECT_TRUE(cfg.errorFlags & errNewsExport);
    EXPECT_FALSE(readArea("areas/test.one")[0].x.attr & MSGSCANNED);
    cfg.abbruch = 0;
}

// A test run leaves the high-water mark where it was: the next run stores
// the same articles again.
TEST_F(InnNewsTest, KeepFilesStoresTheSameArticlesAgain) {
    NntpServer inn;
    QV_PEER_REQUIRE(inn.start());
    ASSERT_EQ(inn.rnews(article("test.one", "k1", "before", {"k1"})), "");
    const int one = addNewsArea("test.one");
    area(one).typeOfImport = 2;
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    // The first run moved the mark to article 1.
    ASSERT_EQ(area(one).lastNum, 1u);

    ASSERT_EQ(inn.rnews(batch({article("test.one", "k2", "kept two", {"k2"}),
                               article("test.one", "k3", "kept three", {"k3", "", "end"})})),
              "");
    // With keepFiles set, k2 and k3 are stored by each run but lastNum stays at 1.
    cfg.keepFiles = 1;
    EXPECT_EQ(importNNTPNewsAreas(), 2);
    EXPECT_EQ(area(one).lastNum, 1u);
    EXPECT_EQ(importNNTPNewsAreas(), 2);
    EXPECT_EQ(area(one).lastNum, 1u);
    EXPECT_EQ(area(one).typeOfImport, 2);
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
    const ServerGroup s = serverGroup("test.one");
    ASSERT_EQ(s.bodies.size(), 3u);
    // k1 once, then k2 and k3 from each of the two kept runs.
    EXPECT_EQ(storedBodies("areas/test.one"),
              (std::vector<std::string>{s.bodies[0], s.bodies[1], s.bodies[2], s.bodies[1], s.bodies[2]}));

    cfg.keepFiles = 0;
    // Once keepFiles is cleared the same two are stored a third time and the mark moves to 3; the
    // next run finds nothing.
    EXPECT_EQ(importNNTPNewsAreas(), 2);
    EXPECT_EQ(area(one).lastNum, 3u);
    EXPECT_EQ(importNNTPNewsAreas(), 0);
}

// Articles cancelled on the server while the group's numbers still cover
// them: the by-number list and the backward scan meet them, the server no
// longer has them. They are passed over without an error and the others are
// stored; two in a row keep the replies in flight in step.
TEST_F(InnNewsTest, CancelledArticlesArePassedOverAndTheRestStored) {
    NntpServer inn;
    QV_PEER_REQUIRE(inn.start());
    const int one = addNewsArea("test.one");  // by number
    const int two = addNewsArea("test.two");  // backward scan by date
    area(one).typeOfImport = 2;
    area(two).typeOfImport = 5;
    area(two).lastDate = std::time(nullptr) - 3600;
    // Crossposted, so both groups number the same five articles alike and share one expected body
    // list.
    const std::string both = "test.one,test.two";
    ASSERT_EQ(inn.rnews(batch({
                  article(both, "d1", "d1", {"d1"}),
                  article(both, "d2", "d2", {"d2"}),
                  article(both, "d3", "cancelled", {"d3"}),
                  article(both, "d4", "cancelled too", {"d4"}),
                  article(both, "d5", "d5", {"d5"}),
              })),
              "");
    for (const char* id : {"<d3@test.invalid>", "<d4@test.invalid>"}) {
        // ctlinnd cancel with a ten-second wait; the group's last number stays at 5 while only
        // three bodies remain, as checked below.
        const RunResult r = inn.ctlinnd({"-t", "10", "cancel", id});
        ASSERT_EQ(r.status, 0) << id << ": " << r.output;
    }
    for (const char* group : {"test.one", "test.two"}) {
        const ServerGroup s = serverGroup(group);
        ASSERT_EQ(s.last, 5u) << group;
        ASSERT_EQ(s.bodies.size(), 3u) << group;
    }
    const ServerGroup s1 = serverGroup("test.one");

    // d1, d2 and d5 in each of the two groups.
    EXPECT_EQ(importNNTPNewsAreas(), 3 + 3);
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
    for (const char* group : {"test.one", "test.two"}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(storedBodies("areas/" + std::string(group)), s1.bodies);
        EXPECT_EQ(subjects("areas/" + std::string(group)), "d1;d2;d5;");
    }
    EXPECT_EQ(area(one).lastNum, 5u);
    EXPECT_EQ(area(one).typeOfImport, 2);
    EXPECT_EQ(area(two).typeOfImport, 2);
    EXPECT_EQ(importNNTPNewsAreas(), 0);
}

// A group whose range is mostly holes: every list method asks INN which
// numbers exist and sends no HEAD to a number it did not name.
TEST_F(InnNewsTest, SparseGroupsAreFetchedByTheNumbersTheServerNames) {
    NntpServer inn;
    NntpServer::Options o;
    o.groups = {"test.one", "test.two", "test.three"};
    QV_PEER_REQUIRE(inn.start(o));
    std::vector<std::string> fed;
    // Articles s1 to s22 are crossposted to all three groups; cancelling s2 to s21 leaves only s1
    // and s22 inside a range of 22.
    for (int i = 1; i <= 22; ++i)
        fed.push_back(article("test.one,test.two,test.three", "s" + std::to_string(i), "s" + std::to_string(i),
                              {"s" + std::to_string(i)}));
    ASSERT_EQ(inn.rnews(batch(fed)), "");
    for (int i = 2; i <= 21; ++i) {
        const std::string id = "<s" + std::to_string(i) + "@test.invalid>";
        const RunResult r = inn.ctlinnd({"-t", "10", "cancel", id});
        ASSERT_EQ(r.status, 0) << id << ": " << r.output;
    }
    const int one = addNewsArea("test.one");      // by number
    const int two = addNewsArea("test.two");      // backward scan by date
    const int three = addNewsArea("test.three");  // the last two
    area(one).typeOfImport = 2;
    area(two).typeOfImport = 5;
    area(two).lastDate = std::time(nullptr) - 3600;
    area(three).typeOfImport = 1;
    area(three).onlyLast = 2;
    keep(cfg.traceFiles) = 1;

    // Two articles in each of three groups.
    EXPECT_EQ(importNNTPNewsAreas(), 3 * 2);
    EXPECT_EQ(cfg.errorFlags, 0u) << log();
    for (const char* group : {"test.one", "test.two", "test.three"}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(subjects("areas/" + std::string(group)), "s1;s22;");
        const ServerGroup g = serverGroup(group);
        EXPECT_EQ(storedBodies("areas/" + std::string(group)), g.bodies);
    }
    EXPECT_EQ(area(one).lastNum, 22u);
    std::string wire;
    // One trace per connection; they are joined so the checks below cover every connection.
    for (int k = 1; k <= 3; ++k) wire += readFile("NNTPS" + std::to_string(k) + ".trc");
    // The by-number area asks for the numbers in its range with one LISTGROUP.
    EXPECT_NE(wire.find("LISTGROUP test.one 1-22\r\n"), std::string::npos);
    // No number that was cancelled is asked for by HEAD or STAT on any connection.
    for (int n = 2; n <= 21; ++n)
        for (const char* verb : {"HEAD ", "STAT "})
            EXPECT_EQ(wire.find(verb + std::to_string(n) + "\r\n"), std::string::npos) << verb << n;
}

}  // namespace
