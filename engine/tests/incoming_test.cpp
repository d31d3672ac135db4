// Storage of incoming mail and articles into real Squish areas: routing,
// kills, own messages, PGP, MIME, store failures, reply links.
#include "engine/incoming.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/soup/soupexport.h"
#include "engine/soup/soupimport.h"
#include "engine/tests/areas_fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Fixture whose two helpers each read an in-memory packet into the Squish areas through a fresh
// SquishStore; both return the count that readMailFile or readNewsFile reports, which the tests
// compare with the messages found in the areas.
class ImportTest : public ImportFixture {
protected:
    // The plain mailbox reader is the default; tests pass soupBinaryMailReader when they need the
    // from lists tried or MIME bodies decoded.
    int storeMailbox(const std::string& packet, const ReaderVariant& v = soupMailboxReader) {
        PacketFile f;
        f.openMemory(packet);
        SquishStore store;
        return readMailFile(f, v, store);
    }
    // Every article of the batch goes to the one area given by its table index.
    int storeNews(const std::string& packet, int area) {
        PacketFile f;
        f.openMemory(packet);
        SquishStore store;
        return readNewsFile(f, soupNewsBatchReader, area, store);
    }
};

// ---- mail storage -------------------------------------------------------------

const std::string plainMail =
    "From: Anna Sender <anna@example.com>\nTo: fred@example.org\nSubject: Hello\n"
    "Message-ID: <1@example.com>\nDate: Mon, 5 Jun 1995 12:34:56 +0100\n\nHi Fred,\nbye\n";

TEST_F(ImportTest, PlainMailGoesToTheEmailAreaWithItsFields) {
    // Set so the header lines are kept; the RFC-Subject control line checked below comes with this
    // setting.
    cfg.mailHeader = 1;
    EXPECT_EQ(storeMailbox("From x\n" + plainMail), 1);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].x.from, "Anna Sender");
    EXPECT_STREQ(got[0].x.to, "Fred Tester");
    EXPECT_STREQ(got[0].x.subj, "Hello");
    // Incoming mail is private but not scanned, so a later scan does not take it for the user's
    // own unsent mail.
    EXPECT_EQ(got[0].x.attr & (MSGPRIVATE | MSGSCANNED), MSGPRIVATE);
    // Squish keeps the year as an offset from 1980, so 1995 is stored as 15.
    EXPECT_EQ(got[0].x.date_written.date.yr, 1995 - 1980);
    // Each LF of the body becomes CR LF, and the tear line "\r--- \r" is appended after the last
    // line.
    EXPECT_EQ(got[0].text, "Hi Fred,\r\nbye\r\n\r--- \r");
    // The MSGID control line carries the sender's address, followed by the Message-ID in square
    // brackets.
    EXPECT_TRUE(got[0].control.starts_with("\x01MSGID: anna@example.com [<1@example.com>]QV099"));
    EXPECT_NE(got[0].control.find("\x01RFC-Subject: Hello"), std::string::npos);
    EXPECT_TRUE(logged(formatText(txt::mailFrom, "anna@example.com")));
}

// The four records exercise the routing order: a Sender on a sender list beats the from list that
// Anna is also on, a To list beats the from list, a from list takes what is left of Anna's mail,
// and a filter area takes the rest.
TEST_F(ImportTest, ListRoutingOrderPostedByAndAddressee) {
    addList(cfg.senderLists, cfg.senderListCount, "senders", "owner-l@lists.org");
    addList(cfg.toLists, cfg.toListCount, "tolist", "l@lists.org");
    addList(cfg.fromLists, cfg.fromListCount, "fromlist", "anna@example.com");
    addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "*@example.com");
    const std::string senderAndFrom =
        "From: Anna <anna@example.com>\nSender: owner-l@lists.org\nPosted-By: Bob Poster <bob@x.org>\n"
        "Subject: s\n\nbody\n";
    const std::string toList = "From: Anna <anna@example.com>\nTo: l@lists.org\nSubject: t\n\nbody\n";
    const std::string fromOnly = "From: Anna <anna@example.com>\nSubject: f\n\nbody\n";
    const std::string filterOnly = "From: Carl <carl@example.com>\nSubject: g\n\nbody\n";
    // The binary reader is used here because only it tries the from lists.
    EXPECT_EQ(storeMailbox(record(senderAndFrom) + record(toList) + record(fromOnly) + record(filterOnly),
                           soupBinaryMailReader),
              4);
    const auto senders = readArea("areas/senders");
    ASSERT_EQ(senders.size(), 1u);
    // With a Posted-By header, its name becomes the sender and its address goes into the MSGID,
    // and list mail is addressed to "all".
    EXPECT_STREQ(senders[0].x.from, "Bob Poster");
    EXPECT_STREQ(senders[0].x.to, "all");
    EXPECT_TRUE(senders[0].control.starts_with("\x01MSGID: bob@x.org ["));
    ASSERT_EQ(readArea("areas/tolist").size(), 1u);
    EXPECT_STREQ(readArea("areas/tolist")[0].x.subj, "t");
    ASSERT_EQ(readArea("areas/fromlist").size(), 1u);
    const auto filtered = readArea("areas/filtered");
    ASSERT_EQ(filtered.size(), 1u);
    // A filter area is not a list, so its mail keeps the user's name as addressee.
    EXPECT_STREQ(filtered[0].x.to, "Fred Tester");
    EXPECT_TRUE(readArea("areas/email").empty());
    EXPECT_TRUE(logged(formatText(txt::mailToList, "senders")));
    EXPECT_TRUE(logged(formatText(txt::mailToFilterArea, "filtered")));
}

