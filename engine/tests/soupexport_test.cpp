// SOUP export: the reply packet written from real Squish areas after the
// outgoing scan, the marks and deletions in the areas, and the failures that
// must leave messages unmarked. Python's email package checks that every
// record is a valid Internet message.
#include "engine/soup/soupexport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/eventsink.h"
#include "core/export.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"

// Declared here so parseWithPython can pass the test's own environment to the spawned interpreter.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A fixed export clock makes every Message-ID predictable; messageId prints it in hex after the
// counter.
constexpr std::int64_t kClock = 0x5f000000;
// Installed with setExportClock in SetUp and removed in TearDown.
std::int64_t fixedClock() { return kClock; }

// The parts of a stored message that the tests check; attr holds flag bits such as MSGSCANNED,
// MSGKILL and MSGHOLD.
struct Stored {
    std::uint32_t attr = 0;
    std::string to;
    std::string subject;
};

// Joins header and body with the empty line between them and then frames the text with the global
// ::record, so the result compares byte for byte with a packet file (see the MAIL.MSG check in the
// first test).
std::string record(const std::string& header, const std::string& body) {
    return ::record(header + "\n" + body);
}

// The messages of a packet file; *whole is false when the framing is broken
// (a cut length or record at the end).
std::vector<std::string> records(const std::string& bytes, bool* whole = nullptr) {
    // Each record is a 4-byte length followed by that many bytes: "\0\0\0\x05hello" gives one
    // record "hello", and pos ends at 9.
    std::vector<std::string> v;
    std::size_t pos = 0;
    bool ok = true;
    while (pos < bytes.size()) {
        // Fewer than 4 bytes left means a cut length: the records read so far are kept and the
        // packet counts as broken.
        if (pos + 4 > bytes.size()) {
            ok = false;
            break;
        }
        std::size_t n = 0;
        // The length is big-endian: bytes 00 00 01 02 give n = 258.
        for (int k = 0; k < 4; ++k) n = n << 8 | static_cast<unsigned char>(bytes[pos + k]);
        // A length that runs past the end of the data means the last record was cut.
        if (pos + 4 + n > bytes.size()) {
            ok = false;
            break;
        }
        v.push_back(bytes.substr(pos + 4, n));
        pos += 4 + n;
    }
    // Set only when the caller asked for it, so a plain call ignores broken framing.
    if (whole) *whole = ok;
    return v;
}

// Returns the value of the first line starting with "name: ", or "" when there is none. The
// leading "\n" lets the record's first line match too. For "Subject: m3\nTo: x" and "To",
// find('\n') gives npos, and substr clamps it, so the result is "x".
std::string headerField(const std::string& rec, const std::string& name) {
    const std::string key = "\n" + name + ": ";
    const std::string text = "\n" + rec;
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

std::string messageId(unsigned counter) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<QV099.%x%lx.fred@example.org>", counter,
                  static_cast<unsigned long>(kClock));
    return buf;
}

// What Python's email package read from one record.
struct Parsed {
    // Keys read before the record's first "part" line; "defects" holds the count the parser
    // reports.
    std::map<std::string, std::string> fields;  // From, To, Subject, ..., defects
    // One map per MIME part, in parser order; each starts with "type" and takes the keys that
    // follow it.
    std::vector<std::map<std::string, std::string>> parts;
};

// Turns pairs of hex digits into bytes, so "4869" gives "Hi"; a trailing odd digit is dropped.
std::string unhex(const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
}

// Runs the fixed parser script on a packet file. An empty result with *error
// set when python3 is missing or the script failed.
std::vector<Parsed> parseWithPython(const fs::path& packet, std::string* error) {
    // The script's standard output goes to a file next to the packet; reading a file avoids pipe
    // handling.
    const fs::path out = packet.string() + ".parsed";
    const std::string script = std::string(QV_TEST_DATA) + "/soupexport/parse_packet.py";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File action on descriptor 1: the child's stdout is created or truncated as the .parsed file,
    // mode 0600.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string a0 = "python3", a1 = script, a2 = packet.string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, not errno, so rc is what gets passed
    // to strerror.
    const int rc = posix_spawn(&pid, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        *error = "cannot start /usr/bin/python3: " + std::string(std::strerror(rc));
        return {};
    }
    int status = 0;
    // The output file is only complete once the child has exited.
    waitpid(pid, &status, 0);
    const std::string text = readFile(out);
    // A clean exit alone is not enough; the "end=" line shows the script wrote all its output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("end=") == std::string::npos) {
        *error = "parser failed: " + text;
        return {};
    }
    std::vector<Parsed> v;
    std::istringstream in(text);
    std::string line;
    // Each line is key=hexvalue. "record" opens a new Parsed, "part" opens a new part with its
    // type, and any other key goes to the record's fields until its first part and to the newest
    // part after that.
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = unhex(line.substr(eq + 1));
        if (key == "record") {
            v.emplace_back();
        } else if (key == "part") {
            v.back().parts.push_back({{"type", value}});
        } else if (key != "end" && !v.empty()) {
            if (v.back().parts.empty())
                v.back().fields[key] = value;
            else
                v.back().parts.back()[key] = value;
        }
    }
    return v;
}

