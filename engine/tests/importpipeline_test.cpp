// Import pipeline: the framing of the three SOUP readers (from memory and from
// a file), and the mail and article storage into real Squish areas.
#include "importpipeline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "areas_fixture.h"
#include "config.h"
#include "texts.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Each helper reads a packet from memory into the real Squish store and returns the reader's
// result, which the tests compare with the number of messages stored.
class ImportTest : public ImportFixture {
protected:
    int storeMailbox(const std::string& packet, const ReaderVariant& v = soupMailboxReader) {
        PacketFile f;
        f.openMemory(packet);
        SquishStore store;
        return readMailFile(f, v, store);
    }
    // area is the index that addNewsArea returned; the batch is always framed with
    // soupNewsBatchReader.
    int storeNews(const std::string& packet, int area) {
        PacketFile f;
        f.openMemory(packet);
        SquishStore store;
        return readNewsFile(f, soupNewsBatchReader, area, store);
    }
};

// ---- framing, without a message base ---------------------------------------

struct Framed {
    // Sender address from the parsed header, compared against each row's first expected field.
    std::string from;
    std::string subject;
    std::string body;
};

// Collects each message in got instead of writing it to a base, so the framing tests need no
// areas.
class RecordingStore : public MessageStore {
public:
    // An empty body is reported as dropped, but the message is recorded all the same.
    StoreResult mail(MsgHeader& h, std::string& body, const ReaderVariant&) override {
        got.push_back({h.fromAddress, h.subject, body});
        return body.empty() ? StoreResult::dropped : StoreResult::stored;
    }
    // Every article is reported as stored, whatever area it is meant for.
    StoreResult article(MsgHeader& h, std::string& body, int, const ReaderVariant&) override {
        got.push_back({h.fromAddress, h.subject, body});
        return StoreResult::stored;
    }
    std::vector<Framed> got;
};

// One case: a label, the reader to use, the packet bytes and the messages expected in order.
struct FrameRow {
    const char* name;
    const ReaderVariant* reader;
    std::string packet;
    std::vector<Framed> expected;
};