// The mailbox reader skips the from lists, so Anna's mail falls through to the filter area, whose
// subject pattern "hello" also matches "Hello"; the log line is the plain text, with no area name.
TEST_F(ImportTest, MailboxReaderTriesNoFromListsAndLogsTheFilterPlainly) {
    addList(cfg.fromLists, cfg.fromListCount, "fromlist", "anna@example.com");
    addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "*", "hello");
    EXPECT_EQ(storeMailbox("From x\n" + plainMail), 1);
    EXPECT_TRUE(readArea("areas/fromlist").empty());
    EXPECT_EQ(readArea("areas/filtered").size(), 1u);
    EXPECT_TRUE(logged(resString(txt::mailFromFiltered)));
}

// The first mail is addressed to the to list, yet the e-mail area's kill list drops it; only the
// second mail is stored and counted.
TEST_F(ImportTest, KillListOfTheEmailAreaDropsListMailToo) {
    addList(cfg.toLists, cfg.toListCount, "tolist", "fred@example.org");
    addKill(cfg.emailArea, "anna@*", "*");
    EXPECT_EQ(storeMailbox(plainMail + "From y\nFrom: other@x.org\n\nkept\n"), 1);
    EXPECT_TRUE(logged(resString(txt::mailKilled)));
    // Nothing reaches the list area: the kill is checked for list mail too.
    const auto kept = readArea("areas/tolist");
    ASSERT_EQ(kept.size(), 0u);
    ASSERT_EQ(readArea("areas/email").size(), 1u);
    EXPECT_EQ(readArea("areas/email")[0].text, "kept\r\n\r--- \r");
}

// The user's name and address mark the mail as his own: it is stored both private and scanned, and
// its MSGID takes the Reply-To address.
TEST_F(ImportTest, OwnMailIsStoredScannedAndReplyToNamesTheMsgid) {
    EXPECT_EQ(storeMailbox("From: Fred Tester <fred@example.org>\nReply-To: fred@home.org\n"
                           "Message-ID: <9@x>\nSubject: mine\n\nown\n"),
              1);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x.attr & (MSGPRIVATE | MSGSCANNED), MSGPRIVATE | MSGSCANNED);
    EXPECT_TRUE(got[0].control.starts_with("\x01MSGID: fred@home.org [<9@x>]QV"));
}