// Fixture over real Squish areas. It fixes the date, clock and Message-ID counter so that headers
// can be compared as exact text.
class SoupExport : public AreaTest {
protected:
    void SetUp() override {
        // Stops SetUp when the base fixture failed, so no configuration is touched on a broken
        // setup.
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keep(cfg.pgpPath);
        // noArchive = 1 is what puts the "X-no-archive: yes" line in the expected news header.
        keep(cfg.noArchive) = 1;
        keep(cfg.exportRe) = 1;
        // Restarting the counter makes the first exported message use messageId(0), the next
        // messageId(1).
        cfg.msgIdCounter = 0;
        setExportClock(fixedClock);
        stamp_ = currentStamp();
        // The year is stored as an offset from 1980, so 2020 becomes 40; the stamp is 15 June 2020
        // 12:30:00.
        stamp_.date.yr = 2020 - 1980;
        stamp_.date.mo = 6;
        stamp_.date.da = 15;
        stamp_.time.hh = 12;
        stamp_.time.mm = 30;
        stamp_.time.ss = 0;
    }
    void TearDown() override {
        // The clock hook is cleared before the base teardown.
        setExportClock(nullptr);
        AreaTest::TearDown();
    }

    // A message written by the user (or by `from`).
    long put(const std::string& area, const std::string& text, const std::string& to,
             const std::string& subject, std::uint32_t attr = 0, const char* from = "Fred Tester") {
        // Every message comes from address 2:240/5.1; the expected X-Mailer line shows it as
        // 2.240/5.1. n is the new message number, and a value of 0 or less fails the test.
        const long n = squishmsg(area.c_str(), text.c_str(), from, "2:240/5.1", to.c_str(), subject.c_str(),
                                 nullptr, &stamp_, attr);
        EXPECT_GT(n, 0);
        return n;
    }
    // A list area whose subject is set to the posting address; exported list mail is addressed
    // there, as the To checks show.
    static QVFilterArea* addList(QVFilterArea**& table, int& count, const std::string& name,
                                 const std::string& posting) {
        QVFilterArea* f = AreaTest::addList(table, count, name);
        f->subject = posting;
        return f;
    }
    static std::vector<Stored> stored(const std::string& path) {
        std::vector<Stored> v;
        // Reads the area back from disk, so the checks see the attributes and deletions the export
        // wrote.
        for (const StoredMsg& m : readArea(path)) v.push_back({m.x.attr, m.x.to, m.x.subj});
        return v;
    }
    // The scans must run first: the exports take only the messages the scans put on the outgoing
    // lists. cleanImpExp runs after both exports, and the second run repeats the same order.
    void scanAndExport() {
        scanMailAreas();
        scanNewsAreas();
        mailCount_ = exportSoupMail();
        newsCount_ = exportSoupNews();
        cfg.cleanImpExp();
    }
    static bool contains(const std::string& hay, const std::string& needle) {
        return hay.find(needle) != std::string::npos;
    }

    _stamp stamp_{};
    // -1 until scanAndExport has run.
    int mailCount_ = -1;
    int newsCount_ = -1;
};

