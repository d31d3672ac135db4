// Batch runs of the built program, one after the other as cron starts them,
// against Dovecot, aiosmtpd and INN in the test's own network namespace:
// what one run changes in the settings must reach the next.
#include "app/tests/apptest_helper.h"
#include "engine/tests/areas_fixture.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"
#include "platform/profile/qvprofile.h"
#include "testpeers/testpeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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

}  // namespace