// One record each for quoted-printable text, a single base64 attachment, and a multipart mail, all
// read by the binary reader, which decodes MIME.
TEST_F(ImportTest, MimeSteps) {
    cfg.attachments = "Files";
    const std::string qp = "From: a@x.org\nMIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
                           "Content-Transfer-Encoding: quoted-printable\nSubject: qp\n\nK=E4se=\nbrot\n";
    const std::string single = "From: a@x.org\nMIME-Version: 1.0\nContent-Type: application/octet-stream; "
                               "name=\"../evil.bin\"\nContent-Transfer-Encoding: base64\nSubject: att\n\n"
                               "SGVsbG8sIGZpbGUh\n";
    const std::string multi =
        "From: a@x.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\nSubject: mp\n\n"
        "preamble\n--XX\nContent-Type: text/plain; charset=ISO-8859-1\n\npart one\n--XX\n"
        "Content-Type: image/gif; name=\"pic.gif\"\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n--XX--\n";
    EXPECT_EQ(storeMailbox(record(qp) + record(single) + record(multi), soupBinaryMailReader), 3);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "K\xe4se\nbrot\r\n\r--- \r");  // the soft break leaves the LF of CR LF
    // The attachment's body is replaced by the saved-file notice plus the tear line, with no CR LF
    // pair before it.
    EXPECT_EQ(got[1].text, formatText(txt::attachmentSaved, "evil.bin") + "\r\r--- \r");
    // The folder part of the name "../evil.bin" is dropped, so the file lands inside the
    // attachment folder.
    EXPECT_EQ(readFile("Files/evil.bin"), "Hello, file!");
    EXPECT_FALSE(fs::exists("../evil.bin"));
    // The text part of the multipart mail stays in the body and the image is saved, with a notice
    // in its place.
    EXPECT_NE(got[2].text.find("part one"), std::string::npos);
    EXPECT_NE(got[2].text.find(formatText(txt::attachmentSaved, "pic.gif")), std::string::npos);
    // The charset of the text part, ISO-8859-1, is written as a CHRS control line with LATIN-1 and
    // level 2.
    EXPECT_NE(got[2].control.find("CHRS: LATIN-1 2"), std::string::npos);
    EXPECT_TRUE(got[2].text.ends_with("\r--- \r")) << got[2].text;
    EXPECT_EQ(readFile("Files/pic.gif"), "GIF89a");

    // The mailbox reader decodes quoted-printable only.
    EXPECT_EQ(storeMailbox(single), 1);
    // The fourth message in the area is this one; its base64 body is stored undecoded with CR LF
    // line ends.
    EXPECT_EQ(readArea("areas/email")[3].text, "SGVsbG8sIGZpbGUh\r\n\r--- \r");
}