TEST_F(SoupExport, RecordsHoldTheBuiltTextsAndRepliesNamesBothFiles) {
    addNewsArea("alt.test");
    put("email", "Hello Anna\r", "anna@example.com", "Hello mail");
    put("alt.test", "Hello world\r", "All", "Hello news");
    scanAndExport();
    EXPECT_EQ(mailCount_, 1);
    EXPECT_EQ(newsCount_, 1);

    // In mail the date line comes first in the header; in news it follows Subject.
    const std::string date = getDate(stamp_);
    const std::string mailHeader = date +
                                   "From: fred@example.org (Fred Tester)\n"
                                   "To: anna@example.com\n"
                                   "Subject: Hello mail\n"
                                   "Message-ID: " + messageId(0) + "\n"
                                   "X-Mailer: Quorvane V0.99 at 2.240/5.1\n";
    EXPECT_EQ(readFile("MAIL.MSG"), record(mailHeader, "Hello Anna\n"));
    const std::string newsHeader = "From: fred@example.org (Fred Tester)\n"
                                   "Newsgroups: alt.test\n"
                                   "Subject: Hello news\n" + date +
                                   "Message-ID: " + messageId(1) + "\n"
                                   "X-no-archive: yes\n"
                                   "X-Mailer: Quorvane V0.99 at 2.240/5.1\n"
                                   "Lines: 1\n";
    EXPECT_EQ(readFile("NEWS.MSG"), record(newsHeader, "Hello world\n"));
    // One tab-separated line per reply file: MAIL with b, NEWS with B.
    EXPECT_EQ(readFile("REPLIES"), "MAIL\tmail\tb\nNEWS\tnews\tB\n");
    // Private mail is readable by its owner only.
    EXPECT_EQ(fs::status("MAIL.MSG").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    for (const char* area : {"email", "alt.test"}) {
        const auto msgs = stored(area);
        ASSERT_EQ(msgs.size(), 1u) << area;
        // An exported message stays in its area, marked as scanned so it is not sent again.
        EXPECT_TRUE(msgs[0].attr & MSGSCANNED) << area;
    }
    const std::string l = log();
    EXPECT_TRUE(contains(l, "Area alt.test"));
    EXPECT_TRUE(contains(l, formatText(txt::mailSentOne)));
    EXPECT_TRUE(contains(l, formatText(txt::articleSentOne)));
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    // Nothing waits any more: a second run writes nothing and adds no line.
    scanAndExport();
    EXPECT_EQ(mailCount_, 0);
    EXPECT_EQ(newsCount_, 0);
    // The second run appends nothing: each file still holds exactly its one record.
    EXPECT_EQ(records(readFile("MAIL.MSG")).size(), 1u);
    EXPECT_EQ(records(readFile("NEWS.MSG")).size(), 1u);
    EXPECT_EQ(readFile("REPLIES"), "MAIL\tmail\tb\nNEWS\tnews\tB\n");
}

// Mail and news with each encoding, read back by an independent parser.
TEST_F(SoupExport, EveryRecordIsAValidInternetMessage) {
    addNewsArea("alt.test");
    addList(cfg.toLists, cfg.toListCount, "tlist", "list@example.net");
    // The length is given because the data holds NUL bytes; the string is 13 bytes long.
    writeFile(dir_ / "data.bin", std::string("\x00\x01\xff\xfe binary\r\n", 13));
    // "Grüße aus Köln" in code page 437.
    const std::string german437 = "Gr\x81\xe1" "e aus K\x94" "ln";
    // The same words in UTF-8 are what the parser must report for the text part of every message.
    const std::string germanUtf8 = "Grüße aus Köln";
    struct Case {
        int encoding;
        std::string text437;
        std::string textUtf8;
    };
    const Case cases[] = {
        {0, "Plain ASCII text", "Plain ASCII text"},
        {1, german437, germanUtf8},
        {2, german437 + " = 100%", germanUtf8 + " = 100%"},
    };
    // Each encoding runs on the same messages, so only cfg.encoding differs between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding));
        cfg.encoding = c.encoding;
        // Earlier cases' packets are removed, so the parser sees only this case's records.
        for (const char* f : {"MAIL.MSG", "NEWS.MSG", "REPLIES"}) fs::remove(f);
        put("email", c.text437 + "\r", "anna@example.com", "First");
        // A TO: line at the start of the body overrides the stored recipient "Someone"; the record
        // must go to bob.
        put("email", "TO: bob@example.com\r" + c.text437 + "\r", "Someone", "Second");
        // A MIMEENCODE: line names a file to attach; this message must come out as multipart with
        // data.bin.
        put("email", "MIMEENCODE: " + (dir_ / "data.bin").string() + "\r" + c.text437 + "\r",
            "carl@example.com", "Third");
        put("tlist", c.text437 + "\r", "List", "To the list");
        put("alt.test", c.text437 + "\r", "All", "Article");
        scanAndExport();
        // Three mails from email and one from the list area; the list mail is the fourth record.
        ASSERT_EQ(mailCount_, 4);
        ASSERT_EQ(newsCount_, 1);

        std::string error;
        const auto mails = parseWithPython(dir_ / "MAIL.MSG", &error);
        // Without a working interpreter the test is skipped, except when CI is set in the
        // environment, where it fails.
        if (!error.empty()) {
            if (std::getenv("CI")) FAIL() << error;
            GTEST_SKIP() << error;
        }
        ASSERT_EQ(mails.size(), 4u);
        const char* to[] = {"anna@example.com", "bob@example.com", "carl@example.com", "list@example.net"};
        const char* subject[] = {"First", "Second", "Third", "To the list"};
        for (std::size_t k = 0; k < mails.size(); ++k) {
            SCOPED_TRACE(subject[k]);
            const Parsed& m = mails[k];
            EXPECT_EQ(m.fields.at("defects"), "0");
            EXPECT_EQ(m.fields.at("From"), "fred@example.org");
            EXPECT_EQ(m.fields.at("To"), to[k]);
            EXPECT_EQ(m.fields.at("Subject"), subject[k]);
            // rfind with position 0 only matches at the start, so this is a prefix check.
            EXPECT_EQ(m.fields.at("Message-ID").rfind("<QV099.", 0), 0u);
            EXPECT_FALSE(m.fields.count("Newsgroups"));
            // Record 2 is "Third", the message with the attachment: a multipart/mixed container,
            // then the text, then the file.
            if (k == 2) {
                ASSERT_EQ(m.parts.size(), 3u);
                EXPECT_EQ(m.parts[0].at("type"), "multipart/mixed");
                EXPECT_EQ(m.parts[1].at("type"), "text/plain");
                EXPECT_EQ(m.parts[1].at("text"), c.textUtf8 + "\n");
                EXPECT_EQ(m.parts[2].at("type"), "application/octet-stream");
                EXPECT_EQ(m.parts[2].at("filename"), "data.bin");
                EXPECT_EQ(m.parts[2].at("bytes"), readFile(dir_ / "data.bin"));
                for (std::size_t p = 1; p < 3; ++p) EXPECT_EQ(m.parts[p].at("defects"), "0");
            } else {
                ASSERT_EQ(m.parts.size(), 1u);
                EXPECT_EQ(m.parts[0].at("type"), "text/plain");
                EXPECT_EQ(m.parts[0].at("text"), c.textUtf8 + "\n");
            }
        }
        const auto articles = parseWithPython(dir_ / "NEWS.MSG", &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(articles.size(), 1u);
        const Parsed& a = articles[0];
        EXPECT_EQ(a.fields.at("defects"), "0");
        EXPECT_EQ(a.fields.at("From"), "fred@example.org");
        EXPECT_EQ(a.fields.at("Newsgroups"), "alt.test");
        EXPECT_EQ(a.fields.at("Subject"), "Article");
        EXPECT_EQ(a.fields.at("Message-ID").rfind("<QV099.", 0), 0u);
        ASSERT_EQ(a.parts.size(), 1u);
        EXPECT_EQ(a.parts[0].at("type"), "text/plain");
        EXPECT_EQ(a.parts[0].at("text"), c.textUtf8 + "\n");
    }
}

TEST_F(SoupExport, KilledMailsLowerTheLaterNumbersAndMailToTheProgramStays) {
    // Eight mails from the user's area, covering kill, private, hold, mail to the program, and a
    // foreign sender.
    put("email", "one\r", "a@example.com", "m1 kill", MSGKILL);
    put("email", "two\r", "b@example.com", "m2 kill", MSGKILL | MSGPRIVATE);
    put("email", "three\r", "c@example.com", "m3");
    put("email", "four\r", "d@example.com", "m4 held", MSGHOLD);
    // A recipient equal to the program name in mixed case: the export leaves the message in place
    // and unmarked.
    put("email", "five\r", "qUoRvAnE", "m5 command");
    put("email", "six\r", "e@example.com", "m6 kill", MSGKILL);
    // Another sender's mail is not exported and stays unmarked.
    put("email", "seven\r", "f@example.com", "m7 foreign", 0, "Somebody Else");
    put("email", "eight\r", "g@example.com", "m8");
    addList(cfg.senderLists, cfg.senderListCount, "slist", "list@example.net");
    put("slist", "nine\r", "List", "m9 kill", MSGKILL);
    put("slist", "ten\r", "List", "m10");
    scanAndExport();

    const auto recs = records(readFile("MAIL.MSG"));
    std::vector<std::string> subjects, tos;
    for (const auto& r : recs) {
        subjects.push_back(headerField(r, "Subject"));
        tos.push_back(headerField(r, "To"));
    }
    // m4 held, m5 to the program and m7 from another sender are missing. Deleting m1, m2 and m6
    // during the run must not make later messages get skipped.
    EXPECT_EQ(subjects, (std::vector<std::string>{"m1 kill", "m2 kill", "m3", "m6 kill", "m8", "m9 kill", "m10"}));
    EXPECT_EQ(tos, (std::vector<std::string>{"a@example.com", "b@example.com", "c@example.com", "e@example.com",
                                             "g@example.com", "list@example.net", "list@example.net"}));
    // The count covers the sender-list records too: 5 from email plus 2 from slist.
    EXPECT_EQ(mailCount_, 7);

    const auto left = stored("email");
    // m1, m2 and m6 were deleted because of MSGKILL after export; the five left are in stored
    // order.
    ASSERT_EQ(left.size(), 5u);
    const char* leftSubjects[] = {"m3", "m4 held", "m5 command", "m7 foreign", "m8"};
    // m4 keeps MSGHOLD and gains no MSGSCANNED; m5 and m7 get neither bit.
    const std::uint32_t leftAttr[] = {MSGSCANNED, MSGHOLD, 0, 0, MSGSCANNED};
    for (std::size_t k = 0; k < left.size(); ++k) {
        EXPECT_EQ(left[k].subject, leftSubjects[k]);
        EXPECT_EQ(left[k].attr & (MSGSCANNED | MSGHOLD), leftAttr[k]) << left[k].subject;
    }
    const auto list = stored("slist");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].subject, "m10");
    EXPECT_TRUE(list[0].attr & MSGSCANNED);
    EXPECT_TRUE(contains(log(), formatText(txt::messageKilled)));
    EXPECT_TRUE(contains(log(), formatText(txt::mailsSent, 7)));
}

