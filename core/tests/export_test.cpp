// The export builders against real Squish areas: exact header and body bytes
// (fixed clock and Message-ID counter, TZ=UTC), the body control lines,
// uuencoded parts, MIME attachments, PGP results with a stand-in pgp, the
// MSGID written back, and every kind of built message read back by an
// independent parser (Python's email package).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/export.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/tests/testutil_helper.h"
#include "core/texts.h"
#include "platform/msgapi/msgapi.h"

namespace fs = std::filesystem;

// posix_spawn in parse passes this on, so python gets the test's own environment.
extern char** environ;

namespace {

// Stands in for the export clock. Its value, in hex, appears in every Message-ID and MIME boundary
// right after the counter, as in QV099.2a5f5e1000.
std::int64_t fixedClock() { return 1600000000;  /* 0x5f5e1000 */ }

// The Date line the builders write for stamp_, which SetUp sets, while TZ is UTC0.
const char* const dateLine = "Date: Tue, 05 Mar 2024 12:34:56 +0000 (UTC)\n";

// Stand-in pgp: its operation goes to $QV_PGP_DIR/op and its input to
// $QV_PGP_DIR/in; it fails when the file $QV_PGP_DIR/fail exists, else
// clear-signs by wrapping its input.
const char* const standInPgp = R"(#!/bin/sh
printf '%s' "$1" > "$QV_PGP_DIR/op"
cat Quorvane.pgp > "$QV_PGP_DIR/in"
[ -e "$QV_PGP_DIR/fail" ] && exit 1
{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\n\n'; cat Quorvane.pgp
  printf -- '-----BEGIN PGP SIGNATURE-----\nsig\n-----END PGP SIGNATURE-----\n'; } > Quorvane.asc
exit 0
)";

// Parses a message file with Python's email package (default policy) and
// prints what it found, one "key=value" line each; bodies as hex of UTF-8
// (text) or of the bytes (attachments).
const char* const pythonParser = R"(import sys, email, email.policy
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=email.policy.default)
defects = list(m.defects)
for k in m.keys():
    defects += list(m[k].defects)
def addr(h):
    v = m[h]
    return '' if v is None else ','.join(a.addr_spec for a in v.addresses)
def utf8hex(h):
    return str(m[h] or '').encode('utf-8').hex()
out = ['from=' + addr('From'), 'to=' + addr('To'),
       'subject-hex=' + utf8hex('Subject'), 'from-hex=' + utf8hex('From'),
       'organization-hex=' + utf8hex('Organization'),
       'subject=' + str(m['Subject'] or ''), 'message-id=' + str(m['Message-ID'] or ''),
       'newsgroups=' + str(m['Newsgroups'] or ''), 'type=' + m.get_content_type()]
for p in m.walk():
    if p.is_multipart():
        continue
    defects += list(p.defects)
    c = p.get_content()
    b = c.encode('utf-8') if isinstance(c, str) else c
    out.append('part=' + p.get_content_type() + '|' + (p.get_filename() or '') + '|' + b.hex())
out.append('defects=' + str(len(defects)))
sys.stdout.write('\n'.join(out) + '\n')
)";