std::vector<FrameRow> frameRows() {
    // 5000 bytes; the mailbox row expects it as two body lines of 4095 and 905 bytes, each ended
    // with CR LF.
    const std::string longLine(5000, 'x');
    return {
        {"mailbox: two messages, last line without line end", &soupMailboxReader,
         "From a Mon\nFrom: a@x.org\nSubject: one\n\nline 1  \r\n>From here\nFrom b Tue\r\n"
         "From: b@x.org\r\nSubject: two\r\n\r\nlast",
         {{"a@x.org", "one", "line 1  \r\n>From here\r\n"}, {"b@x.org", "two", "last\r\n"}}},
        {"mailbox: no separator in front of the first message", &soupMailboxReader,
         "From: a@x.org\n\nbody\n", {{"a@x.org", "", "body\r\n"}}},
        {"mailbox: a message without header end is passed over", &soupMailboxReader,
         "From a\nFrom: a@x.org\nSubject: cut\nFrom b\nFrom: b@x.org\n\nbody\n",
         {{"b@x.org", "", "body\r\n"}}},
        {"mailbox: a message of only a header has no body", &soupMailboxReader,
         "From a\nFrom: a@x.org\n\n", {{"a@x.org", "", ""}}},
        {"mailbox: 8-bit bytes and NULs in header and body", &soupMailboxReader,
         "From a\nFrom: a@x.org\nSubject: \xe4\xf6 z\nX-Odd: a\0b\n\nb\0ody\xff\n"s,
         {{"a@x.org", "\xe4\xf6 z", "body\xff\r\n"}}},
        {"mailbox: an overlong line arrives in pieces", &soupMailboxReader,
         "From: a@x.org\n\n" + longLine + "\n",
         {{"a@x.org", "", std::string(4095, 'x') + "\r\n" + std::string(905, 'x') + "\r\n"}}},
        {"records: two messages, a truncated length field ends the file", &soupBinaryMailReader,
         record("From: a@x.org\nSubject: one\n\nbody 1\n") + record("From: b@x.org\n\nbody 2\n") + "\0\0"s,
         {{"a@x.org", "one", "body 1\r\n"}, {"b@x.org", "", "body 2\r\n"}}},
        {"records: a line never runs into the next record", &soupBinaryMailReader,
         record("From: a@x.org\n\nno end") + record("From: b@x.org\n\nx\n"),
         {{"a@x.org", "", "no end\r\n"}, {"b@x.org", "", "x\r\n"}}},
        {"records: an empty record and a header-only record", &soupBinaryMailReader,
         record("") + record("From: a@x.org\n\n") + record("From: b@x.org\n\nx\n"),
         {{"a@x.org", "", ""}, {"b@x.org", "", "x\r\n"}}},
        {"records: a cut record keeps the body that is there", &soupBinaryMailReader,
         record("From: a@x.org\n\none\n") + "\0\0\1\0From: b@x.org\n\npart of"s,
         {{"a@x.org", "", "one\r\n"}, {"b@x.org", "", "part of\r\n"}}},
        {"records: a header cut short is not stored", &soupBinaryMailReader,
         "\0\0\1\0From: b@x.org\nSubject: no end"s, {}},
        {"records: a length beyond the file", &soupBinaryMailReader, "\xff\xff\xff\xff"s, {}},
        {"news: Lines frames the body, byte counts are ignored", &soupNewsBatchReader,
         "#! rnews 1\nFrom: a@x.org\nLines: 2\n\n#! rnews inside\nl2\n#! rnews 99999\r\n"
         "From: b@x.org\r\nLines: 1\r\n\r\nx\r\n",
         {{"a@x.org", "", "#! rnews inside\r\nl2\r\n"}, {"b@x.org", "", "x\r\n"}}},
        {"news: no Lines or Lines 0 is not stored", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\n\nbody\n#! rnews 5\nFrom: c@x.org\nLines: 0\n\n"
         "#! rnews 5\nFrom: b@x.org\nLines: 1\n\nx\n",
         {{"b@x.org", "", "x\r\n"}}},
        {"news: Lines larger than the rest takes it up to the end", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\nLines: 50\n\nl1\n#! rnews 5\nFrom: b@x.org\nLines: 1\n\nx",
         {{"a@x.org", "", "l1\r\n#! rnews 5\r\nFrom: b@x.org\r\nLines: 1\r\n\r\nx\r\n"}}},
        {"news: a header without end at the end of the batch", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\nLines: 1", {}},
    };
}

// Each row is read once from memory and once from a temporary file; both reads must give the same
// messages.
TEST(ImportFraming, ReadersFrameMessagesFromMemoryAndFromFiles) {
    const fs::path file = fs::temp_directory_path() / ("qv_frame_" + std::to_string(::getpid()));
    for (const FrameRow& row : frameRows()) {
        writeFile(file, row.packet);
        // 0 reads from memory, 1 from the file; the value also adds " (file)" to a failure
        // message.
        for (int fromFile = 0; fromFile < 2; ++fromFile) {
            PacketFile f;
            if (fromFile)
                ASSERT_TRUE(f.open(file.string()));
            else
                f.openMemory(row.packet);
            RecordingStore store;
            if (row.reader->news)
                readNewsFile(f, *row.reader, 0, store);
            else
                readMailFile(f, *row.reader, store);
            // ASSERT so that a count mismatch never indexes past the end of got.
            ASSERT_EQ(store.got.size(), row.expected.size()) << row.name << (fromFile ? " (file)" : "");
            for (std::size_t i = 0; i < row.expected.size(); ++i) {
                EXPECT_EQ(store.got[i].from, row.expected[i].from) << row.name << " #" << i;
                EXPECT_EQ(store.got[i].subject, row.expected[i].subject) << row.name << " #" << i;
                EXPECT_EQ(store.got[i].body, row.expected[i].body) << row.name << " #" << i;
            }
        }
    }
    fs::remove(file);
}

TEST(ImportFraming, EndWithCrLf) {
    const std::pair<std::string, std::string> rows[] = {
        {"a\n", "a\r\n"}, {"a\r\n", "a\r\n"}, {"a", "a\r\n"}, {"", "\r\n"}, {"a\r", "a\r\r\n"}, {"\n", "\r\n"}};
    for (const auto& [in, out] : rows) {
        std::string s = in;
        endWithCrLf(s);
        EXPECT_EQ(s, out) << in;
    }
}

TEST(ImportFraming, UucpBodyLinesAreCutTrimmedAndEndInCr) {
    std::string text;
    appendBodyLine(text, "one \t\r\n", uucpMailboxReader);
    appendBodyLine(text, "two", uucpMailboxReader);
    EXPECT_EQ(text, "one\rtwo\r");
}

TEST(ImportFraming, PacketFileReadsLinesAcrossItsBufferAndStopsAtLimits) {
    std::string data;
    for (int i = 0; i < 30000; ++i) data += "line " + std::to_string(i) + "\n";
    const fs::path file = fs::temp_directory_path() / ("qv_pf_" + std::to_string(::getpid()));
    writeFile(file, data);
    PacketFile f;
    ASSERT_TRUE(f.open(file.string()));
    EXPECT_EQ(f.size(), data.size());
    std::string line, all;
    while (f.readLine(line)) all += line;
    EXPECT_EQ(all, data);
    EXPECT_TRUE(f.atEnd());
    f.seek(7);
    ASSERT_TRUE(f.readLine(line, maxImportLine, 9));
    EXPECT_EQ(line, "li");
    EXPECT_FALSE(f.readLine(line, maxImportLine, 9));
    f.seek(data.size() + 100);
    EXPECT_TRUE(f.atEnd());
    char b[4];
    EXPECT_FALSE(f.readBytes(b, 4));
    fs::remove(file);
    EXPECT_FALSE(PacketFile().open(file.string()));
    EXPECT_FALSE(PacketFile().open(fs::temp_directory_path().string()));
}

// ---- mail storage -------------------------------------------------------------

const std::string plainMail =
    "From: Anna Sender <anna@example.com>\nTo: fred@example.org\nSubject: Hello\n"
    "Message-ID: <1@example.com>\nDate: Mon, 5 Jun 1995 12:34:56 +0100\n\nHi Fred,\nbye\n";

// The "From x" separator comes first. The stored date keeps the year as an offset from 1980, 1995
// becomes 15, the body gains "\r--- \r", and mail from someone else is private but not scanned.
TEST_F(ImportTest, PlainMailGoesToTheEmailAreaWithItsFields) {
    cfg.mailHeader = 1;
    EXPECT_EQ(storeMailbox("From x\n" + plainMail), 1);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].x.from, "Anna Sender");
    EXPECT_STREQ(got[0].x.to, "Fred Tester");
    EXPECT_STREQ(got[0].x.subj, "Hello");
    EXPECT_EQ(got[0].x.attr & (MSGPRIVATE | MSGSCANNED), MSGPRIVATE);
    EXPECT_EQ(got[0].x.date_written.date.yr, 1995 - 1980);
    EXPECT_EQ(got[0].text, "Hi Fred,\r\nbye\r\n\r--- \r");
    EXPECT_TRUE(got[0].control.starts_with("\x01MSGID: anna@example.com [<1@example.com>]QV099"));
    EXPECT_NE(got[0].control.find("\x01RFC-Subject: Hello"), std::string::npos);
    EXPECT_TRUE(logged(formatText(txt::mailFrom, "anna@example.com")));
}