TEST_F(SoupExport, KeepFilesWritesEveryRunWithoutMarking) {
    // With keepFiles the same messages are written on every run and nothing is marked or deleted.
    cfg.keepFiles = 1;
    addNewsArea("alt.test");
    put("email", "one\r", "a@example.com", "kept", MSGKILL);
    put("alt.test", "article\r", "All", "news");
    scanAndExport();
    scanAndExport();
    EXPECT_EQ(mailCount_, 1);
    EXPECT_EQ(newsCount_, 1);
    // Two runs, one record each per file.
    EXPECT_EQ(records(readFile("MAIL.MSG")).size(), 2u);
    EXPECT_EQ(records(readFile("NEWS.MSG")).size(), 2u);
    // REPLIES still has each line once after two runs.
    EXPECT_EQ(readFile("REPLIES"), "MAIL\tmail\tb\nNEWS\tnews\tB\n");
    const auto mail = stored("email");
    ASSERT_EQ(mail.size(), 1u);
    // The MSGKILL mail is still there and still unmarked.
    EXPECT_EQ(mail[0].attr & (MSGSCANNED | MSGKILL), MSGKILL);
    EXPECT_FALSE(stored("alt.test").at(0).attr & MSGSCANNED);
}

TEST_F(SoupExport, RepliesGetsEachLineOnce) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    };
    // An existing line counts only when it starts a line, and a CR LF ending is accepted. A file
    // without a final line end first gets "\n" before the new line.
    const Case cases[] = {
        {"missing", false, "", "MAIL\tmail\tb\n"},
        {"empty", true, "", "MAIL\tmail\tb\n"},
        {"has it", true, "NEWS\tnews\tB\nMAIL\tmail\tb\n", "NEWS\tnews\tB\nMAIL\tmail\tb\n"},
        {"CR LF lines", true, "MAIL\tmail\tb\r\n", "MAIL\tmail\tb\r\n"},
        {"other line", true, "NEWS\tnews\tB\n", "NEWS\tnews\tB\nMAIL\tmail\tb\n"},
        {"no last line end", true, "NEWS\tnews\tB", "NEWS\tnews\tB\nMAIL\tmail\tb\n"},
        {"prefix inside a line", true, "XMAIL\tmail\tb\n", "XMAIL\tmail\tb\nMAIL\tmail\tb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("REPLIES");
        if (c.exists) writeFile("REPLIES", c.before);
        // addSoupRepliesLine returns true both when the line is added and when it is already
        // present.
        EXPECT_TRUE(addSoupRepliesLine("MAIL"));
        EXPECT_EQ(readFile("REPLIES"), c.after);
    }
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    // REPLIES that cannot be written: the line is missing, and the log says so.
    fs::remove("REPLIES");
    // A directory under the name REPLIES makes the write fail for any user.
    fs::create_directory("REPLIES");
    EXPECT_FALSE(addSoupRepliesLine("NEWS"));
    EXPECT_TRUE(contains(log(), formatText(txt::soupRepliesWriteFailed, "NEWS.MSG")));
    // Writing REPLIES failed, so errorFlags holds 0x10.
    EXPECT_EQ(cfg.errorFlags.load(), 0x10u);
}