// The attachment folder and the folders above it that are missing are made
// private whatever the umask; a folder that exists keeps its mode.
TEST_F(ImportTest, AttachmentFoldersAreMadePrivateOrKeptAsTheyAre) {
    // Returns the permission bits of a path, or 07777 when stat fails, so a missing path fails
    // every comparison below.
    auto mode = [](const char* p) {
        struct stat st {};
        return ::stat(p, &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    const std::string single = "From: a@x.org\nMIME-Version: 1.0\nContent-Type: application/octet-stream; "
                                "name=\"a.bin\"\nContent-Transfer-Encoding: base64\nSubject: att\n\nQUJD\n";
    fs::create_directory("Shared");
    ASSERT_EQ(::chmod("Shared", 0755), 0);
    // With umask 022, folders would normally come out 0755; the checks below show that created
    // ones get 0700 regardless.
    const mode_t old = ::umask(022);
    // Both Mail and Mail/Files are missing, so both are made.
    keep(cfg.attachments) = "Mail/Files";
    EXPECT_EQ(storeMailbox(record(single), soupBinaryMailReader), 1);
    // Shared already exists with mode 0755; only the attachment file inside it is created.
    cfg.attachments = "Shared";
    EXPECT_EQ(storeMailbox(record(single), soupBinaryMailReader), 1);
    ::umask(old);
    EXPECT_EQ(mode("Mail"), 0700u);
    EXPECT_EQ(mode("Mail/Files"), 0700u);
    EXPECT_EQ(mode("Mail/Files/a.bin"), 0600u);
    EXPECT_EQ(mode("Shared"), 0755u);
    EXPECT_EQ(mode("Shared/a.bin"), 0600u);
}

// A folder that cannot be made (here below a file) is logged with the folder
// and why; the mail is stored with its encoded text.
TEST_F(ImportTest, AttachmentFolderThatCannotBeMadeIsLogged) {
    // A regular file named plain makes creating plain/Files fail with ENOTDIR.
    writeFile("plain", "a file, not a folder");
    cfg.attachments = "plain/Files";
    const std::string single = "From: a@x.org\nMIME-Version: 1.0\nContent-Type: application/octet-stream; "
                                "name=\"a.bin\"\nContent-Transfer-Encoding: base64\nSubject: att\n\nQUJD\n";
    // The error count before the store, so the test can check that the failure adds at least one.
    const int errors = getAnzahlFehler();
    EXPECT_EQ(storeMailbox(record(single), soupBinaryMailReader), 1);
    EXPECT_TRUE(logged(formatText(txt::attachmentFolderFailed, "plain/Files", std::strerror(ENOTDIR)))) << log();
    EXPECT_GE(getAnzahlFehler(), errors + 1);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 1u);
    // With no folder, the base64 text is stored as it came.
    EXPECT_EQ(got[0].text, "QUJD\r\n\r--- \r");
}

// Nothing can be created below /dev/null, so storing the first mail fails.
TEST_F(ImportTest, MailStoreFailureStopsTheReaderWithItsErrorBit) {
    cfg.emailArea.path = "/dev/null/dir/email";
    // Two mails, but the reader stops at the first failure and reports none stored.
    EXPECT_EQ(storeMailbox(plainMail + "From b\n" + plainMail), 0);
    EXPECT_EQ(cfg.errorFlags & 0x08u, 0x08u);
    EXPECT_EQ(cfg.abbruch, 1);
    // The first and last positions of the From log line are the same, so it was logged once and
    // the second mail was never reached.
    EXPECT_EQ(log().find(formatText(txt::mailFrom, "anna@example.com")),
              log().rfind(formatText(txt::mailFrom, "anna@example.com")));  // stopped after the first
}

TEST_F(ImportTest, MailFromADecodeAddressIsDecrypted) {
    // A stand-in pgp that "decrypts" to a fixed text.
    fs::create_directories("bin");
    // The script writes a fixed text, with trailing blanks on its first line, to the file the
    // engine reads back.
    writeFile("bin/pgp", "#!/bin/sh\nprintf 'plain text  \\nsecond\\n' > Quorvane.asc\n");
    fs::permissions("bin/pgp", fs::perms::owner_all);
    const std::string savedPath = cfg.pgpPath;
    // pgpPath is a folder prefix with a trailing slash; the previous value is restored after the
    // store.
    cfg.pgpPath = (dir_ / "bin").string() + "/";
    // Only mail from this address goes through pgp.
    cfg.addPGP(cfg.decodeList, "anna@example.com", "");
    EXPECT_EQ(storeMailbox("From: anna@example.com\n\n-----BEGIN PGP MESSAGE-----\nxx\n"
                           "From b\nFrom: bob@example.com\n\nclear\n"),
              2);
    cfg.pgpPath = savedPath;
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 2u);
    // The decrypted lines lose their trailing blanks and are joined by CR only, unlike a plain
    // body, whose line ends become CR LF.
    EXPECT_EQ(got[0].text, "plain text\rsecond\r\r--- \r");
    // Bob is not on the decode list, so his mail is stored as it came.
    EXPECT_EQ(got[1].text, "clear\r\n\r--- \r");
}

// A message whose header was read is stored, also without body lines; only a
// record that holds nothing at all is skipped, and that is logged.
TEST_F(ImportTest, MessagesWithoutBodyAreStoredWithTheirTearLine) {
    const int a = addNewsArea("alt.test");
    // Record x has a header and an empty body, record y holds only blank lines, and record z ends
    // inside its Subject line with no LF.
    const std::string packet =
        "From x\nFrom: Anna <anna@example.com>\nSubject: empty\n\nFrom y\n\n\nFrom z\nFrom: b@x.org\nSubject: cut";
    EXPECT_EQ(storeMailbox(packet), 2);
    const auto mail = readArea("areas/email");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_STREQ(mail[0].x.subj, "empty");
    EXPECT_EQ(mail[0].text, "\r--- \r");
    EXPECT_STREQ(mail[1].x.subj, "cut");
    EXPECT_EQ(mail[1].text, "\r--- \r");
    // The skipped record is logged with its byte offset in the packet, here the position where
    // "From y" starts.
    EXPECT_TRUE(logged(formatText(txt::emptyRecordSkipped, static_cast<unsigned long>(packet.find("From y")))));

    // The first article has Lines: 0; the second has no blank line after its header, and its
    // Organization adds an origin line with the user's FidoNet address.
    EXPECT_EQ(storeNews("#! rnews 27\nFrom: a@x.org\nLines: 0\n\n#! rnews 22\nFrom: b@x.org\nOrganization: O\n", a), 2);
    const auto news = readArea("areas/alt.test");
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].text, "\r--- \r");
    EXPECT_EQ(news[1].text, "\r--- \r * Origin: O (2:240/5.1)\r");
}

