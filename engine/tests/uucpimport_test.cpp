// UUCP import: the mailbox and news batch files of the spool folders, how they
// are taken away, kept and removed, and deliveries into the mailbox while an
// import runs.
#include "engine/uucp/uucpimport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/childprogram.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "engine/fileio.h"
#include "engine/tests/areas_fixture.h"
#include "engine/tests/syncrecorder.h"

namespace fs = std::filesystem;

namespace {

const std::string sep = "\x01\x01\x01\x01\x01\x01\x01\x01\n";

std::string mmdf(const std::string& from, const std::string& subject, const std::string& body = "text\n") {
    return sep + "From: " + from + "\nSubject: " + subject + "\n\n" + body + sep;
}

std::string article(const std::string& groups, const std::string& id, const std::string& extra = "",
                    const std::string& body = "") {
    const std::string text = "From: a@x.org\nNewsgroups: " + groups + "\nSubject: s " + id +
                             "\nMessage-ID: <" + id + "@x.org>\n" + extra + "Lines: 1\n\nbody " + id + body + "\n";
    return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// A batch of n articles to alt.test, each with a line of text that packs
// poorly, so that a packed batch cut in half still holds about half of them.
std::string batchOf(int n) {
    std::mt19937 random(1);
    std::string batch;
    for (int i = 0; i < n; ++i) {
        std::string line;
        for (int c = 0; c < 300; ++c) line += static_cast<char>('a' + random() % 26);
        batch += article("alt.test", "a" + std::to_string(i), "", line);
    }
    return batch;
}

// The bytes `program` (gzip -c, compress -cf) makes of `plain`; none when it
// is not there.
std::optional<std::string> packedBy(const char* program, const char* option, const std::string& plain) {
    writeFile("plain.tmp", plain);
    qv::SpawnRequest req;
    req.program = program;
    req.args = {option};
    req.input = "plain.tmp";
    req.output = "packed.tmp";
    if (!qv::runProgram(req).success()) return std::nullopt;
    return readFile("packed.tmp");
}

// Files of a folder, by name.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

std::set<std::string> subjects(const std::string& area) {
    std::set<std::string> s;
    for (const StoredMsg& m : readArea(area)) s.insert(m.x.subj);
    return s;
}

// What an import in a child process did.
struct ChildRun {
    bool ended = false;  // exited normally
    long peakKb = 0;     // its memory peak
    int count = -1;
    std::uint32_t errors = 0;
    int stopped = 0;
    std::string log;
};

// The memory peak an import stays below (docs/uucp.md): an article at the
// bound as read, as text and in the store's copies. The sanitizers' own
// memory comes on top.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long peakLimitKb = 4 * 640 * 1024;
#else
constexpr long peakLimitKb = 640 * 1024;
#endif

class UucpImport : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        fs::create_directories("spool/mail");
        fs::create_directories("spool/news");
        keep(cfg.uucpMail) = "spool/mail";
        keep(cfg.uucpNews) = "spool/news";
        keep(cfg.keepFiles) = 0;
    }

    // Runs the news import in a child process, so that its memory peak is
    // its own, with files up to `fileLimit` bytes. What it logged and set
    // comes back through a file.
    ChildRun newsImportInChild(rlim_t fileLimit = RLIM_INFINITY) {
        flushLogWin(5000);  // nothing half delivered when the child starts
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child logs to a file: the log window's thread stayed behind.
            initLogWin(nullptr);
            openLog("child.log");
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileLimit, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const int count = importUucpNews();
            const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &none);
            closeLog();
            std::ofstream("child.out") << count << ' ' << cfg.errorFlags.load() << ' ' << cfg.abbruch.load();
            ::_exit(0);
        }
        ChildRun r;
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
        r.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        r.peakKb = usage.ru_maxrss;
        std::ifstream("child.out") >> r.count >> r.errors >> r.stopped;
        r.log = readFile("child.log");
        fs::remove("child.log");
        fs::remove("child.out");
        return r;
    }
};

// ---- mail -------------------------------------------------------------------------