// Four records through the binary reader, each caught by a different table. The Sender header
// picks the sender list, and Posted-By then supplies the from name, the address for MSGID and a to
// of "all". The To address picks tolist, From alone picks fromlist, and the filter pattern takes
// the fourth. None of them lands in the email area.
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
    EXPECT_EQ(storeMailbox(record(senderAndFrom) + record(toList) + record(fromOnly) + record(filterOnly),
                           soupBinaryMailReader),
              4);
    const auto senders = readArea("areas/senders");
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_STREQ(senders[0].x.from, "Bob Poster");
    EXPECT_STREQ(senders[0].x.to, "all");
    EXPECT_TRUE(senders[0].control.starts_with("\x01MSGID: bob@x.org ["));
    ASSERT_EQ(readArea("areas/tolist").size(), 1u);
    EXPECT_STREQ(readArea("areas/tolist")[0].x.subj, "t");
    ASSERT_EQ(readArea("areas/fromlist").size(), 1u);
    const auto filtered = readArea("areas/filtered");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_STREQ(filtered[0].x.to, "Fred Tester");
    EXPECT_TRUE(readArea("areas/email").empty());
    EXPECT_TRUE(logged(formatText(txt::mailToList, "senders")));
    EXPECT_TRUE(logged(formatText(txt::mailToFilterArea, "filtered")));
}