// Lower-case hex with two digits per byte, the same form as Python's bytes.hex(), so parser
// results compare as plain strings; e.g. "A" (0x41) gives "41".
std::string hexOf(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Result of one builder call: rc stays -1 if no builder ran, state is the makeEmail part counter
// after the call, and only makeEmail fills recipient.
struct Built {
    int rc = -1;
    int state = 0;
    std::string header, body, recipient;
};

// Each test runs in its own temporary directory with TZ=UTC0, a log file and the message API
// started. cfg is set to one user, one news area, one sender list and one to list. Every cfg field
// changed here is saved first and restored in TearDown, since cfg is global.
class Export : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        // TZ is saved, including whether it was set at all, so TearDown can restore or unset it.
        // tzset makes the change take effect for later time conversions.
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) savedTz_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        // log() reads this file, so the tests that look for log lines depend on it.
        ASSERT_EQ(openLog((dir_ / "log").string()), 0);
        // Paired with deinitmapi in TearDown; every MsgOpenArea call in the helpers needs it.
        initmapi();

        saved_.name = cfg.name;
        saved_.iAddress = cfg.iAddress;
        saved_.fAddress = cfg.fAddress;
        saved_.replyTo = cfg.replyTo;
        saved_.organisation = cfg.organisation;
        saved_.pgpPath = cfg.pgpPath;
        // The order here must match the ints array in TearDown, which restores by index.
        savedInts_ = {cfg.encoding, cfg.maxCharsPerLine, cfg.noArchive, cfg.exportRe, cfg.signMail,
                      cfg.unsecureReply, cfg.maxLinesE, cfg.areaCount, cfg.senderListCount,
                      cfg.toListCount, cfg.fromListCount};
        savedCounter_ = cfg.msgIdCounter.load();
        savedErrors_ = cfg.errorFlags.load();
        savedAreas_ = cfg.areaTable;
        savedSender_ = cfg.senderLists;
        savedTo_ = cfg.toLists;
        savedFrom_ = cfg.fromLists;

        cfg.name = "Joe User";
        cfg.iAddress = "user@example.org";
        cfg.fAddress = "2:240/5.1";
        cfg.replyTo.clear();
        cfg.organisation.clear();
        cfg.encoding = 0;
        cfg.maxCharsPerLine = 79;
        cfg.noArchive = 0;
        cfg.exportRe = 1;
        cfg.signMail = 0;
        cfg.unsecureReply = 0;
        cfg.maxLinesE = 1000;
        // The first message gets 2a in its Message-ID. NewsWithEveryOptionalLine shows each built
        // Message-ID moving the counter on by one.
        cfg.msgIdCounter = 0x2a;
        setExportClock(fixedClock);

        news_ = new QVArea;
        news_->name = "comp.test";
        news_->path = (dir_ / "news").string();
        // makeNews is called with area index 0, which picks this entry. Its name becomes the
        // Newsgroups line, and an index outside areaCount builds nothing.
        cfg.areaTable = new QVArea*[1]{news_};
        cfg.areaCount = 1;
        // A list's subject is the address mail to it goes to. With one sender list, makeEmail's
        // list index 2 selects this to list, as MailToAListWithEveryOptionalLine shows.
        sender_ = new QVFilterArea;
        sender_->subject = "sender-list@lists.example";
        toList_ = new QVFilterArea;
        toList_->subject = "to-list@lists.example";
        cfg.senderLists = new QVFilterArea*[1]{sender_};
        cfg.toLists = new QVFilterArea*[1]{toList_};
        cfg.fromLists = nullptr;
        cfg.senderListCount = 1;
        cfg.toListCount = 1;
        cfg.fromListCount = 0;

        // tm_year counts from 1900 and tm_mon from 0; these fields give the moment written in
        // dateLine.
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 2;
        t.tm_mday = 5;
        t.tm_hour = 12;
        t.tm_min = 34;
        t.tm_sec = 56;
        stamp_ = tmToStamp(t);
    }

    void TearDown() override {
        // The clock goes back to the default first. The PGP lists filled by the PGP tests are
        // freed, and the arrays allocated in SetUp are deleted before the saved pointers replace
        // them.
        setExportClock(nullptr);
        deinitmapi();
        closeLog();
        cfg.freePGP(cfg.encodeList);
        cfg.freePGP(cfg.encodeSignList);
        cfg.freePGP(cfg.signList);
        cfg.freePGP(cfg.noSignList);
        delete news_;
        delete[] cfg.areaTable;
        delete sender_;
        delete toList_;
        delete[] cfg.senderLists;
        delete[] cfg.toLists;
        cfg.areaTable = savedAreas_;
        cfg.senderLists = savedSender_;
        cfg.toLists = savedTo_;
        cfg.fromLists = savedFrom_;
        cfg.name = saved_.name;
        cfg.iAddress = saved_.iAddress;
        cfg.fAddress = saved_.fAddress;
        cfg.replyTo = saved_.replyTo;
        cfg.organisation = saved_.organisation;
        cfg.pgpPath = saved_.pgpPath;
        int* ints[] = {&cfg.encoding, &cfg.maxCharsPerLine, &cfg.noArchive, &cfg.exportRe,
                       &cfg.signMail, &cfg.unsecureReply, &cfg.maxLinesE, &cfg.areaCount,
                       &cfg.senderListCount, &cfg.toListCount, &cfg.fromListCount};
        for (std::size_t i = 0; i < savedInts_.size(); ++i) *ints[i] = savedInts_[i];
        cfg.msgIdCounter = savedCounter_;
        cfg.errorFlags = savedErrors_;
        ::unsetenv("QV_PGP_DIR");
        if (hadTz_) ::setenv("TZ", savedTz_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        InTempDir::TearDown();
    }

    // Base path of a Squish area in the test directory; its files, such as news.sqd, lie beside
    // it.
    std::string areaPath(const char* name) { return (dir_ / name).string(); }

    // Stores a message from Joe User at 2:240/5.1 with the fixed stamp_ and returns its number. An
    // empty control string is passed as nullptr, so such a message has no control information at
    // all.
    std::uint32_t store(const char* area, const std::string& text, const std::string& control,
                        const char* subject = "Hello world", const char* to = "All") {
        const long n = squishmsg(areaPath(area).c_str(), text.c_str(), "Joe User", "2:240/5.1", to,
                                 subject, control.empty() ? nullptr : control.c_str(), &stamp_, 0);
        EXPECT_GT(n, 0);
        return static_cast<std::uint32_t>(n);
    }

    // Stored control information of a message.
    std::string control(const char* area, std::uint32_t n) {
        _msgapi* a = MsgOpenArea(areaPath(area).c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!a) return "<no area>";
        _msgh* m = MsgOpenMsg(a, MOPEN_READ, n);
        std::string c = "<no message>";
        if (m) {
            std::vector<std::uint8_t> buf(MsgGetCtrlLen(m) + 1);
            MsgReadMsg(m, nullptr, 0, 0, nullptr, static_cast<std::uint32_t>(buf.size() - 1), buf.data());
            c = reinterpret_cast<const char*>(buf.data());
            MsgCloseMsg(m);
        }
        MsgCloseArea(a);
        return c;
    }

    // Opens the message read-write because makeNews writes the new MSGID back into the control
    // information. The header is read first because makeNews takes it as x.
    Built news(std::uint32_t n) {
        Built b;
        _msgapi* a = MsgOpenArea(areaPath("news").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        EXPECT_NE(a, nullptr);
        if (!a) return b;
        _msgh* m = MsgOpenMsg(a, MOPEN_RW, n);
        _xmsg x{};
        MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr);
        b.rc = makeNews(b.header, b.body, a, m, x, 0, n);
        EXPECT_NE(m, nullptr);
        if (m) MsgCloseMsg(m);
        MsgCloseArea(a);
        return b;
    }

    // Every mail of the message, as the exporters call the builder.
    std::vector<Built> mails(std::uint32_t n, int listIndex = 0) {
        std::vector<Built> all;
        _msgapi* a = MsgOpenArea(areaPath("mail").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        EXPECT_NE(a, nullptr);
        if (!a) return all;
        _msgh* m = MsgOpenMsg(a, MOPEN_RW, n);
        _xmsg x{};
        MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr);
        int state = 0;
        do {
            Built b;
            b.rc = makeEmail(b.header, b.body, a, m, x, listIndex, state, b.recipient, n);
            b.state = state;
            all.push_back(b);
        } while (all.back().rc == 0 && state > 0 && all.size() < 100);
        if (m) MsgCloseMsg(m);
        MsgCloseArea(a);
        return all;
    }

    std::string log() { return readFile(dir_ / "log"); }

    void useStandInPgp() {
        fs::create_directory(dir_ / "pgp");
        writeFile(dir_ / "pgp" / "pgp", standInPgp, fs::perms::owner_all);
        cfg.pgpPath = (dir_ / "pgp").string() + "/";
        ::setenv("QV_PGP_DIR", (dir_ / "pgp").c_str(), 1);
    }

    // GTEST_SKIP only returns from this helper, so parse still returns its empty map and the
    // calling test must return when the map is empty.
    void skipWithoutPython() { GTEST_SKIP() << "python3 is not installed"; }

    // What Python's email package makes of header + empty line + body.
    std::map<std::string, std::vector<std::string>> parse(const Built& b) {
        std::map<std::string, std::vector<std::string>> result;
        const char* python = "/usr/bin/python3";
        if (::access(python, X_OK) != 0) {
            if (std::getenv("CI")) ADD_FAILURE() << "python3 is needed for this test";
            else skipWithoutPython();
            return result;
        }
        const fs::path msgFile = dir_ / "message.txt", outFile = dir_ / "parsed.txt",
                       errFile = dir_ / "parse-errors.txt";
        writeFile(msgFile, b.header + "\n" + b.body);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 of the child are opened on the output files before python starts.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string script = pythonParser;
        std::string file = msgFile.string();
        // script.data() gives the writable char pointer that the argv array needs.
        char* argv[] = {const_cast<char*>(python), const_cast<char*>("-c"), script.data(), file.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, python, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (rc != 0) return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A nonzero exit shows the script's stderr in the failure message.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errFile);
        std::istringstream in(readFile(outFile));
        for (std::string line; std::getline(in, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) result[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
        return result;
    }

    bool hadTz_ = false;
    std::string savedTz_;
    struct {
        std::string name, iAddress, fAddress, replyTo, organisation, pgpPath;
    } saved_;
    std::vector<int> savedInts_;
    std::uint32_t savedCounter_ = 0, savedErrors_ = 0;
    QVArea** savedAreas_ = nullptr;
    QVFilterArea **savedSender_ = nullptr, **savedTo_ = nullptr, **savedFrom_ = nullptr;
    QVArea* news_ = nullptr;
    QVFilterArea *sender_ = nullptr, *toList_ = nullptr;
    _stamp stamp_{};
};

const char* const replyControl = "\x01PID: Tool:X 2\x01REPLY: 2:240/6 [<orig@host.example>]QV099";

}  // namespace

// ---- news -------------------------------------------------------------------

TEST_F(Export, NewsWithEveryOptionalLine) {
    // encoding 1 sends 8bit text converted to ISO 8859-1 (\x81\xe1 become \xfc\xdf), and \r line
    // ends become \n. The tear and origin lines leave the body, so Lines counts 3. The X-Mailer
    // line shows cfg.fAddress with : as ., and the PID "Tool:X 2" becomes X-Newsreader "Tool.X 2".
    cfg.replyTo = "reply@example.org";
    cfg.organisation = "Example Org";
    cfg.noArchive = 1;
    cfg.encoding = 1;
    const std::uint32_t n = store("news", "Gr\x81\xe1" "e aus Berlin\r\rSecond line\r--- Editor 1.0\r * Origin: Here (2:240/5.1)\r",
                                  replyControl);
    const Built b = news(n);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.header, std::string("From: user@example.org (Joe User)\n"
                                    "Newsgroups: comp.test\n"
                                    "Subject: Hello world\n") +
                            dateLine +
                            "References: <orig@host.example>\n"
                            "Message-ID: <QV099.2a5f5e1000.user@example.org>\n"
                            "Reply-To: reply@example.org\n"
                            "Organization: Example Org\n"
                            "In-Reply-To: <orig@host.example>\n"
                            "X-no-archive: yes\n"
                            "X-Mailer: Quorvane V0.99 at 2.240/5.1\n"
                            "X-Newsreader: Tool.X 2\n"
                            "Mime-Version: 1.0\n"
                            "Content-Type: text/plain; charset=ISO-8859-1\n"
                            "Content-Transfer-Encoding: 8bit\n"
                            "Lines: 3\n");
    EXPECT_EQ(b.body, "Gr\xfc\xdf" "e aus Berlin\n\nSecond line\n");
    // Building the one Message-ID moved the counter from 0x2a to 0x2b.
    EXPECT_EQ(cfg.msgIdCounter.load(), 0x2bu);
    // The new Message-ID is the stored MSGID; the other entries stay.
    EXPECT_EQ(control("news", n), std::string(replyControl) +
                                      "\x01MSGID: user@example.org [<QV099.2a5f5e1000.user@example.org>]QV099");
}

TEST_F(Export, NewsWithoutOptionalLines) {
    cfg.unsecureReply = 1;  // a REPLY entry without id is taken, but gives no id
    // Counter 7 is written without padding, so the Message-ID reads QV099.75f5e1000. The old MSGID
    // entry is replaced and the REPLY entry kept. With no PID, the tear line's program names the
    // newsreader.
    cfg.msgIdCounter = 7;
    const std::uint32_t n = store("news", "Plain text\r--- Editor 1.0\r",
                                  "\x01REPLY: 2:240/6\x01MSGID: 2:240/5.1 12345678");
    const Built b = news(n);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.header, std::string("From: user@example.org (Joe User)\n"
                                    "Newsgroups: comp.test\n"
                                    "Subject: Hello world\n") +
                            dateLine +
                            "Message-ID: <QV099.75f5e1000.user@example.org>\n"
                            "X-Mailer: Quorvane V0.99 at 2.240/5.1\n"
                            "X-Newsreader: Editor 1.0\n"
                            "Lines: 1\n");
    EXPECT_EQ(b.body, "Plain text\n");
    EXPECT_EQ(control("news", n),
              "\x01REPLY: 2:240/6\x01MSGID: user@example.org [<QV099.75f5e1000.user@example.org>]QV099");
}