// Control bytes of a header never reach the stored fields, and a body line
// starting with 0x01 is not taken for control information by FidoNet
// programs.
TEST_F(ImportTest, ControlBytesNeverReachFieldsOrControlLines) {
    const int a = addNewsArea("alt.test");
    // The body has a line that starts with 0x01, a 0x01 in the middle of a line, and a line of two
    // 0x01 bytes.
    const std::string body = "\x01PID: forged\na\x01" "b\n\x01\x01\n";
    EXPECT_EQ(storeMailbox("From: Anna\x01 <anna@example.com>\nSubject: \x01hi\x01\n\n" + body), 1);
    // Both readers are fed the same header bytes; the article also carries X-To, which becomes its
    // addressee.
    EXPECT_EQ(storeNews("#! rnews\nFrom: Anna\x01 <anna@example.com>\nSubject: \x01hi\nX-To: \x01" "Bob\nLines: 3\n\n" +
                            body,
                        a),
              1);
    // A leading 0x01 becomes '@', so no body line can pass for a control line; a 0x01 further in
    // the line is kept.
    const std::string stored = "@PID: forged\r\na\x01" "b\r\n@\x01\r\n\r--- \r";
    for (const auto& m : {readArea("areas/email").at(0), readArea("areas/alt.test").at(0)}) {
        EXPECT_STREQ(m.x.from, "Anna");
        EXPECT_STREQ(m.x.subj, "hi");
        EXPECT_EQ(m.text, stored);
    }
    EXPECT_STREQ(readArea("areas/alt.test").at(0).x.to, "Bob");
}

// A mail or an article from someone whose name is stored exactly as the
// user's own must never be taken for the user's unsent mail: its body lines
// would make the next OUT send a local file to the sender, as the user.
TEST_F(ImportTest, MessagesStoredUnderTheUsersNameAreNeverSent) {
    // These settings are held for the test, so the export runs without signing, encoding or
    // archiving.
    keep(cfg.keepFiles) = 0;
    keep(cfg.signMail) = 0;
    keep(cfg.encoding) = 0;
    keep(cfg.noArchive) = 1;
    writeFile("secret.txt", "secret\n");
    const std::string body =
        "TO: mallory@evil.example\nMIMEENCODE: " + (dir_ / "secret.txt").string() + "\nsee above\n";
    // A name of 35 characters, so a longer From is cut to exactly it in the stored field.
    const std::string name35 = "Frederick Alexander Tester-Longname";
    ASSERT_EQ(name35.size(), 35u);
    const struct {
        const char* what;
        std::string name, from;
    } rows[] = {
        {"a NUL after the name", "Fred Tester", "Fred Tester\0x"s},
        {"a longer name cut to the field", name35, name35 + "-Berg"},
    };
    // Each row gets a fresh news area, named after the current area count, so rows do not see each
    // other's articles.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cfg.name = row.name;
        const int a = addNewsArea("alt.test" + std::to_string(cfg.areaCount));
        const std::string header = "From: " + row.from + " <mallory@evil.example>\nSubject: files\n";
        EXPECT_EQ(storeMailbox(header + "\n" + body), 1);
        EXPECT_EQ(storeNews("#! rnews\n" + header + "Lines: 3\n\n" + body, a), 1);
        // After both scans, neither area may have outgoing messages, and neither export may send
        // anything.
        scanMailAreas();
        scanNewsAreas();
        EXPECT_EQ(cfg.emailArea.outgoing, nullptr);
        EXPECT_EQ(cfg.areaTable[a]->outgoing, nullptr);
        EXPECT_EQ(exportSoupMail(), 0);
        EXPECT_EQ(exportSoupNews(), 0);
        // Clears the import and export state before the next row.
        cfg.cleanImpExp();
    }
    // None of the SOUP output files may exist, so the secret file was never packed.
    EXPECT_FALSE(fs::exists("MAIL.MSG"));
    EXPECT_FALSE(fs::exists("NEWS.MSG"));
    EXPECT_FALSE(fs::exists("REPLIES"));
}