// The mail matches both the from list and the filter, but with the mailbox reader it lands only in
// the filtered area, and the plain filter text is logged instead of the area-formatted one.
TEST_F(ImportTest, MailboxReaderTriesNoFromListsAndLogsTheFilterPlainly) {
    addList(cfg.fromLists, cfg.fromListCount, "fromlist", "anna@example.com");
    addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "*", "hello");
    EXPECT_EQ(storeMailbox("From x\n" + plainMail), 1);
    EXPECT_TRUE(readArea("areas/fromlist").empty());
    EXPECT_EQ(readArea("areas/filtered").size(), 1u);
    EXPECT_TRUE(logged(resString(txt::mailFromFiltered)));
}

// The kill entry on the email area drops the first mail even though its To address matches tolist.
// The second message then goes to the email area, so the count is 1.
TEST_F(ImportTest, KillListOfTheEmailAreaDropsListMailToo) {
    addList(cfg.toLists, cfg.toListCount, "tolist", "fred@example.org");
    addKill(cfg.emailArea, "anna@*", "*");
    EXPECT_EQ(storeMailbox(plainMail + "From y\nFrom: other@x.org\n\nkept\n"), 1);
    EXPECT_TRUE(logged(resString(txt::mailKilled)));
    const auto kept = readArea("areas/tolist");
    ASSERT_EQ(kept.size(), 0u);
    ASSERT_EQ(readArea("areas/email").size(), 1u);
    EXPECT_EQ(readArea("areas/email")[0].text, "kept\r\n\r--- \r");
}

// A From address matching the user's own gives MSGSCANNED as well as MSGPRIVATE, and MSGID takes
// the Reply-To address in front of the Message-ID.
TEST_F(ImportTest, OwnMailIsStoredScannedAndReplyToNamesTheMsgid) {
    EXPECT_EQ(storeMailbox("From: Fred Tester <fred@example.org>\nReply-To: fred@home.org\n"
                           "Message-ID: <9@x>\nSubject: mine\n\nown\n"),
              1);
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x.attr & (MSGPRIVATE | MSGSCANNED), MSGPRIVATE | MSGSCANNED);
    EXPECT_TRUE(got[0].control.starts_with("\x01MSGID: fred@home.org [<9@x>]QV"));
}

// Attachments go under "Files". The path part of "../evil.bin" is dropped and the file is written
// as Files/evil.bin. The multipart text part is kept, and its ISO-8859-1 charset yields a LATIN-1
// CHRS kludge.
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
    EXPECT_EQ(got[1].text, formatText(txt::attachmentSaved, "evil.bin") + "\r\r--- \r");
    EXPECT_EQ(readFile("Files/evil.bin"), "Hello, file!");
    EXPECT_FALSE(fs::exists("../evil.bin"));
    EXPECT_NE(got[2].text.find("part one"), std::string::npos);
    EXPECT_NE(got[2].text.find(formatText(txt::attachmentSaved, "pic.gif")), std::string::npos);
    EXPECT_NE(got[2].control.find("CHRS: LATIN-1 2"), std::string::npos);
    EXPECT_EQ(readFile("Files/pic.gif"), "GIF89a");

    // The mailbox reader decodes quoted-printable only.
    EXPECT_EQ(storeMailbox(single), 1);
    // The area now holds four messages; the base64 text is stored undecoded because this reader
    // handles quoted-printable only.
    EXPECT_EQ(readArea("areas/email")[3].text, "SGVsbG8sIGZpbGUh\r\n\r--- \r");
}

// The email area cannot be created in a missing directory, so the first store fails, nothing is
// counted, the error bit and abbruch are set, and the second mail is never tried.
TEST_F(ImportTest, MailStoreFailureStopsTheReaderWithItsErrorBit) {
    cfg.emailArea.path = "missing/dir/email";
    EXPECT_EQ(storeMailbox(plainMail + "From b\n" + plainMail), 0);
    EXPECT_EQ(cfg.errorFlags & 0x08u, 0x08u);
    EXPECT_EQ(cfg.abbruch, 1);
    EXPECT_EQ(log().find(formatText(txt::mailFrom, "anna@example.com")),
              log().rfind(formatText(txt::mailFrom, "anna@example.com")));  // stopped after the first
}