TEST_F(Export, NewsBodyIsRewrappedAndQuotedPrintable) {
    cfg.encoding = 2;
    // "one two three four" is 18 characters, and adding " five" would make 23, past 20, so the
    // line breaks there. \r\n counts as one line end, and \x81 is sent as =FC.
    cfg.maxCharsPerLine = 20;
    const std::uint32_t n = store("news", "one two three four five six seven\r\nend \x81\r", "");
    const Built b = news(n);
    EXPECT_NE(b.header.find("Content-Transfer-Encoding: quoted-printable\n"), std::string::npos);
    EXPECT_EQ(b.body, "one two three four\nfive six seven\nend =FC\n");
    EXPECT_NE(b.header.find("Lines: 3\n"), std::string::npos);
}

// Nothing is built from a message that cannot be read or an area that does
// not exist, and the stored message stays as it was.
TEST_F(Export, NothingBuiltWithoutAMessageOrArea) {
    const std::uint32_t n = store("news", "Text\r", "");
    _msgapi* a = MsgOpenArea(areaPath("news").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    _xmsg x{};
    _msgh* none = nullptr;
    std::string header = "old", body = "old", recipient;
    // A null message handle builds nothing and leaves header and body empty rather than "old".
    EXPECT_EQ(makeNews(header, body, a, none, x, 0, n), makeNotBuilt);
    EXPECT_EQ(header + body, "");
    int state = 0;
    EXPECT_EQ(makeEmail(header, body, a, none, x, 0, state, recipient, n), makeNotBuilt);
    EXPECT_EQ(state, 0);
    _msgh* m = MsgOpenMsg(a, MOPEN_RW, n);
    // Area indexes 1 and -1 lie outside the one-entry area table.
    EXPECT_EQ(makeNews(header, body, a, m, x, 1, n), makeNotBuilt);
    EXPECT_EQ(makeNews(header, body, a, m, x, -1, n), makeNotBuilt);
    MsgCloseMsg(m);
    MsgCloseArea(a);
    EXPECT_EQ(control("news", n), "");
    // The log names the message that could not be opened.
    EXPECT_NE(log().find("Cannot open message " + std::to_string(n)), std::string::npos) << log();
}

// A line break inside a stored field cannot end the header early or start
// a header line of its own.
TEST_F(Export, LineBreakInAFieldStaysInItsLine) {
    const std::vector<Built> m = mails(store("mail", "x\r", "", "Hi\nBcc: other@example.net\r", "f@example.net"));
    ASSERT_EQ(m.size(), 1u);
    // The stored \n turns into a space, so Bcc stays text inside Subject.
    EXPECT_NE(m[0].header.find("\nSubject: Hi Bcc: other@example.net\nMessage-ID:"), std::string::npos) << m[0].header;
}

// The message cannot be rewritten (here: the file size limit stops the
// longer control information): the export goes on with the message opened
// read-write, and its MSGID stays as it was.
TEST_F(Export, MessageThatCannotBeRewritten) {
    const std::uint32_t n = store("news", "Text\r", "\x01MSGID: 2:240/5.1 1");
    // Capping the file size at the current .sqd size lets reading work but stops the data file
    // from growing, so the longer control information cannot be written. end() lifts the cap
    // before control() reads the message back.
    FileSizeLimit limit(fs::file_size(dir_ / "news.sqd"));
    ASSERT_TRUE(limit.active());
    const Built b = news(n);
    limit.end();
    EXPECT_EQ(b.rc, 0);
    EXPECT_NE(b.header.find("Message-ID: <QV099.2a5f5e1000.user@example.org>\n"), std::string::npos);
    EXPECT_EQ(b.body, "Text\n");
    // The stored MSGID is unchanged, although the Message-ID was still built and used.
    EXPECT_EQ(control("news", n), "\x01MSGID: 2:240/5.1 1");
    EXPECT_NE(log().find("# "), std::string::npos);
    EXPECT_NE(log().find("Cannot open message " + std::to_string(n)), std::string::npos) << log();
}

// ---- mail -------------------------------------------------------------------

// The control lines are found whatever the process locale: a Turkish one
// upper-cases no "i" to "I" (toupper leaves it, or makes it a dotted capital).
TEST_F(Export, ControlLinesIgnoreTheProcessLocale) {
    const TestLocale turkish("tr_TR", "UTF-8");
    QV_REQUIRE_LOCALE(turkish);
    // "HeaderLine: X-Test:1" is recognised in any case; it turns into the header line X-Test:1 and
    // leaves the body.
    const std::vector<Built> m = mails(store("mail", "HeaderLine: X-Test:1\rText\r", replyControl, "Hello"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].header.find("\nX-Test:1\n"), std::string::npos) << m[0].header;
    EXPECT_EQ(m[0].body.find("HeaderLine"), std::string::npos) << m[0].body;
}

TEST_F(Export, MailToAListWithEveryOptionalLine) {
    cfg.replyTo = "reply@example.org";
    cfg.organisation = "Example Org";
    cfg.noArchive = 1;
    cfg.encoding = 2;
    // encoding 2 gives quoted-printable, HEADERLINE in capitals is still a control line, and the
    // REPLY id adds "Re: " and In-Reply-To. Mail headers start with Date, where news starts with
    // From, and they name the reader X-Reader rather than X-Newsreader.
    const std::uint32_t n = store("mail", "HEADERLINE: X-Test:1\rGr\x81\xe1" "e\r--- Editor 1.0\r", replyControl, "Hello");
    // Entry 2 of the mail area order with one sender list: the first to list.
    const std::vector<Built> m = mails(n, 2);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rc, 0);
    EXPECT_EQ(m[0].state, 0);
    EXPECT_EQ(m[0].recipient, "to-list@lists.example");
    EXPECT_EQ(m[0].header, std::string(dateLine) +
                               "From: user@example.org (Joe User)\n"
                               "To: to-list@lists.example\n"
                               "Subject: Re: Hello\n"
                               "Message-ID: <QV099.2a5f5e1000.user@example.org>\n"
                               "Reply-To: reply@example.org\n"
                               "Organization: Example Org\n"
                               "In-Reply-To: <orig@host.example>\n"
                               "X-Test:1\n"
                               "X-no-archive: yes\n"
                               "X-Mailer: Quorvane V0.99 at 2.240/5.1\n"
                               "X-Reader: Tool.X 2\n"
                               "Mime-Version: 1.0\n"
                               "Content-Type: text/plain; charset=ISO-8859-1\n"
                               "Content-Transfer-Encoding: quoted-printable\n");
    EXPECT_EQ(m[0].body, "Gr=FC=DFe\n");
    EXPECT_EQ(control("mail", n), std::string(replyControl) +
                                      "\x01MSGID: user@example.org [<QV099.2a5f5e1000.user@example.org>]QV099");
    EXPECT_NE(log().find("Mail to to-list@lists.example"), std::string::npos) << log();
}

