// Faults found in review: an article under the user's name that came back
// from the server must not be sent again, and a mail that went out only in
// part must not be deleted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#include <chrono>
#include <mutex>
#include <thread>

#include "areas_fixture.h"
#include "commands.h"
#include "config.h"
#include "export.h"
#include "mainwindow.h"
#include "runstages.h"
#include "workingwindow.h"
#include "framing.h"
#include "incoming.h"
#include "log.h"
#include "outgoingscan.h"
#include "replylinks.h"
#include "soupexport.h"
#include "squishmsg.h"
#include "texts.h"

namespace fs = std::filesystem;

namespace {

struct Stored {
    std::uint32_t attr = 0;
    std::string from;
};

std::vector<Stored> stored(const std::string& path) {
    std::vector<Stored> v;
    for (const StoredMsg& m : readArea(path)) v.push_back({m.x.attr, m.x.from});
    return v;
}

class Records : public ExportOutput {
public:
    bool put(const std::string& header, const std::string&) override {
        headers.push_back(header);
        return true;
    }
    std::vector<std::string> headers;
};

class Review : public AreaTest {
protected:
    void SetUp() override {
        AreaTest::SetUp();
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
};

// The user's own article is recognised by name and address; one under his
// name with any other address (a Reply-To while checkReplyAddress is off,
// another account, a namesake) used to be stored unsent, and the next run
// posted it again under the user's address.
TEST_F(Review, ArticleUnderTheUsersNameIsStoredAsSent) {
    cfg.areaTable = new QVArea*[1];
    auto* area = new QVArea;
    area->name = "alt.test";
    area->path = "alt.test";
    cfg.areaTable[0] = area;
    cfg.areaCount = 1;
    const std::string batch =
        "#! rnews 1\nFrom: Fred Tester <x@y>\nReply-To: fred@home.org\nLines: 1\n\nmine\n"
        "#! rnews 1\nFrom: Fred Tester <fred@other.net>\nLines: 1\n\nnamesake\n"
        "#! rnews 1\nFrom: Anna <anna@example.com>\nLines: 1\n\nhers\n";
    PacketFile f;
    f.openMemory(batch);
    SquishStore store;
    EXPECT_EQ(readNewsFile(f, soupNewsBatchReader, 0, store), 3);
    store.finish();

    const auto got = stored("alt.test");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].attr & MSGSCANNED);
    EXPECT_TRUE(got[1].attr & MSGSCANNED);
    EXPECT_FALSE(got[2].attr & MSGSCANNED);
    scanNewsAreas();
    EXPECT_EQ(area->outgoing, nullptr);
}

// A uuencoded file goes out in several mails; when a later part cannot be
// built (its PGP signature failed), the parts before it went out, the rest
// did not: the stored mail is marked, never deleted, whatever MSGKILL says.
TEST_F(Review, MailSentOnlyInPartIsNotDeleted) {
    const fs::path pgpDir = dir_ / "pgpbin";
    fs::create_directories(pgpDir);
    const fs::path counter = dir_ / "pgp.count";
    {
        std::ofstream s(pgpDir / "pgp");
        s << "#!/bin/sh\n"
             "n=$(cat '" << counter.string() << "' 2>/dev/null || echo 0)\n"
             "n=$((n + 1))\n"
             "echo $n > '" << counter.string() << "'\n"
             "[ \"$n\" -ge 2 ] && exit 3\n"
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
    ASSERT_GT(squishmsg("email", text.c_str(), "Fred Tester", "2:240/5.1", "a@example.com", "file",
                        nullptr, nullptr, MSGKILL),
              0);
    scanMailAreas();
    ASSERT_NE(cfg.emailArea.outgoing, nullptr);

    Records out;
    EXPECT_EQ(exportMailAreas(out), 1);
    ASSERT_EQ(out.headers.size(), 1u);
    EXPECT_NE(out.headers[0].find("Subject: file (1/"), std::string::npos);
    const auto left = stored("email");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].attr & (MSGSCANNED | MSGKILL), MSGSCANNED | MSGKILL);
    // The parts that no mail took are gone.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().rfind("Quorvane.u", 0), std::string::npos)
            << e.path();
}

}  // namespace