TEST_F(ImportTest, MailFromADecodeAddressIsDecrypted) {
    // A stand-in pgp that "decrypts" to a fixed text.
    fs::create_directories("bin");
    // Whatever it is given, the script writes a fixed text to the .asc file that the import reads
    // back as the body. "plain text  \nsecond\n" is stored trimmed and CR-ended as "plain
    // text\rsecond\r".
    writeFile("bin/pgp", "#!/bin/sh\nprintf 'plain text  \\nsecond\\n' > Quorvane.asc\n");
    fs::permissions("bin/pgp", fs::perms::owner_all);
    // Saved and restored so that later tests see the configured pgp path again.
    const std::string savedPath = cfg.pgpPath;
    // A directory prefix, hence the trailing slash.
    cfg.pgpPath = (dir_ / "bin").string() + "/";
    // Only the first sender is on the decode list; the second message is stored as its clear text.
    cfg.addPGP(cfg.decodeList, "anna@example.com", "");
    EXPECT_EQ(storeMailbox("From: anna@example.com\n\n-----BEGIN PGP MESSAGE-----\nxx\n"
                           "From b\nFrom: bob@example.com\n\nclear\n"),
              2);
    cfg.pgpPath = savedPath;
    const auto got = readArea("areas/email");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "plain text\rsecond\r\r--- \r");
    EXPECT_EQ(got[1].text, "clear\r\n\r--- \r");
}

// ---- article storage ----------------------------------------------------------

TEST_F(ImportTest, ArticlesKillsOwnAddresseeAndReplyLinks) {
    // Of six articles three are stored. The spam one is killed. Both of the user's own are left
    // out: one by its From line, and one, through checkReplyAddress, by a Reply-To equal to
    // replyTo.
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
    // Stored are "first", Bob's reply and Carl's reply, in that order.
    EXPECT_EQ(storeNews(batch, a), 3);
    const auto got = readArea("areas/alt.test");
    ASSERT_EQ(got.size(), 3u);
    // With no X-To header the addressee is "all"; the first article carries no attribute other
    // than MSGUID.
    EXPECT_STREQ(got[0].x.to, "all");
    EXPECT_EQ(got[0].x.attr & ~MSGUID, 0u);
    EXPECT_EQ(got[0].text, "one\r\n\r--- \r");
    EXPECT_STREQ(got[1].x.to, "Anna");
    EXPECT_EQ(got[1].text, "quote=\r\nd\r\n\r--- \r");  // no quoted-printable without the header
    // The Content-Transfer-Encoding header turns on quoted-printable, so "a=3Db" becomes "a=b".
    EXPECT_EQ(got[2].text, "a=b\r\n\r--- \r");
    EXPECT_TRUE(logged(formatText(txt::articleKilled, "alt.test")));

    // A reply link is recorded for each stored reply, in store order. Bob's link holds his
    // In-Reply-To value rather than his References line. Carl has References only, so his link
    // keeps that line as written, double space included. Each uid equals the stored message's
    // umsgid.
    const MsgIdList* links = cfg.areaTable[a]->replyLinks;
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->refs, "<a1@x>");
    EXPECT_EQ(links->uid, got[1].x.umsgid);
    ASSERT_NE(links->next, nullptr);
    EXPECT_EQ(links->next->refs, "<a0@x>  <a1@x>");
    EXPECT_EQ(links->next->uid, got[2].x.umsgid);
    EXPECT_EQ(links->next->next, nullptr);
}

// The area path lies in a missing directory, so nothing is stored, the open failure is logged with
// the path, and the error bit and abbruch are set.
TEST_F(ImportTest, AreaThatCannotBeOpenedStopsTheNewsReader) {
    const int a = addNewsArea("alt.test");
    cfg.areaTable[a]->path = "missing/dir/alt.test";
    EXPECT_EQ(storeNews("#! rnews 1\nFrom: a@x.org\nLines: 1\n\none\n", a), 0);
    EXPECT_TRUE(logged(formatText(txt::areaOpenFailed, "missing/dir/alt.test")));
    EXPECT_EQ(cfg.errorFlags & 0x04u, 0x04u);
    EXPECT_EQ(cfg.abbruch, 1);
}

}  // namespace