TEST_F(UucpImport, MailboxIsFoundWithoutRegardToCaseImportedAndRemoved) {
    struct Row {
        const char* address;
        const char* file;
    } rows[] = {{"fred@example.org", "FRED.SPB"}, {"fred", "fred.spb"}};
    int expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        cfg.iAddress = row.address;
        writeFile(fs::path("spool/mail") / row.file,
                  mmdf("anna@example.com", "one") + mmdf("bob@example.net", "two", "line\n\nmore\n"));
        writeFile("spool/mail/other.spb", mmdf("x@y.org", "not ours"));
        EXPECT_EQ(importUucpMail(), 2);
        expected += 2;
        EXPECT_EQ(readArea("areas/email").size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(names("spool/mail"), std::set<std::string>{"other.spb"});
    }
    const auto mail = readArea("areas/email");
    EXPECT_STREQ(mail[1].x.subj, "two");
    EXPECT_EQ(mail[1].text.rfind("line\r\r", 0), 0u) << mail[1].text;
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    // No mailbox: nothing stored, nothing logged as an error.
    EXPECT_EQ(importUucpMail(), 0);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// The end of the mail import says how many mails were stored and, when any
// were, names the e-mail area in the echotoss file, also for a mail that went
// to a mailing list: a tosser that scans by it must see the new mail.
TEST_F(UucpImport, MailCountIsLoggedAndTheEmailAreaGoesToTheEchotossFile) {
    cfg.echotoss = "echotoss.txt";
    addList(cfg.toLists, cfg.toListCount, "tolist", "l@lists.org");
    addKill(cfg.emailArea, "spam@x.org", "*");
    const std::string toList = sep + "From: b@x.org\nTo: l@lists.org\nSubject: list\n\nbody\n" + sep;
    struct Case {
        const char* what;
        std::string box;  // none: no mailbox
        std::string line;  // the count line; empty: nothing logged
        std::string echotoss;
    } cases[] = {
        {"two mails", mmdf("a@x.org", "one") + toList, formatText(txt::mailsStored, 2), "Email\n"},
        {"one mail", mmdf("a@x.org", "one"), resString(txt::mailStoredOne), "Email\n"},
        {"only a killed mail", mmdf("spam@x.org", "buy"), formatText(txt::mailsStored, 0), ""},
        {"no mailbox", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("echotoss.txt");
        if (!c.box.empty()) writeFile("spool/mail/fred.spb", c.box);
        const std::size_t from = log().size();
        importUucpMail();
        const std::string l = log().substr(from);
        if (c.line.empty())
            EXPECT_EQ(l, "");  // no file: nothing to say
        else
            EXPECT_NE(l.find(c.line), std::string::npos) << l;
        EXPECT_EQ(fs::exists("echotoss.txt") ? readFile("echotoss.txt") : "", c.echotoss);
    }
    EXPECT_EQ(readArea("areas/tolist").size(), 1u);
}

// Before the mailbox goes, everything its stored mails need is on disk: the
// area files, the folder that lists a new area, the attachment file, its
// folder and the folder that one was made in.
TEST_F(UucpImport, WhatTheStoredMailsNeedIsOnDiskBeforeTheMailboxGoes) {
    keep(cfg.attachments) = "files/attach";
    writeFile("spool/mail/fred.spb",
              sep + "From: a@example.org\nSubject: file\nMIME-Version: 1.0\n"
                    "Content-Type: application/octet-stream; name=\"f.bin\"\n"
                    "Content-Transfer-Encoding: base64\n\naGVsbG8=\n" + sep);
    forgetSynced();
    EXPECT_EQ(importUucpMail(), 1);
    EXPECT_FALSE(fs::exists("spool/mail/fred.spb"));
    ASSERT_TRUE(fs::exists("files/attach/f.bin"));
    for (const char* p : {"areas/email.sqd", "areas/email.sqi", "areas", "files/attach/f.bin", "files/attach", "files"})
        EXPECT_TRUE(wasSynced(p)) << p;
}

TEST_F(UucpImport, KeepFilesLeavesEverySpoolFileAndASecondRunImportsAgain) {
    cfg.keepFiles = 1;
    const std::string box = mmdf("anna@example.com", "one");
    writeFile("spool/mail/fred.spb", box);
    writeFile("spool/news/1.nns", article("alt.test", "n1"));
    addNewsArea("alt.test");
    for (int run = 1; run <= 2; ++run) {
        EXPECT_EQ(importUucpMail(), 1);
        EXPECT_EQ(importUucpNews(), 1);
    }
    EXPECT_EQ(readArea("areas/email").size(), 2u);
    EXPECT_EQ(readArea("areas/alt.test").size(), 2u);
    EXPECT_EQ(readFile("spool/mail/fred.spb"), box);
    EXPECT_EQ(names("spool/news"), std::set<std::string>{"1.nns"});
}

// A store failure keeps the mailbox under its private name; the mail system
// meanwhile makes a new mailbox, which the leftover never replaces. The next
// run stores the leftover first, then the new mailbox.
TEST_F(UucpImport, FailedImportKeepsTheFileAndANewMailboxIsNeverReplaced) {
    const std::string email = cfg.emailArea.path;
    cfg.emailArea.path = "/dev/null/folder/email";
    writeFile("spool/mail/fred.spb", mmdf("anna@example.com", "first") + mmdf("bob@example.net", "second"));
    EXPECT_EQ(importUucpMail(), 0);
    EXPECT_EQ(cfg.abbruch.load(), 1);
    EXPECT_TRUE(cfg.errorFlags.load() & errMailImport);
    const std::string priv = uucpPrivateName("fred.spb");
    EXPECT_EQ(names("spool/mail"), std::set<std::string>{priv});

    writeFile("spool/mail/fred.spb", mmdf("carl@example.com", "third"));
    // Stopped: a run that is stopped takes and removes nothing.
    EXPECT_EQ(importUucpMail(), 0);
    EXPECT_EQ(names("spool/mail"), (std::set<std::string>{priv, "fred.spb"}));

    cfg.abbruch = 0;
    cfg.errorFlags = 0;
    cfg.emailArea.path = email;
    EXPECT_EQ(importUucpMail(), 3);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_EQ(subjects("areas/email"), (std::set<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(names("spool/mail").empty());

    // A private name that is no file blocks the mailbox: said, never passed over.
    fs::create_directories("spool/mail/" + priv);
    writeFile("spool/mail/fred.spb", mmdf("dora@example.com", "fourth"));
    EXPECT_EQ(importUucpMail(), 0);
    EXPECT_TRUE(cfg.errorFlags.load() & errMailImport);
    EXPECT_TRUE(logged(formatText(txt::uucpSpoolReadFailed, "spool/mail/" + priv, "Invalid argument")));
    EXPECT_TRUE(fs::exists("spool/mail/fred.spb"));
}

// A mail system delivers while an import of a large mailbox runs: it opens the
// mailbox by name for every mail and appends under the flock. Every mail is
// stored once, by this import or the next.
TEST_F(UucpImport, MailsDeliveredDuringAnImportAreNeverLost) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += mmdf("a@x.org", "old " + std::to_string(i));
    writeFile("spool/mail/fred.spb", big);

    std::atomic<bool> importDone{false};
    std::atomic<int> delivered{0};
    std::thread mta([&] {
        // Delivers at least 50 mails, and on until the import is over.
        for (int i = 0; i < 50 || (!importDone && i < 100000); ++i) {
            const int fd = ::open("spool/mail/fred.spb", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            const std::string m = mmdf("mta@x.org", "new " + std::to_string(i));
            // Two writes, so an import that reads without the lock sees half a mail.
            ASSERT_EQ(::write(fd, m.data(), 20), 20);
            ASSERT_EQ(::write(fd, m.data() + 20, m.size() - 20), static_cast<ssize_t>(m.size() - 20));
            ::flock(fd, LOCK_UN);
            ::close(fd);
            delivered = i + 1;
        }
    });
    while (delivered == 0) std::this_thread::yield();
    const int first = importUucpMail();
    importDone = true;
    mta.join();
    const int second = importUucpMail();

    EXPECT_EQ(first + second, 3000 + delivered);
    const auto all = subjects("areas/email");
    EXPECT_EQ(all.size(), static_cast<std::size_t>(3000 + delivered));
    EXPECT_EQ(readArea("areas/email").size(), all.size());  // none twice
    EXPECT_TRUE(all.count("new " + std::to_string(delivered - 1)));
    EXPECT_TRUE(names("spool/mail").empty());
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// ---- news -------------------------------------------------------------------------

TEST_F(UucpImport, NewsBatchesCrossPostsAndTheFilesLeftAlone) {
    const int test = addNewsArea("alt.test");
    const int misc = addNewsArea("comp.misc");
    const int off = addNewsArea("alt.off");
    cfg.areaTable[off]->typeOfImport = 4;
    cfg.echotoss = "echotoss.txt";
    const std::string refs = "References: <p@x.org>\n";
    writeFile("spool/news/b.NNS",
              article("alt.test,comp.misc, alt.none,alt.off", "cross", refs) +  // two copies
              article("alt.test,,comp.misc", "empty-item") +                    // alt.test only
              article(" comp.misc other words", "word") +                      // comp.misc
              article("alt.test", "control", "Control: cancel <x@y>\n") + article("alt.none", "nogroup"));
    writeFile("spool/news/a.nns", article("alt.test,alt.test", "twice"));
    writeFile("spool/news/.hidden.nns", article("alt.test", "hidden"));
    writeFile("spool/news/c.txt", article("alt.test", "txt"));
    fs::create_directories("spool/news/d.nns");
    writeFile("elsewhere.nns", article("alt.test", "linked"));
    fs::create_symlink("../../elsewhere.nns", "spool/news/l.nns");

    EXPECT_EQ(importUucpNews(), 5);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_EQ(subjects("areas/alt.test"), (std::set<std::string>{"s twice", "s cross", "s empty-item"}));
    EXPECT_EQ(subjects("areas/comp.misc"), (std::set<std::string>{"s cross", "s word"}));
    EXPECT_TRUE(readArea("areas/alt.off").empty());
    // Each copy has its reply link in its own area.
    for (int i : {test, misc}) {
        ASSERT_NE(cfg.areaTable[i]->replyLinks, nullptr);
        EXPECT_EQ(cfg.areaTable[i]->replyLinks->refs, "<p@x.org>");
    }
    EXPECT_EQ(readFile("echotoss.txt"), "alt.test\ncomp.misc\n");
    const std::string l = log();
    const std::string reading = resString(txt::uucpReadingFile);
    EXPECT_LT(l.find(reading + " a.nns."), l.find(reading + " b.NNS."));
    // The count is of the copies stored, and the line says so.
    EXPECT_TRUE(logged("5 news articles stored from UUCP (one per receiving area)")) << l;
    EXPECT_EQ(names("spool/news"), (std::set<std::string>{".hidden.nns", "c.txt", "d.nns", "l.nns"}));

    // Nothing left: the count 0.
    EXPECT_EQ(importUucpNews(), 0);
    EXPECT_TRUE(logged(formatText(txt::uucpNewsStored, 0)));
}

TEST_F(UucpImport, StoppedNewsImportKeepsTheBatchForTheNextRun) {
    addNewsArea("alt.test");
    const std::string areaPath = cfg.areaTable[0]->path;
    cfg.areaTable[0]->path = "/dev/null/folder/alt.test";
    writeFile("spool/news/1.nns", article("alt.test", "one"));
    writeFile("spool/news/2.nns", article("alt.test", "two"));
    EXPECT_EQ(importUucpNews(), 0);
    EXPECT_EQ(cfg.abbruch.load(), 1);
    EXPECT_EQ(names("spool/news"), (std::set<std::string>{uucpPrivateName("1.nns"), "2.nns"}));

    cfg.abbruch = 0;
    cfg.errorFlags = 0;
    cfg.areaTable[0]->path = areaPath;
    writeFile("spool/news/1.nns", article("alt.test", "three"));  // a new batch of the same name
    EXPECT_EQ(importUucpNews(), 3);
    EXPECT_EQ(subjects("areas/alt.test"), (std::set<std::string>{"s one", "s two", "s three"}));
    EXPECT_TRUE(names("spool/news").empty());
}

// A news feed packs its batches: "#! gunbatch" with gzip, "#! cunbatch" with
// compress. Each is unpacked and every article in it stored, and the file
// goes like a plain batch.
TEST_F(UucpImport, PackedBatchesAreUnpackedAndEveryArticleStored) {
    addNewsArea("alt.test");
    const std::string batch = batchOf(40);
    const struct {
        const char* firstLine;
        const char* program;
        const char* option;
    } rows[] = {{"#! gunbatch", "gzip", "-c"}, {"#! cunbatch\r", "compress", "-cf"}};
    std::size_t stored = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.firstLine);
        const std::optional<std::string> packed = packedBy(row.program, row.option, batch);
        if (!packed) {
            if (std::getenv("CI")) FAIL() << row.program << " is not installed (scripts/install-deps.sh --tests)";
            GTEST_SKIP() << row.program << " (Debian package ncompress) is not installed: no cunbatch to read";
        }
        writeFile("spool/news/x.nns", std::string(row.firstLine) + "\n" + *packed);
        EXPECT_EQ(importUucpNews(), 40);
        stored += 40;
        const auto got = readArea("areas/alt.test");
        ASSERT_EQ(got.size(), stored);
        EXPECT_STREQ(got.back().x.subj, "s a39");
        const std::string lastLine = batch.substr(batch.rfind("body a39"), 8 + 300);
        EXPECT_EQ(got.back().text.rfind(lastLine + "\r", 0), 0u);
        EXPECT_TRUE(names("spool/news").empty());
        EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    }
}

// A batch from which no article can be read is never removed: an error line
// names it, bit 0x04 is set, and the next run tries it again. One whose
// packed data breaks off gives the articles before the break.
TEST_F(UucpImport, BatchWithoutAReadableArticleIsKept) {
    addNewsArea("alt.test");
    const std::string gz = packedBy("gzip", "-c", batchOf(100)).value();
    const std::string priv = "spool/news/" + uucpPrivateName("x.nns");
    const struct {
        const char* what;
        std::string bytes;
        bool noGzip;          // gzip is not in PATH
        std::string logged;   // besides the line that names the file kept
        bool kept;
    } rows[] = {
        {"gunbatch that is no gzip data", "#! gunbatch\nnot packed at all\n", false,
         formatText(txt::uucpBatchUnpackFailed, priv, 1), true},
        {"a packed form not read here", "#! c7unbatch\n" + gz.substr(0, 100), false, "", true},
        {"no news batch", "Hello,\nthis is a letter.\n", false, "", true},
        {"gzip missing", "#! gunbatch\n" + gz, true, formatText(txt::uucpProgramNotStarted, "gzip", errorText(ENOENT)),
         true},
        {"packed data cut in half", "#! gunbatch\n" + gz.substr(0, gz.size() / 2), false,
         formatText(txt::uucpBatchUnpackFailed, priv, 1), false},
    };
    const fs::path noPrograms = fs::absolute("no-programs");
    fs::create_directories(noPrograms);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cfg.errorFlags = 0;
        writeFile("spool/news/x.nns", row.bytes);
        const std::size_t from = log().size();
        const std::size_t before = readArea("areas/alt.test").size();
        std::optional<ScopedEnv> path;
        if (row.noGzip) path.emplace("PATH", noPrograms.string());
        const int stored = importUucpNews();
        const std::string l = log().substr(from);
        EXPECT_EQ(cfg.errorFlags.load(), static_cast<std::uint32_t>(errNewsImport));
        if (!row.logged.empty()) {
            EXPECT_NE(l.find(row.logged), std::string::npos) << l;
        }
        EXPECT_EQ(l.find(formatText(txt::uucpBatchUnreadable, priv)) != std::string::npos, row.kept) << l;
        if (row.kept) {
            EXPECT_EQ(stored, 0);
            EXPECT_EQ(names("spool/news"), std::set<std::string>{uucpPrivateName("x.nns")});
            EXPECT_EQ(readFile(priv), row.bytes);
            // Tried again and kept again: nothing is lost.
            EXPECT_EQ(importUucpNews(), 0);
            EXPECT_EQ(readFile(priv), row.bytes);
            fs::remove(priv);
        } else {
            EXPECT_GT(stored, 10);
            EXPECT_LT(stored, 100);
            EXPECT_EQ(readArea("areas/alt.test").size(), before + static_cast<std::size_t>(stored));
            EXPECT_TRUE(names("spool/news").empty());
        }
    }
    // An empty file holds nothing to lose: it goes without a word.
    cfg.errorFlags = 0;
    writeFile("spool/news/x.nns", "");
    EXPECT_EQ(importUucpNews(), 0);
    EXPECT_TRUE(names("spool/news").empty());
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// The same gzip member over and over: gzip -d unpacks the members one after
// another as one stream, so `times` megabytes of `plain` (1 MiB) pack small.
std::string packedBomb(const std::string& plain, int times) {
    const std::string member = packedBy("gzip", "-c", plain).value();
    std::string bomb;
    bomb.reserve(member.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) bomb += member;
    return bomb;
}

// A packed batch that unpacks without bound (1 GiB from a few megabytes) is
// read no further than the bound on one article or on one batch, within a
// stated memory peak; it is set aside under a name no run reads, with an
// error line naming it, and the batch after it comes in.
TEST_F(UucpImport, PackedBombIsSetAsideAndTheBatchesAfterItImported) {
    addNewsArea("alt.test");
    std::string articles;
    while (articles.size() < (1u << 20) - 2048) articles += article("alt.none", "bomb", "", std::string(800, 'b'));
    articles.resize(1u << 20, '\n');
    const struct {
        const char* what;
        std::string plain;  // 1 MiB, unpacked 1024 times
        TextId line;
    } rows[] = {
        {"a line of zeros", std::string(1u << 20, '\0'), txt::uucpArticleTooLarge},
        {"articles over and over", articles, txt::uucpBatchTooLarge},
    };
    const std::string priv = "spool/news/" + uucpPrivateName("a.nns");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cfg.errorFlags = 0;
        const std::string bomb = "#! gunbatch\n" + packedBomb(row.plain, 1024);
        ASSERT_LT(bomb.size(), 8u << 20);
        writeFile("spool/news/a.nns", bomb);
        writeFile("spool/news/b.nns", article("alt.test", std::string("after ") + row.what));

        const ChildRun run = newsImportInChild();
        ASSERT_TRUE(run.ended);
        EXPECT_LT(run.peakKb, peakLimitKb);
        EXPECT_EQ(run.errors, static_cast<std::uint32_t>(errNewsImport)) << run.log;
        EXPECT_EQ(run.stopped, 0);
        const std::uint64_t bound = row.line.number == txt::uucpArticleTooLarge.number ? 64u << 20 : 256u << 20;
        EXPECT_NE(run.log.find(formatText(row.line, priv, static_cast<unsigned long>(bound))), std::string::npos)
            << run.log;
        EXPECT_NE(run.log.find(formatText(txt::uucpBatchSetAside, priv, "spool/news/a.nns.toolarge")),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(names("spool/news"), std::set<std::string>{"a.nns.toolarge"});
        EXPECT_EQ(readFile("spool/news/a.nns.toolarge"), bomb);
        EXPECT_TRUE(subjects("areas/alt.test").count(std::string("s after ") + row.what));

        // Never read again.
        const std::size_t from = log().size();
        EXPECT_EQ(importUucpNews(), 0);
        EXPECT_EQ(log().find("a.nns", from), std::string::npos) << log().substr(from);
        EXPECT_EQ(readFile("spool/news/a.nns.toolarge"), bomb);
        fs::remove("spool/news/a.nns.toolarge");
    }
    EXPECT_EQ(readArea("areas/alt.test").size(), 2u);
}

// Failures here, while a sound packed batch is unpacked and stored: gzip
// killed halfway, a limit on the size of files that the unpacked batch
// would break (there is no work file to break it), and one that the areas
// break. Nothing is lost: a batch not read whole stays whole for the next
// run, no article is stored cut short, and the next run stores them all.
TEST_F(UucpImport, FailuresHereKeepTheBatchWholeAndLoseNoArticle) {
    addNewsArea("alt.test");
    // 400 articles, 5 MB unpacked; what the areas store of a line is far
    // shorter (trailing blanks go).
    std::mt19937 random(7);
    std::string batch;
    std::vector<std::string> bodies;
    for (int i = 0; i < 400; ++i) {
        std::string body, stored;
        for (int l = 0; l < 40; ++l) {
            std::string line;
            for (int c = 0; c < 20; ++c) line += static_cast<char>('a' + random() % 26);
            body += line + std::string(280, ' ') + "\n";
            stored += line + "\r";
        }
        const std::string text = "From: a@x.org\nNewsgroups: alt.test\nSubject: s" + std::to_string(i) +
                                 "\nLines: 40\n\n" + body;
        batch += "#! rnews " + std::to_string(text.size()) + "\n" + text;
        bodies.push_back(stored);
    }
    ASSERT_GT(batch.size(), 4u << 20);
    const std::string packed = "#! gunbatch\n" + packedBy("gzip", "-c", batch).value();
    const std::string priv = "spool/news/" + uucpPrivateName("x.nns");

    // A gzip that gives a million bytes of the batch and is then killed.
    std::string realGzip;
    for (const char* p : {"/usr/bin/gzip", "/bin/gzip"})
        if (fs::exists(p) && realGzip.empty()) realGzip = p;
    ASSERT_FALSE(realGzip.empty());
    const fs::path killing = fs::absolute("killing");
    fs::create_directories(killing);
    writeFile(killing / "gzip", "#!/bin/sh\n" + realGzip + " -dc | head -c 1000000\nkill -KILL $$\n");
    fs::permissions(killing / "gzip", fs::perms::owner_all);
    const std::string path = killing.string() + ":" + std::getenv("PATH");

    const struct {
        const char* what;
        bool killed;
        rlim_t fileLimit;
        bool whole;  // read whole in the first run
    } rows[] = {
        {"gzip killed halfway", true, RLIM_INFINITY, false},
        {"files up to 2 MiB: more than the areas take, less than the batch", false, 2u << 20, true},
        {"files up to 256 KiB: less than the areas take", false, 256u << 10, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cfg.errorFlags = 0;
        fs::remove_all("areas/alt.test.sqd");
        fs::remove_all("areas/alt.test.sqi");
        writeFile("spool/news/x.nns", packed);
        ChildRun run;
        {
            std::optional<ScopedEnv> env;
            if (row.killed) env.emplace("PATH", path);
            run = newsImportInChild(row.fileLimit);
        }
        ASSERT_TRUE(run.ended);
        EXPECT_LT(run.peakKb, peakLimitKb);
        // Every article stored is whole.
        const std::vector<StoredMsg> got = readArea("areas/alt.test");
        EXPECT_EQ(got.size(), static_cast<std::size_t>(run.count));
        for (const StoredMsg& m : got) {
            const int i = std::atoi(m.x.subj + 1);
            ASSERT_LT(i, 400);
            EXPECT_EQ(m.text.rfind(bodies[static_cast<std::size_t>(i)], 0), 0u) << m.x.subj << " is cut";
        }
        if (row.whole) {
            EXPECT_EQ(run.count, 400);
            EXPECT_EQ(run.errors, 0u) << run.log;
            EXPECT_TRUE(names("spool/news").empty());
            continue;
        }
        EXPECT_GT(run.count, 0);
        EXPECT_LT(run.count, 400);
        EXPECT_EQ(run.errors, static_cast<std::uint32_t>(errNewsImport)) << run.log;
        if (row.killed) {
            EXPECT_NE(run.log.find(formatText(txt::uucpUnpackerKilled, 9, priv)), std::string::npos) << run.log;
        }
        EXPECT_EQ(names("spool/news"), std::set<std::string>{uucpPrivateName("x.nns")});
        EXPECT_EQ(readFile(priv), packed);

        // The next run stores every article; those stored before come twice.
        cfg.errorFlags = 0;
        EXPECT_EQ(importUucpNews(), 400);
        EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
        std::set<std::string> all = subjects("areas/alt.test");
        EXPECT_EQ(all.size(), 400u);
        EXPECT_TRUE(names("spool/news").empty());
    }
}

}  // namespace
