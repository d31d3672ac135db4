// News posted with POST: the article the server gets, the marks in the area,
// the login on demand and the refusals.
#include "TCPIPDll/nntpexport.h"

#include <gtest/gtest.h>

#include "TCPIPDll/socket.h"
#include "TCPIPDll/tests/fakenntp.h"
#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"

namespace {

int fakePort = 0;
int lookup(const char*) { return fakePort; }

class NewsExportTest : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keep(cfg.noArchive) = 0;
        fakePort = server_.port();
        setServiceLookup(lookup);
        keepNntpServer(5000);
        keep(cfg.NNTPuser) = "u";
        keep(cfg.NNTPpass) = "p";
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        AreaTest::TearDown();
    }
    void put(const std::string& area, const std::string& text, const std::string& subject) {
        EXPECT_GT(squishmsg(area.c_str(), text.c_str(), "Fred Tester", "2:240/5.1", "All", subject.c_str(),
                            nullptr, nullptr, 0),
                  0);
    }
    int exportNews() {
        scanNewsAreas();
        const int n = exportNNTPNewsAreas();
        cfg.cleanImpExp();
        return n;
    }
    std::vector<bool> marks(const std::string& area) {
        std::vector<bool> v;
        for (const StoredMsg& m : readArea(area)) v.push_back((m.x.attr & MSGSCANNED) != 0);
        return v;
    }
    static std::string field(const FakeNntp::Article& a, const std::string& name) {
        for (const auto& h : a.header)
            if (h.rfind(name + ": ", 0) == 0) return h.substr(name.size() + 2);
        return {};
    }

    FakeNntp server_;
};

TEST_F(NewsExportTest, PostedArticlesAreMarkedAndReadable) {
    addNewsArea("alt.test");
    addNewsArea("alt.other");
    put("alt.test", "Hello world\r.hidden\r", "first");
    put("alt.test", "Second\r", "second");
    put("alt.other", "Other\r", "third");
    server_.requireAuth = true;  // POST meets 480 first
    EXPECT_EQ(exportNews(), 3);
    const auto p = server_.posted();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(field(p[0], "Newsgroups"), "alt.test");
    EXPECT_EQ(field(p[0], "Subject"), "first");
    EXPECT_EQ(p[0].body, (std::vector<std::string>{"Hello world", ".hidden"}));
    EXPECT_EQ(field(p[2], "Newsgroups"), "alt.other");
    EXPECT_EQ(marks("alt.test"), (std::vector<bool>{true, true}));
    EXPECT_EQ(marks("alt.other"), (std::vector<bool>{true}));
    // One connection per area, each closed with QUIT.
    server_.settle();
    const auto c = server_.commands();
    ASSERT_EQ(c.size(), 2u);
    for (const auto& conn : c) EXPECT_EQ(conn.back(), "QUIT");
    EXPECT_EQ(cfg.errorFlags, 0u);
    EXPECT_EQ(exportNews(), 0);  // nothing waits any more
}