TEST_F(Export, PlainMailHasNoMimeLinesAndGoesToTheToName) {
    // All-ASCII text with encoding 0 needs no MIME lines. With no REPLY entry and no list, the
    // mail goes to the to name.
    const std::uint32_t n = store("mail", "Hi\r", "", "Hello", "friend@example.net");
    const std::vector<Built> m = mails(n);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].recipient, "friend@example.net");
    EXPECT_EQ(m[0].header, std::string(dateLine) +
                               "From: user@example.org (Joe User)\n"
                               "To: friend@example.net\n"
                               "Subject: Hello\n"
                               "Message-ID: <QV099.2a5f5e1000.user@example.org>\n"
                               "X-Mailer: Quorvane V0.99 at 2.240/5.1\n");
    EXPECT_EQ(m[0].body, "Hi\n");
}

TEST_F(Export, ReplyPrefix) {
    struct Case {
        const char* subject;
        const char* control;
        int exportRe;
        const char* expected;
    };
    // "Re: " is added only when the REPLY entry carries an id and exportRe is set. An existing
    // prefix is found in any case and after leading spaces, and it is left as written. "Return"
    // has no colon after Re, so it gets the prefix.
    const Case cases[] = {
        {"Hello", "\x01REPLY: a@b.example", 1, "Subject: Hello\n"},  // no id, not secure
        {"Hello", "\x01REPLY: a@b.example [<x@y>]QV099", 1, "Subject: Re: Hello\n"},
        {"Hello", "\x01REPLY: a@b.example [<x@y>]QV099", 0, "Subject: Hello\n"},
        {"  rE: Hello", "\x01REPLY: a@b.example [<x@y>]QV099", 1, "Subject:   rE: Hello\n"},
        {"Return", "\x01REPLY: a@b.example [<x@y>]QV099", 1, "Subject: Re: Return\n"},
    };
    for (const Case& c : cases) {
        cfg.exportRe = c.exportRe;
        const std::vector<Built> m = mails(store("mail", "x\r", c.control, c.subject));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].header.find(c.expected), std::string::npos) << c.subject << "\n" << m[0].header;
    }
    // With a REPLY address the mail goes there.
    const std::vector<Built> m = mails(store("mail", "x\r", "\x01REPLY: a@b.example [<x@y>]QV099", "S", "Name"));
    EXPECT_EQ(m[0].recipient, "a@b.example");
}