// The storage of one mail says where it went, so that an importer that
// enters reply links itself finds the list of that area.
TEST_F(ImportTest, MailStorageReturnsItsRouting) {
    // Calls storeIncomingMail directly and checks the routing it returns for a to list, a filter
    // area, the e-mail area, and a killed mail.
    addList(cfg.toLists, cfg.toListCount, "tolist", "l@lists.org");
    QVFilterArea* filter = addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "*@example.com");
    addKill(cfg.emailArea, "spam@*", "*");
    const struct {
        std::string header;
        StoreResult result;
        MailTarget target;
        int index;
        std::string path;
        MsgIdList** links;
    } rows[] = {
        {"From: a@x.org\nTo: l@lists.org\n", StoreResult::stored, MailTarget::toList, 1, "areas/tolist",
         &cfg.toLists[0]->replyLinks},
        {"From: c@example.com\n", StoreResult::stored, MailTarget::filterArea, 1, "areas/filtered",
         &filter->replyLinks},
        {"From: d@x.org\n", StoreResult::stored, MailTarget::emailArea, 0, "areas/email",
         &cfg.emailArea.replyLinks},
        {"From: spam@x.org\n", StoreResult::dropped, MailTarget::emailArea, 0, "areas/email",
         &cfg.emailArea.replyLinks},
    };
    // Each row builds a header the same way: a start call, then one call per header line without
    // its LF, then an empty view.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        MsgHeader h;
        h.initHeader();
        h.testHeader(nullptr, 0);
        const std::string text = row.header;
        for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
            h.testHeader(std::string_view(text).substr(at, lf - at));
        h.testHeader(std::string_view());
        std::string body = "text\r";
        // fullMailRules is passed here; the body uses CR line ends as it would after reading.
        const StoredMail m = storeIncomingMail(h, body, fullMailRules);
        EXPECT_EQ(m.result, row.result);
        EXPECT_EQ(m.routing.target, row.target);
        EXPECT_EQ(m.routing.index, row.index);
        // A killed mail is dropped but still reports the e-mail area's routing.
        EXPECT_EQ(m.routing.areaPath, row.path);
        EXPECT_EQ(m.routing.replyLinks, row.links);
        if (m.result == StoreResult::stored) {
            // The returned number is that of the new message, which is the last one in the area.
            EXPECT_EQ(m.number, static_cast<long>(readArea(row.path).size()));
        }
        // Each header is freed before the next row.
        h.freeHeader();
    }
    // A failure is left to the caller: no error bit, no stop.
    cfg.emailArea.path = "/dev/null/dir/email";
    MsgHeader h;
    h.initHeader();
    h.testHeader(nullptr, 0);
    h.testHeader(std::string_view());
    std::string body;
    // An empty header and an empty body, sent to an area that cannot be made.
    EXPECT_EQ(storeIncomingMail(h, body, fullMailRules).result, StoreResult::failed);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_EQ(cfg.abbruch.load(), 0);
    h.freeHeader();
}

// ---- article storage ----------------------------------------------------------

TEST_F(ImportTest, ArticlesKillsOwnAddresseeAndReplyLinks) {
    // The area has a kill rule, and the user's Reply-To address counts when checking for own
    // articles.
    const int a = addNewsArea("alt.test");
    addKill(*cfg.areaTable[a], "spam@*", "*");
    cfg.checkReplyAddress = 1;
    cfg.replyTo = "fred@home.org";
    const std::string batch =
        "#! rnews 1\nFrom: Anna <anna@example.com>\nSubject: first\nMessage-ID: <a1@x>\nLines: 1\n\none\n"
        "#! rnews 1\nFrom: spam@bad.org\nSubject: buy\nLines: 1\n\nbuy\n"
        "#! rnews 1\nFrom: Fred Tester <fred@example.org>\nLines: 1\n\nmine\n"
        "#! rnews 1\nFrom: Fred Tester <x@y>\nReply-To: fred@home.org\nLines: 1\n\nmine too\n"
        "#! rnews 1\nFrom: Bob <bob@x.org>\nX-To: Anna\nSubject: Re: first\nIn-Reply-To: <a1@x>\n"
        "References: <a0@x> <a1@x>\nLines: 2\n\nquote=\nd\nz\n"
        "#! rnews 1\nFrom: Carl <carl@x.org>\nSubject: Re: Re: first\nReferences: <a0@x>  <a1@x>\n"
        "Content-Transfer-Encoding: quoted-printable\nLines: 1\n\na=3Db\n";
    // Of the six articles, the spam one is killed and the user's two are not stored, leaving
    // three.
    EXPECT_EQ(storeNews(batch, a), 3);
    const auto got = readArea("areas/alt.test");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_STREQ(got[0].x.to, "all");
    // An incoming article has no attribute bits except possibly the UID flag.
    EXPECT_EQ(got[0].x.attr & ~MSGUID, 0u);
    EXPECT_EQ(got[0].text, "one\r\n\r--- \r");
    // X-To names the addressee; without it the article is addressed to "all".
    EXPECT_STREQ(got[1].x.to, "Anna");
    // Lines ends short of the next article: the body runs up to it. No
    // quoted-printable without the header.
    EXPECT_EQ(got[1].text, "quote=\r\nd\r\nz\r\n\r--- \r");
    // With the transfer-encoding header, "=3D" is decoded to '='.
    EXPECT_EQ(got[2].text, "a=b\r\n\r--- \r");
    EXPECT_TRUE(logged(formatText(txt::articleKilled, "alt.test")));

    // Reply links are listed in storing order, each with the stored message's umsgid; In-Reply-To
    // is used when present, otherwise References exactly as written, with its double blank.
    const MsgIdList* links = cfg.areaTable[a]->replyLinks;
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->refs, "<a1@x>");
    EXPECT_EQ(links->uid, got[1].x.umsgid);
    ASSERT_NE(links->next, nullptr);
    EXPECT_EQ(links->next->refs, "<a0@x>  <a1@x>");
    EXPECT_EQ(links->next->uid, got[2].x.umsgid);
    EXPECT_EQ(links->next->next, nullptr);
}

