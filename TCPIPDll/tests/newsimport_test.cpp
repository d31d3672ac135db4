// The news import over parallel connections: how many are opened, which
// areas go to which connection, what a failed or stalled connection and a
// stop do, and that every connection is closed with QUIT.
#include "TCPIPDll/nntpimport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "TCPIPDll/socket.h"
#include "TCPIPDll/tests/fakenntp.h"
#include "core/config.h"
#include "engine/tests/areas_fixture.h"

namespace {

int fakePort = 0;
int lookup(const char*) { return fakePort; }

class NewsImportTest : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        fakePort = server_.port();
        setServiceLookup(lookup);
        keepNntpServer(5000);
        keepNoFiles();
        keep(cfg.maxThreads) = 3;
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        ImportFixture::TearDown();
    }
    void areas(int n, int articles = 2) {
        for (int i = 0; i < n; ++i) {
            const std::string g = "g" + std::to_string(i);
            for (int k = 0; k < articles; ++k) server_.addPlain(g, g + "-" + std::to_string(k));
            addNewsArea(g);
        }
    }
    // Connection of each group, by its GROUP command.
    std::map<std::string, int> groupConnections() {
        server_.settle();
        std::map<std::string, int> m;
        const auto c = server_.commands();
        for (std::size_t k = 0; k < c.size(); ++k)
            for (const auto& l : c[k])
                if (l.rfind("GROUP ", 0) == 0) m[l.substr(6)] = static_cast<int>(k);
        return m;
    }
    bool allEndWithQuit() {
        server_.settle();
        for (const auto& c : server_.commands())
            if (c.empty() || c.back() != "QUIT") return false;
        return true;
    }

    FakeNntp server_;
};

TEST_F(NewsImportTest, ThreeConnectionsForFiveAreas) {
    areas(5);
    cfg.areaTable[2]->typeOfImport = 4;
    cfg.areaTable[addNewsArea("g9")]->typeOfImport = 4;
    // The first area holds its connection until the others are done.
    server_.onArticleCommand = [](const std::string& g, const std::string&) {
        if (g == "g0") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    };
    keep(cfg.traceFiles) = 1;
    EXPECT_EQ(importNNTPNewsAreas(), 8);
    EXPECT_EQ(server_.connections(), 3);
    const auto m = groupConnections();
    EXPECT_EQ(m.size(), 4u);  // the areas of kind 4 are passed over
    // The connections are opened together, so their order on the server
    // is not ours.
    EXPECT_NE(m.at("g3"), m.at("g0"));
    EXPECT_NE(m.at("g4"), m.at("g0"));
    EXPECT_TRUE(allEndWithQuit());
    for (const char* t : {"NNTPS1.trc", "NNTPS2.trc", "NNTPS3.trc"}) EXPECT_TRUE(std::filesystem::exists(t)) << t;
    EXPECT_EQ(cfg.errorFlags, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readArea("areas/g" + std::to_string(i)).size(), i == 2 ? 0u : 2u);
}

TEST_F(NewsImportTest, ConnectionsNeverExceedTheAreas) {
    for (const auto& [threads, n, expected] : {std::tuple{3, 2, 2}, {1, 3, 1}, {3, 0, 1}}) {
        FakeNntp s;
        fakePort = s.port();
        freeTable(cfg.areaTable, cfg.areaCount);
        for (int i = 0; i < n; ++i) {
            const std::string g = "c" + std::to_string(threads) + std::to_string(i);
            s.addPlain(g, g);
            addNewsArea(g);
        }
        cfg.maxThreads = threads;
        EXPECT_EQ(importNNTPNewsAreas(), n);
        s.settle();
        EXPECT_EQ(s.connections(), expected);
        for (const auto& c : s.commands()) EXPECT_EQ(c.back(), "QUIT");
        EXPECT_EQ(s.commands()[0][1], "SLAVE");
    }
}

TEST_F(NewsImportTest, AFailedConnectionLeavesTheOthersWorking) {
    areas(4);
    server_.maxConnections = 2;
    EXPECT_EQ(importNNTPNewsAreas(), 8);
    EXPECT_EQ(groupConnections().size(), 4u);
    EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsConnection));
}

// A far server costs a few round trips per opening: they are opened
// together. This server greets none before all three have come.
TEST_F(NewsImportTest, ConnectionsAreOpenedTogether) {
    areas(3);
    server_.greetAfter = 3;
    EXPECT_EQ(importNNTPNewsAreas(), 6);
    EXPECT_EQ(server_.connections(), 3);
    EXPECT_EQ(groupConnections().size(), 3u);
    EXPECT_EQ(cfg.errorFlags, 0u);
}

TEST_F(NewsImportTest, NoServerNoWorker) {
    areas(2);
    int closed;
    {
        FakeNntp gone;
        closed = gone.port();
    }
    fakePort = closed;
    EXPECT_EQ(importNNTPNewsAreas(), 0);
    EXPECT_EQ(cfg.errorFlags, static_cast<std::uint32_t>(errNewsConnection));
    EXPECT_EQ(server_.connections(), 0);
}

// Waiting for a worker has no time limit of its own: areas that take longer
// than the time-out as a whole are no reason to leave the rest unfetched.
TEST_F(NewsImportTest, SlowAreasDoNotEndTheHandOut) {
    keep(cfg.timeout) = 1000;
    cfg.maxThreads = 1;
    areas(2, 3);
    server_.onArticleCommand = [](const std::string&, const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(180));
        return true;
    };
    EXPECT_EQ(importNNTPNewsAreas(), 6);
    EXPECT_EQ(cfg.errorFlags, 0u);
}

TEST_F(NewsImportTest, ATimedOutConnectionStopsTheHandOut) {
    keep(cfg.timeout) = 700;
    cfg.maxThreads = 2;
    areas(5);
    std::atomic<bool> once{true};
    server_.onArticleCommand = [&once](const std::string& g, const std::string&) {
        if (g == "g0" && once.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return true;
    };
    importNNTPNewsAreas();
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    // g1 and the areas after it went to the second connection while g0 hung;
    // none went to the first connection after its time-out.
    const auto m = groupConnections();
    for (const auto& [g, k] : m) {
        if (g != "g0") {
            EXPECT_NE(k, m.at("g0")) << g;
        }
    }
    EXPECT_TRUE(allEndWithQuit());
}

TEST_F(NewsImportTest, StopClosesEveryConnectionWithQuit) {
    areas(6, 5);
    server_.onArticleCommand = [](const std::string& g, const std::string& cmd) {
        if (g == "g1" && cmd == "BODY 3") cfg.abbruch = 1;
        if (g != "g1") std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    };
    const int stored = importNNTPNewsAreas();
    EXPECT_LT(stored, 30);
    EXPECT_EQ(server_.connections(), 3);
    // No area beyond the first three was handed out.
    for (const auto& [g, k] : groupConnections()) EXPECT_TRUE(g == "g0" || g == "g1" || g == "g2") << g;
    EXPECT_TRUE(allEndWithQuit());
    EXPECT_EQ(cfg.errorFlags & errNewsImport, 0u) << log();
}

}  // namespace