TEST_F(Export, ControlLinesAtTheTopOfTheBody) {
    writeFile("data.bin", "abc");
    // Control lines are read from the top of the body: To: sets the recipient, and Uuencode: may
    // follow leading spaces. The later TO: line stays as body text and does not change the
    // recipient.
    const std::uint32_t n = store("mail", "To: a@x.example\r  Uuencode: data.bin\rTO: b@x.example\rBody\r", "");
    const std::vector<Built> m = mails(n);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].recipient, "a@x.example");
    EXPECT_EQ(m[0].body.rfind("TO: b@x.example\nBody\n\nFile: data.bin -- part 1 of 1 -- UUENCODED by Quorvane V0.99\n\n"
                              "begin 644 data.bin\n",
                              0),
              0u)
        << m[0].body;
    // One part: no part number in the subject.
    EXPECT_NE(m[0].header.find("Subject: Hello world\n"), std::string::npos);
    // No .u01 part file is left in the working directory.
    EXPECT_FALSE(fs::exists("Quorvane.u01"));
}

TEST_F(Export, UuencodedFileInThreeMails) {
    cfg.encoding = 2;
    // A uuencoded line carries 45 bytes, so the 90 bytes take two lines, and the third mail holds
    // the closing ` and end lines.
    cfg.maxLinesE = 2;  // one encoded line per mail
    std::string data(90, 'x');
    writeFile("data.bin", data);
    const std::uint32_t n =
        store("mail", "UUENCODE: data.bin\rHeaderLine: X-Test:1\rSee the file \x81\r", replyControl, "Hello");
    const std::vector<Built> m = mails(n);
    ASSERT_EQ(m.size(), 3u);
    const char* ids[] = {"2a", "2b", "2c"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].rc, 0);
        // state counts the mails still to come: 2, 1, 0.
        EXPECT_EQ(m[i].state, 2 - i);
        EXPECT_EQ(m[i].recipient, "2:240/6");  // the REPLY address
        const std::string part = std::to_string(i + 1) + "/3)\n";
        // Only the first part gets "Re: ", the X-Test header line and, further down, the stored
        // Message-ID. Each part takes its own counter value: 2a, 2b, 2c.
        EXPECT_NE(m[i].header.find((i == 0 ? "Subject: Re: Hello (" : "Subject: Hello (") + part), std::string::npos)
            << m[i].header;
        EXPECT_NE(m[i].header.find("Message-ID: <QV099." + std::string(ids[i]) + "5f5e1000.user@example.org>\n"),
                  std::string::npos);
        EXPECT_NE(m[i].header.find("In-Reply-To: <orig@host.example>\n"), std::string::npos);
        EXPECT_EQ(m[i].header.find("X-Test:1") != std::string::npos, i == 0);
        // 8bit, not quoted-printable, with a uuencoded file.
        EXPECT_NE(m[i].header.find("Content-Transfer-Encoding: 8bit\n"), std::string::npos);
        EXPECT_NE(m[i].body.find("-- part " + std::to_string(i + 1) + " of 3 --"), std::string::npos);
    }
    EXPECT_EQ(m[0].body.rfind("See the file \xfc\n\nFile: data.bin -- part 1 of 3", 0), 0u) << m[0].body;
    EXPECT_EQ(m[1].body.rfind("\nFile: data.bin -- part 2 of 3", 0), 0u);
    // The last part ends the uuencoded data with the ` line and end.
    EXPECT_NE(m[2].body.find("`\nend\n"), std::string::npos);
    // Only the first part's id is stored.
    EXPECT_EQ(control("mail", n), std::string(replyControl) +
                                      "\x01MSGID: user@example.org [<QV099.2a5f5e1000.user@example.org>]QV099");
    EXPECT_FALSE(fs::exists("Quorvane.u01") || fs::exists("Quorvane.u02") || fs::exists("Quorvane.u03"));
}