// An area path below /dev/null cannot be opened, so the news reader stores nothing and stops.
TEST_F(ImportTest, AreaThatCannotBeOpenedStopsTheNewsReader) {
    const int a = addNewsArea("alt.test");
    cfg.areaTable[a]->path = "/dev/null/dir/alt.test";
    EXPECT_EQ(storeNews("#! rnews 1\nFrom: a@x.org\nLines: 1\n\none\n", a), 0);
    EXPECT_TRUE(logged(formatText(txt::areaOpenFailed, "/dev/null/dir/alt.test")));
    // The news reader sets bit 0x04, where the mail store failure above sets 0x08.
    EXPECT_EQ(cfg.errorFlags & 0x04u, 0x04u);
    EXPECT_EQ(cfg.abbruch, 1);
}

// ---- own articles -------------------------------------------------------------

struct Stored {
    // Only the attribute bits and sender name are kept, which is all the own-article test
    // compares.
    std::uint32_t attr = 0;
    std::string from;
};

// Reads an area back and keeps the attribute and From of each message, in area order.
std::vector<Stored> stored(const std::string& path) {
    std::vector<Stored> v;
    for (const StoredMsg& m : readArea(path)) v.push_back({m.x.attr, m.x.from});
    return v;
}

// Sets the user's name, Internet and FidoNet addresses, and Reply-To; checkReplyAddress is off, so
// a Reply-To alone does not mark an article as the user's.
class Review : public AreaTest {
protected:
    void SetUp() override {
        AreaTest::SetUp();
        keep(cfg.name) = "Fred Tester";
        keep(cfg.iAddress) = "fred@example.org";
        keep(cfg.fAddress) = "2:240/5.1";
        keep(cfg.replyTo) = "fred@home.org";
        keep(cfg.newsHeader) = 0;
        keep(cfg.checkReplyAddress) = 0;
    }
};

// The user's own article is recognised by name and address; one under his
// name with any other address (a Reply-To while checkReplyAddress is off,
// another account, a namesake) used to be stored unsent, and the next run
// posted it again under the user's address.
TEST_F(Review, ArticleUnderTheUsersNameIsStoredAsSent) {
    // A one-area table built by hand; the area is read below as table index 0.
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
    // All three articles are stored; the user's name alone decides what is marked scanned.
    EXPECT_EQ(readNewsFile(f, soupNewsBatchReader, 0, store), 3);
    // The store is finished before the area is read back.
    store.finish();

    const auto got = stored("alt.test");
    ASSERT_EQ(got.size(), 3u);
    // Both articles under the user's name are marked scanned, whatever their address; Anna's is
    // not.
    EXPECT_TRUE(got[0].attr & MSGSCANNED);
    EXPECT_TRUE(got[1].attr & MSGSCANNED);
    EXPECT_FALSE(got[2].attr & MSGSCANNED);
    scanNewsAreas();
    // With nothing unscanned from the user, the scan leaves no outgoing article.
    EXPECT_EQ(area->outgoing, nullptr);
}

}  // namespace