// A refused POST or login stops the run, and the walk ends there: no later
// area is opened or logged. A refused article ends only its area.
TEST_F(NewsExportTest, RefusalsLeaveTheArticleWaiting) {
    struct Case {
        std::string postReply, postDone;
        bool auth;  // POST meets 480, and the login is refused
        std::string logged;
        bool stops;  // the whole run
    };
    const Case cases[] = {
        {"440 posting not allowed", "240 ok", false, formatText(txt::nntpPostingNotAllowed, "127.0.0.1"), true},
        {"500 what", "240 ok", false, "500 what", true},
        {"340 send it", "240 ok", true, formatText(txt::nntpAuthFailed, "127.0.0.1"), true},
        {"340 send it", "441 posting failed", false, formatText(txt::nntpArticleRejected), false},
    };
    keep(cfg.NNTPpass) = "wrong";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.postReply + " " + c.postDone);
        FakeNntp s;
        fakePort = s.port();
        s.postReply = c.postReply;
        s.postDone = c.postDone;
        s.requireAuth = c.auth;
        const std::string a = "a" + std::to_string(n), b = "b" + std::to_string(n++);
        addNewsArea(a);
        addNewsArea(b);
        put(a, "Text\r", "one");
        put(a, "Text\r", "two");
        put(b, "Text\r", "three");
        cfg.errorFlags = 0;
        cfg.abbruch = 0;
        const std::size_t logStart = log().size();
        scanNewsAreas();
        // An area the walk opens after the stop would log that it cannot.
        const std::string later = cfg.areaTable[1]->path;
        if (c.stops) cfg.areaTable[1]->path = "/dev/null/" + b;
        EXPECT_EQ(exportNNTPNewsAreas(), 0);
        cfg.areaTable[1]->path = later;
        cfg.cleanImpExp();
        EXPECT_EQ(marks(a), (std::vector<bool>{false, false}));
        EXPECT_EQ(marks(b), std::vector<bool>{false});
        EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsExport));
        EXPECT_EQ(cfg.abbruch != 0, c.stops);
        const std::string l = log().substr(logStart);
        EXPECT_NE(l.find(c.logged), std::string::npos) << l;
        EXPECT_EQ(l.find(formatText(txt::newsArea, b)) != std::string::npos, !c.stops) << l;
        const std::string count = formatText(txt::articlesSent, 0);
        EXPECT_EQ(l.find(count) != l.rfind(count), !c.stops) << l;  // once per area walked
        if (c.stops) {
            EXPECT_TRUE(s.posted().empty());
        }
        freeTable(cfg.areaTable, cfg.areaCount);
    }
    cfg.abbruch = 0;
}

// A text whose last line has no line end reaches the server whole, and the
// server's answer comes at once.
TEST_F(NewsExportTest, LastLineWithoutLineEndIsPosted) {
    addNewsArea("alt.test");
    put("alt.test", "Hello\rlast line.", "no end");
    EXPECT_EQ(exportNews(), 1);
    const auto p = server_.posted();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].body, (std::vector<std::string>{"Hello", "last line."}));
    EXPECT_EQ(marks("alt.test"), std::vector<bool>{true});
    EXPECT_EQ(cfg.errorFlags, 0u);
}

// Each area is named by its text; a listed message that cannot be opened is
// named by its number and ends its area, and the next area goes on.
TEST_F(NewsExportTest, MessageThatCannotBeOpenedEndsTheArea) {
    addNewsArea("alt.test");
    addNewsArea("alt.other");
    put("alt.test", "One\r", "one");
    put("alt.test", "Two\r", "two");
    put("alt.other", "Other\r", "three");
    scanNewsAreas();
    NumberList* gone = new NumberList;  // a number the area does not hold, between the two
    gone->number = 99;
    gone->next = cfg.areaTable[0]->outgoing->next;
    cfg.areaTable[0]->outgoing->next = gone;
    EXPECT_EQ(exportNNTPNewsAreas(), 2);
    cfg.cleanImpExp();
    EXPECT_EQ(marks("alt.test"), (std::vector<bool>{true, false}));
    EXPECT_EQ(marks("alt.other"), std::vector<bool>{true});
    EXPECT_NE(log().find(formatText(txt::messageOpenFailed, 99u)), std::string::npos);
    EXPECT_NE(log().find(formatText(txt::newsArea, "alt.other")), std::string::npos);
    EXPECT_EQ(log().find("Area alt."), std::string::npos);
}

TEST_F(NewsExportTest, FailedLoginStopsTheRun) {
    addNewsArea("alt.test");
    put("alt.test", "Text\r", "one");
    server_.requireAuth = true;
    keep(cfg.NNTPpass) = "wrong";
    EXPECT_EQ(exportNews(), 0);
    EXPECT_EQ(marks("alt.test"), std::vector<bool>{false});
    EXPECT_TRUE(cfg.abbruch);
    EXPECT_NE(log().find(formatText(txt::nntpAuthFailed, "127.0.0.1")), std::string::npos);
    cfg.abbruch = 0;
}

}  // namespace