TEST_F(Export, MimeAttachment) {
    std::string data;
    // i * 7 passes 127 from i of 19 upwards, so the attachment holds 8-bit bytes that only base64
    // can carry.
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 7);
    writeFile("att.bin", data);
    // encoding 0: the attachment alone makes the mail MIME, in ISO 8859-1.
    const std::uint32_t n = store("mail", "MIMEENCODE: att.bin\rSee \x81\r", "", "Hello", "f@example.net");
    const std::vector<Built> m = mails(n);
    ASSERT_EQ(m.size(), 1u);
    // Built from the counter and clock, so it matches the Message-ID digits.
    const std::string boundary = "=_=_QV099.2a5f5e1000=_=_";
    EXPECT_NE(m[0].header.find("Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\n"),
              std::string::npos)
        << m[0].header;
    EXPECT_EQ(m[0].body.rfind("\n--" + boundary +
                                  "\nContent-Type: text/plain; charset=ISO-8859-1\n"
                                  "Content-Transfer-Encoding: 8bit\n\nSee \xfc\n\n--" +
                                  boundary +
                                  "\nContent-Type: application/octet-stream; name=\"att.bin\"\n"
                                  "Content-Transfer-Encoding: base64\n\n",
                              0),
              0u)
        << m[0].body;
    // The closing boundary ends with --.
    EXPECT_NE(m[0].body.find("\n--" + boundary + "--\n"), std::string::npos);
    const auto parsed = parse(m[0]);
    if (parsed.empty()) return;
    EXPECT_EQ(parsed.at("type"), std::vector<std::string>{"multipart/mixed"});
    // The text part was sent as ISO 8859-1 \xfc; Python decodes it, and the script prints it as
    // UTF-8 c3 bc.
    EXPECT_EQ(parsed.at("part"), (std::vector<std::string>{"text/plain||" + hexOf("See \xc3\xbc\n"),
                                                            "application/octet-stream|att.bin|" + hexOf(data)}));
    EXPECT_EQ(parsed.at("defects"), std::vector<std::string>{"0"});
}

TEST_F(Export, AttachmentNameWithQuotesStaysOneParameter) {
    writeFile("say\"hi\".txt", "hi\n");
    const std::vector<Built> m = mails(store("mail", "MIMEENCODE: say\"hi\".txt\rText\r", "", "Hello", "f@example.net"));
    ASSERT_EQ(m.size(), 1u);
    // Each quote in the file name is escaped with a backslash, so the name parameter stays one
    // quoted string that Python reads back whole.
    EXPECT_NE(m[0].body.find("name=\"say\\\"hi\\\".txt\"\n"), std::string::npos) << m[0].body;
    const auto parsed = parse(m[0]);
    if (parsed.empty()) return;
    ASSERT_EQ(parsed.at("part").size(), 2u);
    EXPECT_EQ(parsed.at("part")[1], "application/octet-stream|say\"hi\".txt|" + hexOf("hi\n"));
    EXPECT_EQ(parsed.at("defects"), std::vector<std::string>{"0"});
}

TEST_F(Export, MissingAttachmentSendsTheMailWithoutIt) {
    // The missing file is skipped with a log entry naming it, and the mail goes out as plain text
    // with no MIME lines.
    const std::vector<Built> m = mails(store("mail", "MIMEENCODE: nothere.bin\rText\r", ""));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rc, 0);
    EXPECT_EQ(m[0].body, "Text\n");
    EXPECT_EQ(m[0].header.find("Mime-Version"), std::string::npos);
    EXPECT_NE(log().find("nothere.bin"), std::string::npos) << log();
}

// ---- PGP ----------------------------------------------------------------------

