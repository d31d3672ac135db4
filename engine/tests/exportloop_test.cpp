// Export loops over real Squish areas after the outgoing scan, with an output
// that only records what it was handed: what is marked or deleted, and when
// a loop stops.
#include "engine/exportloop.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"

namespace fs = std::filesystem;

namespace {

class Records : public ExportOutput {
public:
    bool put(const std::string& header, const std::string&) override {
        headers.push_back(header);
        return true;
    }
    std::vector<std::string> headers;
};

std::string subjects(const std::vector<std::string>& headers) {
    std::string s;
    for (const std::string& h : headers) {
        const std::size_t at = h.find("Subject: ");
        if (at != std::string::npos) s += h.substr(at + 9, h.find('\n', at) - at - 9) + ";";
    }
    return s;
}

class ExportLoop : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keep(cfg.name) = "Fred Tester";
        keep(cfg.iAddress) = "fred@example.org";
        keep(cfg.fAddress) = "2:240/5.1";
        keep(cfg.replyTo) = "fred@home.org";
        keep(cfg.pgpPath);
        keep(cfg.pgpUser);
        keep(cfg.newsHeader) = 0;
        keep(cfg.checkReplyAddress) = 0;
        keep(cfg.signMail) = 0;
        keep(cfg.maxLinesE);
        keep(cfg.keepFiles) = 0;
        keep(cfg.encoding) = 0;
    }

    static void put(const std::string& area, const std::string& subject, const char* from = "Fred Tester",
                    const std::string& text = "text\r") {
        ASSERT_GT(squishmsg(area.c_str(), text.c_str(), from, "2:240/5.1", "a@example.com", subject.c_str(),
                            nullptr, nullptr, 0),
                  0);
    }
    static std::vector<std::uint32_t> attrs(const std::string& area) {
        std::vector<std::uint32_t> v;
        for (const StoredMsg& m : readArea(area)) v.push_back(m.x.attr);
        return v;
    }
};

// Records that stay in flight until the loop waits for them, as SMTP's may.
class RecordsInFlight : public Records {
public:
    std::vector<Outcome> settled(bool wait) override {
        if (!wait) return {};
        return Records::settled(true);
    }
};

// A uuencoded file goes out in several mails; when a later part cannot be
// built (its PGP signature failed), the parts before it went out, but the
// mail is not marked, MSGKILL or not: the next run sends it whole (the first
// part twice: a duplicate, never a loss). The same when the parts sent are
// still in flight as the failure comes.
TEST_F(ExportLoop, MailPgpFailedForInPartStaysUnmarkedAndGoesWholeNextRun) {
    const fs::path pgpDir = dir_ / "pgpbin";
    fs::create_directories(pgpDir);
    const fs::path counter = dir_ / "pgp.count";
    {
        std::ofstream s(pgpDir / "pgp");
        s << "#!/bin/sh\n"
             "n=$(cat '" << counter.string() << "' 2>/dev/null || echo 0)\n"
             "n=$((n + 1))\n"
             "echo $n > '" << counter.string() << "'\n"
             "[ \"$n\" -eq 2 ] && exit 3\n"
             "cp Quorvane.pgp Quorvane.asc\n";
    }
    ::chmod((pgpDir / "pgp").c_str(), 0755);
    cfg.pgpPath = pgpDir.string() + "/";
    cfg.pgpUser = "fred";
    cfg.signMail = 1;
    cfg.maxLinesE = 3;  // two lines per part: the file needs several parts
    const fs::path source = dir_ / "data.bin";
    std::ofstream(source, std::ios::binary) << std::string(300, 'q');
    const std::string text = "UUENCODE: " + source.string() + "\rhere it is\r";

    for (const bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight ? "parts in flight" : "parts settled at once");
        fs::remove(counter);
        cfg.errorFlags = 0;
        cfg.emailArea.path = inFlight ? "email-flight" : "email";
        ASSERT_GT(squishmsg(cfg.emailArea.path.c_str(), text.c_str(), "Fred Tester", "2:240/5.1",
                            "a@example.com", "file", nullptr, nullptr, MSGKILL),
                  0);
        scanMailAreas();
        ASSERT_NE(cfg.emailArea.outgoing, nullptr);
        Records settledAtOnce;
        RecordsInFlight keptInFlight;
        Records& out = inFlight ? keptInFlight : settledAtOnce;
        EXPECT_EQ(exportMailAreas(out), 1);
        cfg.cleanImpExp();
        ASSERT_EQ(out.headers.size(), 1u);
        EXPECT_NE(out.headers[0].find("Subject: file (1/"), std::string::npos);
        const auto left = attrs(cfg.emailArea.path);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0] & (MSGSCANNED | MSGKILL), MSGKILL);
        EXPECT_EQ(cfg.errorFlags.load(), 0x20u);
        EXPECT_NE(log().find(formatText(txt::mailHeldPgpFailed, 1u, "a@example.com")), std::string::npos)
            << log();
        // The parts that no mail took are gone.
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().rfind("Quorvane.u", 0), std::string::npos) << e.path();

        // pgp works again: every part goes, and the mail is deleted.
        scanMailAreas();
        Records again;
        const int parts = exportMailAreas(again);
        cfg.cleanImpExp();
        ASSERT_GT(parts, 1);
        std::string all;
        for (int p = 1; p <= parts; ++p) all += "file (" + std::to_string(p) + "/" + std::to_string(parts) + ");";
        EXPECT_EQ(subjects(again.headers), all);
        EXPECT_TRUE(attrs(cfg.emailArea.path).empty());
        EXPECT_EQ(cfg.errorFlags.load(), 0x20u) << "only the first run's bit";
    }
}