namespace {

std::uint32_t putWithId(const char* area, const char* from, const std::string& id) {
    const std::string control = "\x01MSGID: x@x.org [" + id + "]QV099";
    const long n = squishmsg(area, "text\r", from, "2:240/5", "all", "s", control.c_str(), nullptr, 0);
    EXPECT_GT(n, 0);
    return static_cast<std::uint32_t>(n);
}

// A pending link whose reply was deleted before the linking used to give the
// answered message a reply slot that points at nothing.
TEST_F(Review, LinkOfAReplyThatIsGoneChangesNothing) {
    cfg.areaTable = new QVArea*[1];
    auto* area = new QVArea;
    area->name = "alt.test";
    area->path = "alt.test";
    cfg.areaTable[0] = area;
    cfg.areaCount = 1;
    const std::uint32_t a = putWithId("alt.test", "Anna", "<a@x>");
    const std::uint32_t r = putWithId("alt.test", "Bob", "<r@x>");
    _msgapi* h = MsgOpenArea("alt.test", MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(h, nullptr);
    const std::uint32_t replyUid = MsgMsgnToUid(h, r);
    ASSERT_EQ(MsgKillMsg(h, r), 0);
    MsgCloseArea(h);
    MsgIdList* tail = nullptr;
    area->replyLinks = addLink(tail, replyUid, "<a@x>");

    linkNewsReplies(2);
    EXPECT_EQ(area->replyLinks, nullptr);
    h = MsgOpenArea("alt.test", MSGAREA_NORMAL, MSGTYPE_SQUISH);
    _msgh* m = MsgOpenMsg(h, MOPEN_READ, a);
    _xmsg x{};
    ASSERT_GE(MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr), 0);
    MsgCloseMsg(m);
    MsgCloseArea(h);
    for (std::uint32_t slot : x.replies) EXPECT_EQ(slot, 0u);
}

}  // namespace

namespace {

class LogLines : public EventSink {
public:
    bool progressValue(int, int) override { return true; }
    bool progressText(int, std::string) override { return true; }
    bool logLine(std::string line) override {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(std::move(line));
        return true;
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Closing the progress window while the start command runs asks for the end
// of the run three times (the window, the cancelled start command, the last
// worker); the run used to end twice, with every end step done again.
TEST(ReviewRunControl, ProgressWindowClosedDuringStartCommandEndsTheRunOnce) {
    static int argc = 1;
    static char name[] = "review_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    const fs::path dir = fs::temp_directory_path() / ("qvreview." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string savedIni = cfg.INIpath;
    cfg.INIpath = (dir / "test.ini").string();
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.prgStart = "exec sleep 30 >/dev/null 2>&1";
    cfg.prgStop.clear();
    cfg.watchdog = 0;
    cfg.abbruch = 0;
    auto& stages = runStages();
    stages.scanMailAreas = [] {};
    stages.scanNewsAreas = [] {};
    LogLines log;
    initLogWin(&log);
    {
        MainWindow w("Quorvane test", {});
        w.command(CMD_EXPORT);
        ASSERT_NE(w.currentWorkingWindow(), nullptr);
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        w.currentWorkingWindow()->close();
        ASSERT_TRUE(pumpUntil([&] { return !w.runActive(); }, std::chrono::seconds(10)));
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // any late request
        flushLogWin(5000);
        EXPECT_EQ(log.count(formatText(txt::runEnd)), 1);
    }
    initLogWin(nullptr);
    resetRunStages();
    cfg.prgStart.clear();
    cfg.abbruch = 0;
    cfg.INIpath = savedIni;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