TEST_F(SoupExport, ReplyFileThatCannotBeOpenedLeavesMessagesUnmarked) {
    addNewsArea("alt.test");
    addNewsArea("comp.misc");
    put("email", "one\r", "a@example.com", "mail", MSGKILL);
    put("alt.test", "article\r", "All", "news 1");
    put("alt.test", "article\r", "All", "news 2");
    put("comp.misc", "article\r", "All", "news 3");
    // A directory in the place of each reply file: it cannot be opened for
    // writing, whoever runs the test.
    fs::create_directory("MAIL.MSG");
    fs::create_directory("NEWS.MSG");
    // Every message waits for export, but neither reply file can be opened, so none of them is
    // written.
    scanAndExport();
    EXPECT_EQ(mailCount_, 0);
    EXPECT_EQ(newsCount_, 0);
    EXPECT_FALSE(fs::exists("REPLIES"));
    // 0x30 is 0x10 and 0x20 together, one bit from the mail export and one from the news export.
    EXPECT_EQ(cfg.errorFlags.load(), 0x30u);
    // An open failure of a reply file does not set abbruch, unlike an area that cannot be opened
    // (see the last test).
    EXPECT_EQ(cfg.abbruch.load(), 0);
    for (const char* area : {"email", "alt.test", "comp.misc"}) {
        const auto msgs = stored(area);
        ASSERT_FALSE(msgs.empty()) << area;
        // No area's messages are marked, and the MSGKILL mail is not deleted.
        for (const Stored& m : msgs) EXPECT_FALSE(m.attr & MSGSCANNED) << area;
    }
    const std::string l = log();
    EXPECT_TRUE(contains(l, formatText(txt::soupMailFileOpenFailed)));
    // The export of an area ends at its first failure; each area tries again.
    const std::string newsFailed = formatText(txt::soupNewsFileOpenFailed);
    int failures = 0;
    // Counts the failure lines in the log: two news areas give two lines.
    for (std::size_t at = l.find(newsFailed); at != std::string::npos; at = l.find(newsFailed, at + 1))
        ++failures;
    EXPECT_EQ(failures, 2);
}