// A file size limit below the area's size: a message far into the area goes
// out but cannot be marked. The export of that area ends there, so the next
// run sends only that one again; the other areas go on.
TEST_F(ExportLoop, MarkThatFailsEndsTheExportOfItsArea) {
    addNewsArea("alt.test");
    addNewsArea("alt.more");
    addList(cfg.senderLists, cfg.senderListCount, "slist")->subject = "list@example.net";
    for (const char* area : {"email", "alt.test"}) {
        put(area, "first");
        put(area, "foreign", "Somebody Else", std::string(20000, 'x') + "\r");
        put(area, "beyond the limit");
        put(area, "not reached");
    }
    put("slist", "list mail");
    put("alt.more", "other area");
    scanMailAreas();
    scanNewsAreas();
    initLogWin(nullptr);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        openLog("child.log");
        const rlimit lim{10000, 10000};
        setrlimit(RLIMIT_FSIZE, &lim);
        Records mail, news;
        const int m = exportMailAreas(mail);
        const int n = exportNewsAreas(news);
        closeLog();
        std::ofstream("child.out") << subjects(mail.headers) << "|" << subjects(news.headers) << "|" << m << " "
                                   << n << " " << cfg.errorFlags << " " << cfg.abbruch;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readFile("child.out"),
              "first;beyond the limit;list mail;|first;beyond the limit;other area;|3 3 48 0");
    for (const char* area : {"email", "alt.test"}) {
        const auto a = attrs(area);
        ASSERT_EQ(a.size(), 4u) << area;
        EXPECT_TRUE(a[0] & MSGSCANNED) << area;
        EXPECT_FALSE(a[2] & MSGSCANNED) << area;
        EXPECT_FALSE(a[3] & MSGSCANNED) << area;
    }
    EXPECT_TRUE(attrs("slist").at(0) & MSGSCANNED);
    EXPECT_TRUE(attrs("alt.more").at(0) & MSGSCANNED);
    EXPECT_NE(readFile("child.log").find(formatText(txt::exportMarkFailed, 3)), std::string::npos);
}

class Recipients : public MailOutput {
public:
    bool putMail(const std::string&, const std::string&, const std::string& recipient) override {
        recipients.push_back(recipient);
        return true;
    }
    std::vector<std::string> recipients;
};

// Deletes the commands that carry MSGKILL, as the SMTP export's handler will.
class Commands : public CommandMailHandler {
public:
    CommandMailOutcome handle(_msgapi* area, _msgh*& msg, _xmsg& header, std::uint32_t number) override {
        seen.push_back(std::string(header.subj) + "@" + std::to_string(number));
        if (!(header.attr & MSGKILL)) return CommandMailOutcome::kept;
        MsgCloseMsg(msg);
        msg = nullptr;
        return MsgKillMsg(area, number) == 0 ? CommandMailOutcome::deleted : CommandMailOutcome::kept;
    }
    std::vector<std::string> seen;
};

// Mails to the program go to the command handler, never to the output; one
// it deletes moves the later numbers down. A mail record names the address
// it goes to (the "TO:" line's here, not the stored To name).
TEST_F(ExportLoop, CommandMailsGoToTheHandlerAndEachRecordNamesItsRecipient) {
    auto command = [](const char* subject, std::uint32_t attr) {
        ASSERT_GT(squishmsg("email", "x\r", "Fred Tester", "2:240/5.1", "Quorvane", subject, nullptr, nullptr, attr), 0);
    };
    command("ALLGROUPS", MSGKILL);
    put("email", "plain");
    command("ONLYLASTN", 0);
    ASSERT_GT(squishmsg("email", "TO: x@example.com\rtext\r", "Fred Tester", "2:240/5.1",
                        "Someone", "two", nullptr, nullptr, 0),
              0);
    scanMailAreas();
    Recipients out;
    Commands commands;
    EXPECT_EQ(exportMailAreas(out, &commands), 2);
    EXPECT_EQ(commands.seen, (std::vector<std::string>{"ALLGROUPS@1", "ONLYLASTN@2"}));
    EXPECT_EQ(out.recipients, (std::vector<std::string>{"a@example.com", "x@example.com"}));
    const auto left = attrs("email");
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0] & MSGSCANNED, MSGSCANNED);
    EXPECT_EQ(left[1] & MSGSCANNED, 0u);  // the command's own marking is the handler's
    EXPECT_EQ(left[2] & MSGSCANNED, MSGSCANNED);
}

}  // namespace