TEST_F(Export, PgpResults) {
    useStandInPgp();
    cfg.addPGP(cfg.encodeSignList, "es@example.net", "ES key");
    cfg.addPGP(cfg.encodeList, "e@example.net", "E key");
    cfg.addPGP(cfg.signList, "s@example.net", "");
    cfg.addPGP(cfg.noSignList, "n@example.net", "");
    // Each case runs twice, once with pgp succeeding and once failing. failResult is makeEmail's
    // result when pgp fails.
    struct Case {
        const char* to;
        int signMail;
        const char* op;  // what pgp was asked to do; "" not run
        int failResult;
    };
    // The encode-and-sign list gives -esa and 2 on failure, the encode list -ea and 3, signMail
    // -sta and 4, and the sign list -sta and 5. The no-sign list keeps pgp from running even with
    // signMail set.
    const Case cases[] = {
        {"es@example.net", 0, "-esa", 2}, {"e@example.net", 0, "-ea", 3},   {"x@example.net", 1, "-sta", 4},
        {"s@example.net", 0, "-sta", 5},  {"n@example.net", 1, "", 0},      {"x@example.net", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        cfg.signMail = c.signMail;
        for (bool fail : {false, true}) {
            // op is removed each round, so an empty op means pgp did not run this time.
            fs::remove(dir_ / "pgp" / "op");
            if (fail) writeFile(dir_ / "pgp" / "fail", "");
            else fs::remove(dir_ / "pgp" / "fail");
            cfg.errorFlags = 0;
            const std::uint32_t n = store("mail", "Body\r", "", "Hello", c.to);
            const std::vector<Built> m = mails(n);
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(readFile(dir_ / "pgp" / "op"), c.op);
            const int expected = fail ? c.failResult : 0;
            EXPECT_EQ(m[0].rc, expected) << "fail " << fail;
            EXPECT_EQ(m[0].state, 0);
            // A failed mail comes back with an empty header and body.
            if (expected != 0) {
                EXPECT_EQ(m[0].header, "");
                EXPECT_EQ(m[0].body, "");
            } else if (*c.op && !fail) {
                EXPECT_EQ(m[0].body.rfind("-----BEGIN PGP SIGNED MESSAGE-----\n\nBody\n", 0), 0u) << m[0].body;
            } else {
                EXPECT_EQ(m[0].body, "Body\n");
            }
            // Bit 0x20 of errorFlags is set only when signing asked for by signMail failed (result
            // 4), not for the sign list's 5.
            EXPECT_EQ((cfg.errorFlags.load() & 0x20) != 0, expected == 4);
        }
    }
}

// The signature covers the text as it leaves: converted to ISO 8859-1 before
// pgp sees it, never after.
TEST_F(Export, PgpSignsTheTextAsItLeaves) {
    useStandInPgp();
    cfg.signMail = 1;
    for (int encoding : {0, 1}) {
        SCOPED_TRACE(encoding);
        cfg.encoding = encoding;
        // With encoding 0 and 1 alike, pgp's input already holds the converted bytes \xfc\xdf, and
        // the signed text in the body is that same input.
        const std::vector<Built> m = mails(store("mail", "Gr\x81\xe1" "e\r", "", "Hello", "x@example.net"));
        ASSERT_EQ(m.size(), 1u);
        ASSERT_EQ(m[0].rc, 0);
        EXPECT_EQ(readFile(dir_ / "pgp" / "in"), "Gr\xfc\xdf" "e\n");
        EXPECT_EQ(m[0].body.rfind("-----BEGIN PGP SIGNED MESSAGE-----\n\nGr\xfc\xdf" "e\n", 0), 0u) << m[0].body;
    }
}

// A PGP failure in a split message removes the parts no mail will take.
TEST_F(Export, PgpFailureDropsTheRemainingParts) {
    useStandInPgp();
    writeFile(dir_ / "pgp" / "fail", "");
    cfg.signMail = 1;
    cfg.maxLinesE = 2;
    writeFile("data.bin", std::string(90, 'y'));
    // Signing fails on the first part, so mails() stops after one call, and none of the .u01 to
    // .u03 part files may remain.
    const std::vector<Built> m = mails(store("mail", "UUENCODE: data.bin\rBody\r", "", "Hello", "x@example.net"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rc, makeEmailSignMailFailed);
    EXPECT_FALSE(fs::exists("Quorvane.u01") || fs::exists("Quorvane.u02") || fs::exists("Quorvane.u03"));
}

// ---- read back by an independent parser ------------------------------------

TEST_F(Export, MessagesAreValidInternetText) {
    struct Case {
        const char* what;
        bool isNews;
        int encoding;
        std::string text;       // stored, code page 437
        std::string expected;   // decoded body, UTF-8
    };
    // The quoted-printable cases put = at a line end and From at a line start, and both must come
    // back unchanged after decoding.
    const Case cases[] = {
        {"news 8bit", true, 1, "Gr\x81\xe1" "e\r\x9c 5\r", "Gr\xc3\xbc\xc3\x9f" "e\n\xc2\xa3 5\n"},
        {"news quoted-printable", true, 2, "Gr\x81\xe1" "e =\r", "Gr\xc3\xbc\xc3\x9f" "e =\n"},
        {"news plain", true, 0, "Plain text\r", "Plain text\n"},
        {"mail 8bit", false, 1, "Gr\x81\xe1" "e\r", "Gr\xc3\xbc\xc3\x9f" "e\n"},
        {"mail quoted-printable", false, 2, "Gr\x81\xe1" "e =\rFrom here\r", "Gr\xc3\xbc\xc3\x9f" "e =\nFrom here\n"},
        {"mail plain", false, 0, "Plain text\r", "Plain text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.encoding = c.encoding;
        // The counter is reset for each case, so every Message-ID is the same. A return on an
        // empty parse ends the whole test as a skip.
        cfg.msgIdCounter = 0x2a;
        Built b;
        if (c.isNews) {
            b = news(store("news", c.text, ""));
        } else {
            const std::vector<Built> m = mails(store("mail", c.text, "", "Hello world", "friend@example.net"));
            ASSERT_EQ(m.size(), 1u);
            b = m[0];
        }
        ASSERT_EQ(b.rc, 0);
        const auto p = parse(b);
        if (p.empty()) return;
        EXPECT_EQ(p.at("from"), std::vector<std::string>{"user@example.org"});
        EXPECT_EQ(p.at("to"), std::vector<std::string>{c.isNews ? "" : "friend@example.net"});
        EXPECT_EQ(p.at("subject"), std::vector<std::string>{"Hello world"});
        EXPECT_EQ(p.at("message-id"), std::vector<std::string>{"<QV099.2a5f5e1000.user@example.org>"});
        EXPECT_EQ(p.at("newsgroups"), std::vector<std::string>{c.isNews ? "comp.test" : ""});
        EXPECT_EQ(p.at("type"), std::vector<std::string>{"text/plain"});
        // Python prints text parts as UTF-8 hex, so \x81 stored in code page 437 must read back as
        // c3 bc.
        EXPECT_EQ(p.at("part"), std::vector<std::string>{"text/plain||" + hexOf(c.expected)});
        EXPECT_EQ(p.at("defects"), std::vector<std::string>{"0"});
    }
}

// Text of the message base (code page 437) leaves as ISO 8859-1 in every
// encoding setting: the body declared as such, 8-bit header text as encoded
// words.
TEST_F(Export, EightBitTextIsDeclaredInEveryEncoding) {
    // The name, organisation and subject carry 8-bit bytes, which must leave as ISO-8859-1 Q
    // encoded words. Spaces become _, and ( and ) in Organization are encoded as =28 and =29. Even
    // encoding 0 then gets the MIME lines.
    cfg.name = "J\x94rg User";
    cfg.organisation = "Caf\x82 (Z\x81rich)";
    const std::string subject = "Gr\x81\xe1" "e aus K\x94ln";
    const std::string subjectLine = "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=\n";
    const std::string fromLine = "From: user@example.org (=?ISO-8859-1?Q?J=F6rg_User?=)\n";
    for (bool isNews : {true, false}) {
        for (int encoding : {0, 1, 2}) {
            SCOPED_TRACE(std::string(isNews ? "news " : "mail ") + std::to_string(encoding));
            cfg.encoding = encoding;
            cfg.msgIdCounter = 0x2a;
            Built b;
            if (isNews) {
                b = news(store("news", "Gr\x81\xe1" "e\r", "", subject.c_str()));
            } else {
                const std::vector<Built> m = mails(store("mail", "Gr\x81\xe1" "e\r", "", subject.c_str(), "f@example.net"));
                ASSERT_EQ(m.size(), 1u);
                b = m[0];
            }
            ASSERT_EQ(b.rc, 0);
            EXPECT_NE(b.header.find(subjectLine), std::string::npos) << b.header;
            EXPECT_NE(b.header.find(fromLine), std::string::npos) << b.header;
            EXPECT_NE(b.header.find("Organization: =?ISO-8859-1?Q?Caf=E9_=28Z=FCrich=29?=\n"), std::string::npos)
                << b.header;
            EXPECT_NE(b.header.find("Mime-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
                                    "Content-Transfer-Encoding: " +
                                    std::string(encoding == 2 ? "quoted-printable" : "8bit") + "\n"),
                      std::string::npos)
                << b.header;
            EXPECT_EQ(b.body, encoding == 2 ? "Gr=FC=DFe\n" : "Gr\xfc\xdf" "e\n");
            const auto p = parse(b);
            if (p.empty()) return;
            EXPECT_EQ(p.at("subject-hex"), std::vector<std::string>{hexOf("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln")});
            EXPECT_EQ(p.at("organization-hex"), std::vector<std::string>{hexOf("Caf\xc3\xa9 (Z\xc3\xbcrich)")});
            EXPECT_EQ(p.at("from"), std::vector<std::string>{"user@example.org"});
            EXPECT_EQ(p.at("part"), std::vector<std::string>{"text/plain||" + hexOf("Gr\xc3\xbc\xc3\x9f" "e\n")});
            EXPECT_EQ(p.at("defects"), std::vector<std::string>{"0"});
        }
    }
}

// A subject of 70 8-bit characters becomes several encoded words, folded
// so that no line passes 76 characters, and reads back whole.
TEST_F(Export, LongEightBitSubjectIsFolded) {
    // Each \x81 becomes =FC, three characters, so 70 of them need 210 characters of encoded text
    // and several encoded words. Each following line is a continuation starting with a space.
    const std::string subject(70, '\x81');
    const std::vector<Built> m = mails(store("mail", "x\r", "", (subject + "!").c_str(), "f@example.net"));
    ASSERT_EQ(m.size(), 1u);
    std::istringstream lines(m[0].header);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 76u) << line;
    EXPECT_NE(m[0].header.find("?=\n =?ISO-8859-1?Q?"), std::string::npos) << m[0].header;
    const auto p = parse(m[0]);
    if (p.empty()) return;
    std::string utf8;
    for (int i = 0; i < 70; ++i) utf8 += "\xc3\xbc";
    EXPECT_EQ(p.at("subject-hex"), std::vector<std::string>{hexOf(utf8 + "!")});
    EXPECT_EQ(p.at("defects"), std::vector<std::string>{"0"});
}

TEST_F(Export, UuencodedPartsAreValidInternetText) {
    cfg.encoding = 2;
    // As in UuencodedFileInThreeMails, 90 bytes with maxLinesE 2 give three mails, each numbered
    // (i/3) in its subject.
    cfg.maxLinesE = 2;
    writeFile("data.bin", std::string(90, 'x'));
    const std::vector<Built> m =
        mails(store("mail", "UUENCODE: data.bin\rSee \x81\r", "", "Files", "friend@example.net"));
    ASSERT_EQ(m.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto p = parse(m[i]);
        if (p.empty()) return;
        EXPECT_EQ(p.at("to"), std::vector<std::string>{"friend@example.net"});
        EXPECT_EQ(p.at("subject"), std::vector<std::string>{"Files (" + std::to_string(i + 1) + "/3)"});
        EXPECT_EQ(p.at("type"), std::vector<std::string>{"text/plain"});
        EXPECT_EQ(p.at("defects"), std::vector<std::string>{"0"});
        ASSERT_EQ(p.at("part").size(), 1u);
        // Only the first part holds the message text before the file header.
        if (i == 0) {
            EXPECT_EQ(p.at("part")[0].rfind("text/plain||" + hexOf("See \xc3\xbc\n\nFile: data.bin"), 0), 0u);
        }
    }
}