// A file system without room, as a file size limit in a child process: the
// record that does not fit is cut off again, its mail stays unmarked and the
// export stops; the mail written before it is marked.
TEST_F(SoupExport, RecordThatDoesNotFitLeavesThePacketWholeAndItsMailUnmarked) {
    // "fits" is deleted after export because of MSGKILL, which makes the later message numbers
    // change.
    put("email", "short\r", "a@example.com", "fits", MSGKILL);
    put("email", std::string(5000, 'x') + "\r", "b@example.com", "too big");
    put("email", "short\r", "c@example.com", "not reached");
    // The packet already holds a record of a little over 20000 bytes, so under the 24000-byte
    // limit "fits" still has room and the 5000-byte record does not.
    const std::string earlier = record("Subject: earlier\n", std::string(20000, 'e'));
    writeFile("MAIL.MSG", earlier);
    scanMailAreas();
    initLogWin(nullptr);

    // The size limit is set only in a child, so the test process and its files are not held to it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ makes an oversize write return an error instead of ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // The child logs to its own file, which the parent reads after waitpid.
        openLog("child.log");
        const rlimit lim{24000, 24000};
        setrlimit(RLIMIT_FSIZE, &lim);
        const int n = exportSoupMail();
        closeLog();
        // Exit 0 only when exactly one mail went and errorFlags is 0x20; otherwise 10 plus the
        // count, to show what went wrong.
        _exit(n == 1 && cfg.errorFlags == 0x20 ? 0 : 10 + n);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    bool whole = false;
    const auto recs = records(readFile("MAIL.MSG"), &whole);
    // The cut record was removed again, so the framing parses to the end.
    EXPECT_TRUE(whole);
    ASSERT_EQ(recs.size(), 2u);
    // recs[0] is the earlier record, and "fits" is appended after it.
    EXPECT_EQ(headerField(recs[1], "Subject"), "fits");
    EXPECT_EQ(readFile("REPLIES"), "MAIL\tmail\tb\n");
    const auto left = stored("email");
    ASSERT_EQ(left.size(), 2u);  // "fits" was deleted (MSGKILL)
    EXPECT_EQ(left[0].subject, "too big");
    EXPECT_FALSE(left[0].attr & MSGSCANNED);
    EXPECT_EQ(left[1].subject, "not reached");
    EXPECT_FALSE(left[1].attr & MSGSCANNED);
    const std::string childLog = readFile("child.log");
    // A write failure is logged as one, not as a file that could not be opened.
    EXPECT_TRUE(contains(childLog, formatText(txt::soupReplyFileWriteFailed, "MAIL.MSG")));
    EXPECT_FALSE(contains(childLog, formatText(txt::soupMailFileOpenFailed)));
    EXPECT_TRUE(contains(childLog, formatText(txt::mailSentOne)));
}

// Ends the process where the export loop reports the progress of its second
// message on the bar: the first one is written and marked by then.
class KillAtSecondMessage : public EventSink {
public:
    explicit KillAtSecondMessage(int bar) : bar_(bar) {}
    bool progressValue(int bar, int value) override {
        // _exit ends the child at once, without destructors or atexit handlers, so nothing after
        // the first message's mark is written.
        if (bar == bar_ && value > 0) _exit(0);
        return true;
    }
    // Text and log lines are accepted and ignored.
    bool progressText(int, std::string) override { return true; }
    bool logLine(std::string) override { return true; }

private:
    // The bar index to watch: 0 for the mail export, 1 for the news export in this test.
    int bar_;
};

// A packer goes by REPLIES: an export killed after its first mark must leave
// the reply file named there.
TEST_F(SoupExport, RepliesNamesTheFileBeforeTheFirstMessageIsMarked) {
    addNewsArea("alt.test");
    struct Case {
        const char* area;
        int bar;
        int (*run)();
        const char* file;
        const char* line;
    };
    const Case cases[] = {
        {"email", 0, exportSoupMail, "MAIL.MSG", "MAIL\tmail\tb\n"},
        {"alt.test", 1, exportSoupNews, "NEWS.MSG", "NEWS\tnews\tB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        fs::remove("REPLIES");
        // Two messages per case: the kill comes when the second one's progress is reported.
        put(c.area, "one\r", "a@example.com", "first");
        put(c.area, "two\r", "b@example.com", "second");
        scanMailAreas();
        scanNewsAreas();
        initLogWin(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KillAtSecondMessage killer(c.bar);
            cfg.postIndicator(-1, 0);
            // Progress reports go to the killer from now on.
            cfg.eventWindow = &killer;
            c.run();
            // Reached only if no progress on the bar was ever above 0; exit status 1 then fails
            // the parent's check.
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The parent's log goes back to the fixture's sink after the child's run.
        initLogWin(&sink_);
        cfg.cleanImpExp();

        const auto msgs = stored(c.area);
        ASSERT_EQ(msgs.size(), 2u);
        // The first message is marked, and REPLIES already names its file, so a packer finds the
        // record.
        EXPECT_TRUE(msgs[0].attr & MSGSCANNED);
        EXPECT_FALSE(msgs[1].attr & MSGSCANNED);
        EXPECT_EQ(records(readFile(c.file)).size(), 1u);
        EXPECT_EQ(readFile("REPLIES"), c.line);
    }
}

// REPLIES that cannot be written: no message may be marked whose record no
// REPLIES line names, so the records are taken back and the export ends.
TEST_F(SoupExport, RepliesThatCannotBeWrittenLeavesMessagesUnmarked) {
    addNewsArea("alt.test");
    put("email", "one\r", "a@example.com", "mail", MSGKILL);
    put("email", "two\r", "b@example.com", "mail 2");
    put("alt.test", "article\r", "All", "news");
    // REPLIES as a directory: the line naming each reply file cannot be added.
    fs::create_directory("REPLIES");
    scanAndExport();
    EXPECT_EQ(mailCount_, 0);
    EXPECT_EQ(newsCount_, 0);
    // The records written in this run were taken back, so both files exist but are empty.
    EXPECT_EQ(readFile("MAIL.MSG"), "");
    EXPECT_EQ(readFile("NEWS.MSG"), "");
    for (const char* area : {"email", "alt.test"})
        for (const Stored& m : stored(area)) EXPECT_FALSE(m.attr & MSGSCANNED) << area;
    // The MSGKILL mail was not deleted, since it was never marked.
    EXPECT_EQ(stored("email").size(), 2u);
    const std::string l = log();
    EXPECT_TRUE(contains(l, formatText(txt::soupRepliesWriteFailed, "MAIL.MSG")));
    EXPECT_TRUE(contains(l, formatText(txt::soupRepliesWriteFailed, "NEWS.MSG")));
    // Mail and news each set their bit: 0x10 and 0x20 together.
    EXPECT_EQ(cfg.errorFlags.load(), 0x30u);
}

// pgp that fails (an exit status, no output, not there at all): that mail
// goes nowhere and stays unmarked, MSGKILL or not, with a line naming it and
// bit 0x20; the mail after it goes. The next run with a working pgp sends it,
// once.
TEST_F(SoupExport, MailPgpFailedForStaysUnmarkedAndGoesOnceWhenPgpWorks) {
    const fs::path bin = dir_ / "pgpbin";
    const fs::path answer = dir_ / "answer";
    fs::create_directories(bin);
    writeFile(bin / "pgp", "#!/bin/sh\n"
                           "case $(cat '" + answer.string() + "') in\n"
                           "  fail) exit 3 ;;\n"
                           "  none) exit 0 ;;\n"
                           "esac\n"
                           "{ echo '-----BEGIN PGP MESSAGE-----'; cat Quorvane.pgp;"
                           " echo '-----END PGP MESSAGE-----'; } > Quorvane.asc\n");
    // owner_all includes execute, so the script can be run.
    fs::permissions(bin / "pgp", fs::perms::owner_all);
    cfg.addPGP(cfg.encodeList, "bob@example.net", "Bob Key");
    // Frees the list when the test ends on any path, including a failed ASSERT inside the loop.
    struct FreeList {
        ~FreeList() { cfg.freePGP(cfg.encodeList); }
    } freeList;
    const struct {
        const char* what;
        const char* answer;
        bool there;
    } cases[] = {{"exit status 3", "fail", true}, {"no output", "none", true}, {"no pgp", "ok", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        // Each case uses a fresh email area named after its answer, so messages from earlier cases
        // do not mix in.
        cfg.emailArea.path = c.answer;
        fs::remove("MAIL.MSG");
        fs::remove("REPLIES");
        cfg.errorFlags = 0;
        writeFile(answer, c.answer);
        // For "no pgp" the path points to a folder that does not exist, so no pgp can be started.
        cfg.pgpPath = (c.there ? bin : dir_ / "no-such-folder").string() + "/";
        put(c.answer, "secret\r", "bob@example.net", "for bob", MSGKILL);
        put(c.answer, "plain\r", "a@example.com", "for a");
        scanAndExport();
        EXPECT_EQ(mailCount_, 1);
        auto recs = records(readFile("MAIL.MSG"));
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(headerField(recs[0], "To"), "a@example.com");
        auto msgs = stored(c.answer);
        ASSERT_EQ(msgs.size(), 2u);
        // Bob's mail keeps MSGKILL but was not marked, so it is neither sent nor deleted.
        EXPECT_EQ(msgs[0].attr & (MSGSCANNED | MSGKILL), MSGKILL);
        EXPECT_TRUE(msgs[1].attr & MSGSCANNED);
        EXPECT_EQ(cfg.errorFlags.load(), 0x20u);
        // The log is kept across cases, so after case n there are n such lines.
        const std::string held = formatText(txt::mailHeldPgpFailed, 1u, "bob@example.net");
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = log().find(held, at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, static_cast<std::size_t>(n));

        // Second run with a working pgp: only the held mail is still unmarked, so it is the one
        // record added.
        writeFile(answer, "ok");
        cfg.pgpPath = bin.string() + "/";
        cfg.errorFlags = 0;
        scanAndExport();
        EXPECT_EQ(mailCount_, 1);
        recs = records(readFile("MAIL.MSG"));
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(headerField(recs[1], "To"), "bob@example.net");
        // The armour line written by the script comes right before the body it wraps.
        EXPECT_TRUE(contains(recs[1], "\n-----BEGIN PGP MESSAGE-----\nsecret\n")) << recs[1];
        EXPECT_EQ(cfg.errorFlags.load(), 0u);
        msgs = stored(c.answer);
        // Sent once, then deleted because of MSGKILL; only "for a" stays.
        ASSERT_EQ(msgs.size(), 1u) << "sent, then deleted as MSGKILL asks";
        EXPECT_EQ(msgs[0].subject, "for a");
    }
}

TEST_F(SoupExport, AreaThatCannotBeOpenedStopsTheExport) {
    addNewsArea("alt.test");
    put("alt.test", "article\r", "All", "news");
    scanNewsAreas();
    // A path under /dev/null cannot be a directory, so the area cannot be opened.
    cfg.areaTable[0]->path = "/dev/null/folder/alt.test";
    EXPECT_EQ(exportSoupNews(), 0);
    EXPECT_EQ(cfg.errorFlags.load(), 0x10u);
    // An area that cannot be opened sets abbruch, which stops everything that follows.
    EXPECT_EQ(cfg.abbruch.load(), 1);
    EXPECT_TRUE(contains(log(), formatText(txt::areaOpenFailed, "/dev/null/folder/alt.test")));
    EXPECT_FALSE(fs::exists("NEWS.MSG"));
    EXPECT_FALSE(fs::exists("REPLIES"));
    // The stop flag set, the mail export does nothing.
    put("email", "one\r", "a@example.com", "mail");
    // Puts message 1 on the outgoing list by hand, without a scan.
    appendNumber(cfg.emailArea.outgoing, 1);
    // abbruch is still set, so the mail export writes nothing and returns 0.
    EXPECT_EQ(exportSoupMail(), 0);
    EXPECT_FALSE(fs::exists("MAIL.MSG"));
}

}  // namespace
