/*
 * Tests MsgHeader's line-by-line header parser, along with address parsing, header unfolding and
 * some small text helpers. testHeader(nullptr, flag) starts a message, and a flag of 1 also
 * collects the raw lines into headerText. After that, each header line goes in through
 * testHeader(line), and an empty line ends the header. A field is only taken when the next field
 * starts or at that end call, because folded lines may still follow it. describe() turns the
 * parsed members into one string so that table rows can be compared, while the fixture saves and
 * restores cfg.importRe, which the parser reads.
 */
#include "core/msgheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"

namespace {

// Settings the parser reads, restored after each test.
class MsgHeaderTest : public ::testing::Test {
protected:
    // Rows change importRe, so every test restores the saved value.
    void SetUp() override { savedImportRe = cfg.importRe; }
    void TearDown() override { cfg.importRe = savedImportRe; }
    int savedImportRe = 0;
};

// Every member that is set, in declared order, as "name=value|".
std::string describe(const MsgHeader& h) {
    std::string out;
    // s adds a string member only when it is non-empty, and n adds a number only when it is
    // nonzero. An expected row therefore lists exactly the members the header set, in this order.
    auto s = [&](const char* name, const std::string& v) {
        if (!v.empty()) out += std::string(name) + "=" + v + "|";
    };
    auto n = [&](const char* name, long long v) {
        if (v != 0) out += std::string(name) + "=" + std::to_string(v) + "|";
    };
    s("subject", h.subject);
    s("fromName", h.fromName);
    s("fromAddress", h.fromAddress);
    s("messageId", h.messageId);
    s("xToName", h.xToName);
    s("xToAddress", h.xToAddress);
    s("replyTo", h.replyTo);
    s("organization", h.organization);
    s("references", h.references);
    s("xMailer", h.xMailer);
    s("postedByName", h.postedByName);
    s("postedByAddress", h.postedByAddress);
    s("inReplyTo", h.inReplyTo);
    s("sender", h.sender);
    s("to", h.to);
    s("newsgroups", h.newsgroups);
    s("newsreader", h.newsreader);
    s("program", h.program);
    s("boundary", h.boundary);
    s("fileName", h.fileName);
    // The date shows only as parsed or not; its value is checked in its own test.
    n("date", h.date ? 1 : 0);
    n("lines", h.lines);
    n("control", h.control);
    n("mimeVersion", h.mimeVersion);
    n("contentType", h.contentType);
    n("encoding", h.encoding);
    n("lastAddressHeader", h.lastAddressHeader);
    return out;
}

// This is what the end call fills in when no From address or Message-ID was read: the address
// "noAddress" and an id of "<noID." plus the address plus ">". For example, "From: a@x" gives
// <noID.a@x>.
constexpr const char* kNoIds = "fromAddress=noAddress|messageId=<noID.noAddress>|";

// One row: the lines fed in after the start call, where "" is the end call; the importRe setting;
// and the describe() text expected.
struct Row {
    const char* name;
    std::vector<std::string> lines;  // "" is the end call
    int importRe;
    std::string expected;
};

// Every keyword, folding code, address form, Content-Type and transfer
// encoding. Rows end with the end call unless they look at a field still open.
const std::vector<Row> kRows = {
    {"empty header", {""}, 1, kNoIds},
    {"first subject wins", {"Subject: one", "Subject: two", ""}, 1, std::string("subject=one|") + kNoIds},
    {"an empty first subject still wins", {"Subject: ", "Subject: two", ""}, 1, kNoIds},
    {"first from wins", {"From: a@x", "From: b@y", ""}, 1,
     "fromName=a@x|fromAddress=a@x|messageId=<noID.a@x>|"},
    {"first message-id wins", {"Message-ID: <1@x>", "Message-ID: <2@x>", ""}, 1,
     "fromAddress=noAddress|messageId=<1@x>|"},
    {"importRe drops one Re:", {"Subject: Re: Re: hello", ""}, 1, std::string("subject=Re: hello|") + kNoIds},
    {"importRe without blank", {"Subject: RE:hello  ", ""}, 1, std::string("subject=hello|") + kNoIds},
    {"importRe off", {"Subject: Re: hello", ""}, 0, std::string("subject=Re: hello|") + kNoIds},
    // A colon right after the name starts a field whatever follows it (this
    // line used to continue the field before it and was lost).
    {"no blank after colon is a field", {"From: a@b", "Subject:hello", "Message-ID:<1@x>", ""}, 1,
     "subject=hello|fromName=a@b|fromAddress=a@b|messageId=<1@x>|"},
    {"field name alone is upper-cased", {"Subject:Hello world", ""}, 1,
     std::string("subject=Hello world|") + kNoIds},
    {"a tab after the colon", {"X-Mailer:\tfoo bar", "To:\tb@y", ""}, 1,
     std::string(kNoIds) + "to=b@y|program=foo bar|"},
    {"name and angle address", {"From: Joe Bloggs <joe@x.org>", ""}, 1,
     "fromName=Joe Bloggs|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"quoted name", {"fRoM: \"Joe B.\" <joe@x.org>", ""}, 1,
     "fromName=Joe B.|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"address with comment", {"From: joe@x.org (Joe Bloggs)", ""}, 1,
     "fromName=Joe Bloggs|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"address with bracketed name", {"From: joe@x.org [Joe]", ""}, 1,
     "fromName=Joe|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"bare address is also the name", {"From: joe@x.org", ""}, 1,
     "fromName=joe@x.org|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"angle address alone has no name", {"From: <joe@x.org>", ""}, 1,
     "fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"unclosed angle keeps the whole text", {"From: Joe <joe@x.org", ""}, 1,
     "fromName=Joe <joe@x.org|fromAddress=Joe <joe@x.org|messageId=<noID.Joe <joe@x.org>|"},
    {"unclosed comment keeps the whole text", {"From: joe@x.org (Joe", ""}, 1,
     "fromName=joe@x.org (Joe|fromAddress=joe@x.org (Joe|messageId=<noID.joe@x.org (Joe>|"},
    {"empty angle address", {"From: Joe <>", ""}, 1,
     "fromName=Joe|fromAddress=noAddress|messageId=<noID.noAddress>|"},
    {"from folded (1)", {"From: \"Joe Bloggs\"", "\t<joe@x.org>", ""}, 1,
     "fromName=Joe Bloggs|fromAddress=joe@x.org|messageId=<noID.joe@x.org>|"},
    {"x-to folded", {"X-To: Ann", " <ann@y>", ""}, 1, std::string(kNoIds) + "xToName=Ann|xToAddress=ann@y|"},
    {"reply-to folded", {"Reply-To: List", " <l@y>", ""}, 1, std::string(kNoIds) + "replyTo=l@y|"},
    {"sender folded", {"Sender: owner (Owner", "  Name)", ""}, 1, std::string(kNoIds) + "sender=owner|"},
    {"to folded", {"To: Bob", "\t<bob@z>", "\t, more", ""}, 1, std::string(kNoIds) + "to=bob@z|"},
    {"posted-by folded", {"Posted-By: P <p@q>", " ", ""}, 1,
     std::string(kNoIds) + "postedByName=P|postedByAddress=p@q|"},
    {"a new field ends the folding", {"To: Bob", "X-Other: x", "\t<bob@z>", ""}, 1, std::string(kNoIds) + "to=Bob|"},
    {"a field stays open until the next one", {"To: Bob", " <bob@z>"}, 1, "lastAddressHeader=12|"},
    {"a second From is not folded into", {"From: a@x", "From: B", " <b@y>", ""}, 1,
     "fromName=a@x|fromAddress=a@x|messageId=<noID.a@x>|"},
    {"folded references are joined", {"References: <a@x>", "\t<b@x>", " <c@x>", ""}, 1,
     std::string(kNoIds) + "references=<a@x>\t<b@x> <c@x>|"},
    {"references whose value starts on the next line", {"References:", "\t<a@x>", "\t<b@x>"}, 1,
     "references=<a@x>\t<b@x>|lastAddressHeader=9|"},
    {"references after a tab", {"references:\t<a@x>", ""}, 1, std::string(kNoIds) + "references=<a@x>|"},
    {"a folded line without blank still parts the ids", {"References: <a@x>", "<b@x>"}, 1,
     "references=<a@x> <b@x>|lastAddressHeader=9|"},
    {"a new field ends the references, the folded line is its", {"References: <a@x>", "Subject: s", " <b@x>", ""},
     1, std::string("subject=s <b@x>|") + kNoIds + "references=<a@x>|"},
    {"in-reply-to with the id on the next line",
     {"In-Reply-To: Message from Ann <a@y> of \"Mon, 1 Jan 2024\"", "\t<id@x>", ""}, 1,
     std::string(kNoIds) + "inReplyTo=Message from Ann <a@y> of \"Mon, 1 Jan 2024\"\t<id@x>|"},
    {"in-reply-to whose value starts on the next line", {"IN-REPLY-TO:", " <id@x>"}, 1,
     "inReplyTo=<id@x>|lastAddressHeader=10|"},
    {"Referencesx: is another field", {"Referencesx:", " <a@x>", ""}, 1, kNoIds},
    {"plain fields", {"Organization: Org", "Newsgroups: a.b,c.d", "In-Reply-To: <r@x>", "Control: cancel <x>",
                      "MIME-Version: 1.0", "Lines: 42", ""}, 1,
     "fromAddress=noAddress|messageId=<noID.noAddress>|organization=Org|inReplyTo=<r@x>|"
     "newsgroups=a.b,c.d|lines=42|control=1|mimeVersion=1|"},
    {"unreadable lines are read again", {"Lines: many", "Lines: 7", ""}, 1, std::string(kNoIds) + "lines=7|"},
    {"lines without blank", {"Lines:12", ""}, 1, std::string(kNoIds) + "lines=12|"},
    {"X-Reader and X-Newsreader share a member", {"X-Newsreader: tin 1.2", "X-Reader: other", ""}, 1,
     std::string(kNoIds) + "newsreader=tin 1.2|"},
    {"foreign X-Mailer becomes the program", {"X-Mailer: Mutt 1.0", ""}, 1,
     std::string("fromAddress=noAddress|messageId=<noID.noAddress>|program=Mutt 1.0|")},
    {"own X-Mailer gives the FidoNet address", {"X-Mailer: Quorvane V0.99 at 2.999/9.1", ""}, 1,
     "fromAddress=noAddress|messageId=<noID.noAddress>|xMailer=2:999/9.1|program=Quorvane V0.99|"},
    {"own X-Mailer, two-digit zone", {"X-Mailer: Quorvane V0.99 at 21.999/9", ""}, 1,
     "fromAddress=noAddress|messageId=<noID.noAddress>|xMailer=21:999/9|program=Quorvane V0.99|"},
    {"own X-Mailer with version suffix", {"X-Mailer: Quorvane V0.99b1 at 2.999/9", ""}, 1,
     "fromAddress=noAddress|messageId=<noID.noAddress>|xMailer=2:999/9|program=Quorvane V0.99b1|"},
    {"own X-Mailer without address", {"X-Mailer: Quorvane V0.99", ""}, 1,
     "fromAddress=noAddress|messageId=<noID.noAddress>|xMailer=Quorvane V0.99|program=Quorvane V0.99|"},
    {"latin-1 text", {"Content-Type: Text/Plain; Charset=iso-8859-1", ""}, 1, std::string(kNoIds) + "contentType=2|"},
    {"latin-1 text, quoted", {"Content-Type: text/plain; charset=\"ISO-8859-1\"", ""}, 1, std::string(kNoIds) + "contentType=2|"},
    {"other text", {"Content-Type: text/plain; charset=us-ascii", ""}, 1, std::string(kNoIds) + "contentType=1|"},
    {"multipart with boundary", {"Content-Type: multipart/mixed; boundary=\"b1 x\"", ""}, 1,
     std::string(kNoIds) + "boundary=b1 x|contentType=3|"},
    {"multipart boundary ends at ;", {"Content-Type: multipart/mixed; boundary=b1; x=y", ""}, 1,
     std::string(kNoIds) + "boundary=b1|contentType=3|"},
    {"multipart boundary folded", {"Content-Type: multipart/mixed;", "\tboundary=\"b1\"", ""}, 1,
     std::string(kNoIds) + "boundary=b1|contentType=3|"},
    {"multipart boundary not first", {"Content-Type: multipart/mixed; charset=x; boundary=b1", ""}, 1,
     std::string(kNoIds) + "boundary=b1|contentType=3|"},
    {"parameter names in any case, blanks around =",
     {"Content-Type: multipart/mixed; charset = x ;\tBoundary = \"b 2\"", ""}, 1, std::string(kNoIds) + "boundary=b 2|contentType=3|"},
    {"latin-1 charset after another parameter", {"Content-Type: text/plain; format=flowed; charset=\"iso-8859-1\"", ""},
     1, std::string(kNoIds) + "contentType=2|"},
    {"latin-1 charset folded", {"Content-Type: text/plain;", "\tcharset=ISO-8859-1", ""}, 1, std::string(kNoIds) + "contentType=2|"},
    {"text whose charset is not latin-1", {"Content-Type: text/plain;", " format=flowed", ""}, 1,
     std::string(kNoIds) + "contentType=1|"},
    {"name after charset", {"Content-Type: application/pdf; charset=x; name=\"r.pdf\"", ""}, 1,
     std::string(kNoIds) + "fileName=r.pdf|contentType=4|"},
    {"quoted values hold ; and quoted pairs",
     {"Content-Type: application/x; x=\"a;name=b\"; name=\"say \\\"hi\\\"\"", ""}, 1,
     std::string(kNoIds) + "fileName=say \"hi\"|contentType=4|"},
    {"multipart empty boundary is none", {"Content-Type: multipart/mixed; boundary=\"\"", ""}, 1,
     std::string(kNoIds) + "contentType=1|"},
    {"multipart without ;", {"Content-Type: multipart/mixed", "\tboundary=b1", ""}, 1, std::string(kNoIds) + "contentType=1|"},
    {"application with name", {"Content-Type: application/octet-stream; name=\"a b.zip\"", ""}, 1,
     std::string(kNoIds) + "fileName=a b.zip|contentType=4|"},
    {"image name folded", {"Content-Type: image/gif;", " NAME=pic.gif", ""}, 1, std::string(kNoIds) + "fileName=pic.gif|contentType=4|"},
    {"image without name", {"Content-Type: image/gif;", " x=1", ""}, 1, std::string(kNoIds) + "contentType=1|"},
    {"first content-type wins", {"Content-Type: text/plain; charset=iso-8859-1", "Content-Type: image/gif; name=x", ""},
     1, std::string(kNoIds) + "contentType=2|"},
    {"quoted-printable", {"Content-Transfer-Encoding: Quoted - Printable", ""}, 1, std::string(kNoIds) + "encoding=2|"},
    {"base64", {"Content-Transfer-Encoding: base64", ""}, 1, std::string(kNoIds) + "encoding=3|"},
    {"other encoding", {"Content-Transfer-Encoding: 8bit", "Content-Transfer-Encoding: base64", ""}, 1, std::string(kNoIds) + "encoding=1|"},
    {"line without colon is ignored", {"garbage line", "From: a@b", ""}, 1,
     "fromName=a@b|fromAddress=a@b|messageId=<noID.a@b>|"},
};

// Folded fields are read whole: a line that begins with a blank or tab
// continues the field before it, whichever field that is.
const std::vector<Row> kFoldedRows = {
    {"subject folded", {"Subject: first half of a long subject", " second half", ""}, 1,
     std::string("subject=first half of a long subject second half|") + kNoIds},
    {"subject folded twice, with a tab", {"Subject: one", "\ttwo", "  three", ""}, 1,
     std::string("subject=one\ttwo  three|") + kNoIds},
    {"encoded subject folded between two encoded words",
     {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_der?=", " =?ISO-8859-1?Q?_sch=F6nen_Stadt?=", ""}, 1,
     std::string("subject=Gr\x81\xE1" "e aus der sch\x94nen Stadt|") + kNoIds},
    {"encoded words folded with a tab", {"Subject: =?UTF-8?B?R3LDvMOfZQ==?=", "\t=?UTF-8?Q?_aus_Bonn?=", ""}, 1,
     std::string("subject=Gr\x81\xE1" "e aus Bonn|") + kNoIds},
    {"subject on the next line", {"Subject:", " hello", ""}, 1, std::string("subject=hello|") + kNoIds},
    {"from on the next line", {"From:", " Anna <anna@x>", ""}, 1,
     "fromName=Anna|fromAddress=anna@x|messageId=<noID.anna@x>|"},
    {"message-id on the next line", {"Message-ID:", "\t<1@x>", ""}, 1, "fromAddress=noAddress|messageId=<1@x>|"},
    {"date on the next line", {"Date:", " Mon, 5 Jun 1995 12:34:56 +0100", ""}, 1, std::string(kNoIds) + "date=1|"},
    {"date folded inside", {"Date: Mon, 5 Jun 1995", "\t12:34:56 +0100", ""}, 1, std::string(kNoIds) + "date=1|"},
    {"a bare message-id after an address field", {"From: a@b", "Message-ID:", "Subject: s", ""}, 1,
     "subject=s|fromName=a@b|fromAddress=a@b|messageId=<noID.a@b>|"},
    {"a bare subject after an address field", {"To: a@b", "Subject:", ""}, 1, std::string(kNoIds) + "to=a@b|"},
    {"Re: rule on the unfolded subject", {"Subject: Re:", " folded reply", ""}, 1,
     std::string("subject=folded reply|") + kNoIds},
    {"first field wins, folded", {"Subject: one", " more", "Subject: two", " else", ""}, 1,
     std::string("subject=one more|") + kNoIds},
    {"plain fields folded",
     {"Newsgroups: a.b,", " c.d", "Organization: Big", " Org", "X-Newsreader: tin", " 1.2", "Lines:", " 42",
      "X-Mailer: Mutt", "\t1.0", "Content-Transfer-Encoding:", " base64", ""}, 1,
     std::string(kNoIds) + "organization=Big Org|newsgroups=a.b, c.d|newsreader=tin 1.2|program=Mutt\t1.0|"
     "lines=42|encoding=3|"},
    {"a folded line before any field is no field's", {"  stray", "Subject: s", ""}, 1,
     std::string("subject=s|") + kNoIds},
};

// All folded rows share one object, so each start call must clear what the row before it left.
TEST_F(MsgHeaderTest, FoldedFieldsAreReadWhole) {
    MsgHeader h;
    for (const Row& row : kFoldedRows) {
        cfg.importRe = row.importRe;
        // Starts a message without collecting header lines.
        h.testHeader(nullptr, 0);
        for (const std::string& line : row.lines) h.testHeader(line);
        EXPECT_EQ(describe(h), row.expected) << row.name;
    }
}

// A field starts only when its name has no blanks and a colon follows it directly; nothing needs
// to follow the colon. appendFoldedLine keeps the folded line's leading whitespace, or adds one
// blank when the line has none, as "c" becomes " c". The third argument is the longest result
// allowed: " dd" fails with size + 2 and fits with size + 3.
TEST(HeaderUnfolding, FieldStartsAndFoldedLines) {
    for (const char* line : {"Subject: x", "Subject:x", "Subject:", "X-Odd_name!:", "a:b c"})
        EXPECT_TRUE(startsHeaderField(line)) << line;
    for (const char* line : {" Subject: x", "\tSubject: x", ":x", "Sub ject: x", "Subject : x", "no colon", ""})
        EXPECT_FALSE(startsHeaderField(line)) << line;
    std::string field = "Subject: a";
    EXPECT_TRUE(appendFoldedLine(field, "\tb"));
    EXPECT_TRUE(appendFoldedLine(field, "c"));
    EXPECT_EQ(field, "Subject: a\tb c");
    EXPECT_FALSE(appendFoldedLine(field, " dd", field.size() + 2));
    EXPECT_TRUE(appendFoldedLine(field, " dd", field.size() + 3));
    EXPECT_EQ(field, "Subject: a\tb c dd");
}

// Each row runs twice on one object, and some rows leave a field still open, so the start call
// must forget everything. The start call and the empty line return 1, and other lines return 0.
// headerText stays unset because collecting is off.
TEST_F(MsgHeaderTest, TableOfHeaders) {
    MsgHeader h;
    // The same object twice: the start call must forget the last message.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Row& row : kRows) {
            cfg.importRe = row.importRe;
            EXPECT_EQ(h.testHeader(nullptr, 0), 1) << row.name;
            for (const std::string& line : row.lines)
                EXPECT_EQ(h.testHeader(line), line.empty() ? 1 : 0) << row.name << ": " << line;
            EXPECT_EQ(describe(h), row.expected) << row.name;
            EXPECT_FALSE(h.headerText) << row.name;
        }
    }
}

// The same encoded words are decoded in the subject and in the names, with or without
// MIME-Version.
TEST_F(MsgHeaderTest, EncodedWordsAreDecodedWithOrWithoutMime) {
    MsgHeader h;
    for (int mime = 0; mime < 2; ++mime) {
        SCOPED_TRACE(mime);
        h.testHeader(nullptr, 0);
        if (mime) h.testHeader("MIME-Version: 1.0");
        h.testHeader("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?iso-8859-1?q?_aus?=");
        h.testHeader("From: \"=?iso-8859-1?Q?J=FCrgen?=\" <j@x>");
        h.testHeader("X-To: =?UTF-8?B?SsO8cmdlbg==?= <k@x>");
        h.testHeader("Posted-By: =?ISO-8859-1?Q?=C4nne?= <l@x>");
        h.testHeader("");
        EXPECT_EQ(h.subject, "Gr\x81\xE1" "e aus");  // code page 437
        EXPECT_EQ(h.fromName, "J\x81rgen");
        EXPECT_EQ(h.fromAddress, "j@x");
        EXPECT_EQ(h.xToName, "J\x81rgen");
        EXPECT_EQ(h.postedByName, "\x8Enne");
    }
}

// "someday" cannot be read, so the next Date line is taken: day 5 and month 6. The third Date line
// is ignored because a date was already read.
TEST_F(MsgHeaderTest, DateIsReadOnceWhenReadable) {
    MsgHeader h;
    h.testHeader(nullptr, 0);
    h.testHeader("Date: someday");
    h.testHeader("Date: Mon, 5 Jun 1995 12:34:56 +0100");
    h.testHeader("Date: 7 Jul 1997 01:02:03");
    h.testHeader("");
    ASSERT_TRUE(h.date);
    EXPECT_EQ(h.date->date.da, 5);
    EXPECT_EQ(h.date->date.mo, 6);
    EXPECT_EQ(h.date->date.yr, 15);
}

// One collection row: the lines fed in between the start and end calls, and the headerText
// expected.
struct CollectRow {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
};

// Each line becomes "\x01RFC-" plus the line as received. Folded lines join the entry before them,
// but a first line opens an entry even when it is folded. Control bytes, \x01 and NUL among them,
// are dropped, so text from the mail cannot start an entry of its own. A line that does not fit is
// left out whole.
TEST_F(MsgHeaderTest, CollectedHeaderLines) {
    // One 3900-byte line fits in the room, but a second one would pass it.
    const std::string big(3900, 'b');
    const std::vector<CollectRow> rows = {
        {"fields and folded lines as received",
         {"From: a@b", "References: <a@x>", "\t<b@x>", "Subject:hello", "X-Long: one", " two: three"},
         "\x01RFC-From: a@b\x01RFC-References: <a@x>\t<b@x>\x01RFC-Subject:hello\x01RFC-X-Long: one two: three"},
        {"first line opens an entry even when folded", {"  folded first", "From: a@b"},
         "\x01RFC-  folded first\x01RFC-From: a@b"},
        {"control bytes of the mail are dropped", {"X-Evil: \x01MSGID: forged", std::string("X-Nul: a\0b", 10)},
         "\x01RFC-X-Evil: MSGID: forged\x01RFC-X-Nul: ab"},
        {"a line that does not fit is left out, a shorter one still fits",
         {"X-Big: " + big, "X-Big2: " + big, "X-Short: " + std::string(80, 's')},
         "\x01RFC-X-Big: " + big + "\x01RFC-X-Short: " + std::string(80, 's')},
    };
    MsgHeader h;
    for (const CollectRow& row : rows) {
        h.testHeader(nullptr, 1);
        for (const std::string& line : row.lines) h.testHeader(line);
        h.testHeader("");
        ASSERT_TRUE(h.headerText) << row.name;
        EXPECT_EQ(*h.headerText, row.expected) << row.name;
        EXPECT_LT(h.headerText->size(), headerTextRoom) << row.name;
    }
}

TEST_F(MsgHeaderTest, CollectionStopsJustBelowTheRoom) {
    MsgHeader h;
    h.testHeader(nullptr, 1);
    // 4096 - 6 - 0: the first line may be 4089 bytes, one more is dropped.
    h.testHeader("X: " + std::string(headerTextRoom - 6 - 4, 'x'));
    // "\x01RFC-" adds 5 bytes to a line of room - 7 bytes, so the text holds room - 2. With a room
    // of 4096 that is 4094. A line one byte longer is left out, which leaves the text empty.
    EXPECT_EQ(h.headerText->size(), 5 + headerTextRoom - 7);
    h.testHeader(nullptr, 1);
    h.testHeader("X: " + std::string(headerTextRoom - 6 - 3, 'x'));
    EXPECT_EQ(*h.headerText, "");
}

// After 100000 folded parts, the field being built stays within maxFieldLength and headerText
// within its room. The end call stores the start of the field in to and empties continuation.
TEST_F(MsgHeaderTest, LongFoldedFieldStaysBounded) {
    MsgHeader h;
    h.testHeader(nullptr, 1);
    h.testHeader("To: first");
    for (int i = 0; i < 100000; ++i) h.testHeader(" folded-part");
    EXPECT_LE(h.continuation.size(), maxFieldLength);
    EXPECT_LT(h.headerText->size(), headerTextRoom);
    h.testHeader("");
    EXPECT_EQ(h.to.substr(0, 18), "first folded-part ");
    EXPECT_TRUE(h.continuation.empty());
}

// A References field of thousands of folded ids keeps the thread's root
// and the newest ids whole.
TEST_F(MsgHeaderTest, LongReferencesKeepTheirFirstAndNewestIds) {
    MsgHeader h;
    h.testHeader(nullptr, 0);
    h.testHeader("References: <root@x>");
    for (int i = 0; i < 20000; ++i) h.testHeader(" <id" + std::to_string(i) + "@x>");
    h.testHeader("");
    // The list is shortened by dropping ids between the root and the newest ones, so the root
    // stays first and the last two ids close the list.
    EXPECT_LE(h.references.size(), maxFieldLength);
    EXPECT_EQ(h.references.rfind("<root@x> <id", 0), 0u);
    EXPECT_TRUE(h.references.ends_with(" <id19998@x> <id19999@x>"));
    // Only whole ids are dropped: every word is one.
    std::size_t words = 0;
    // The loop splits on blanks and checks every word against the id form. More than 100 words
    // shows that the shortening kept most of the allowed length.
    for (std::size_t b = 0; b < h.references.size(); ++words) {
        const std::size_t e = std::min(h.references.find(' ', b), h.references.size());
        const std::string word = h.references.substr(b, e - b);
        EXPECT_TRUE(word.starts_with("<") && word.ends_with("@x>")) << word;
        b = e + 1;
    }
    EXPECT_GT(words, 100u);
}

// copyHeader(b, a) makes b match a in every member, headerText included. It also copies which
// fields were taken, so a later From in b is ignored.
TEST_F(MsgHeaderTest, CopyAndCompare) {
    MsgHeader a;
    a.testHeader(nullptr, 1);
    a.testHeader("From: Joe <joe@x>");
    a.testHeader("Message-ID: <1@x>");
    a.testHeader("Date: 5 Jun 1995 12:34:56");
    a.testHeader("");
    MsgHeader b;
    b.testHeader(nullptr, 0);
    b.testHeader("Subject: other");
    MsgHeader::copyHeader(b, a);
    EXPECT_EQ(describe(b), describe(a));
    EXPECT_EQ(*b.headerText, *a.headerText);
    EXPECT_TRUE(b == a);
    // Taken fields are copied too: a later From changes nothing.
    b.testHeader("From: other@y");
    b.testHeader("");
    EXPECT_EQ(b.fromAddress, "joe@x");

    struct EqRow {
        const char* name;
        const char* idThis;
        const char* dateThis;
        const char* idOther;
        const char* dateOther;
        bool equal;
    };
    // A matching id makes two headers equal, and so does an id or a date that only this side has.
    // When only the other side has one, they are not equal. 12:34:56 and 12:34:57 count as the
    // same date, but 12:34:56 and 12:34:58 do not.
    const EqRow rows[] = {
        {"neither has id or date", nullptr, nullptr, nullptr, nullptr, true},
        {"same id", "<1@x>", nullptr, "<1@x>", nullptr, true},
        {"different id", "<1@x>", nullptr, "<2@x>", nullptr, false},
        {"id only here", "<1@x>", nullptr, nullptr, nullptr, true},
        {"id only there", nullptr, nullptr, "<1@x>", nullptr, false},
        {"same date", nullptr, "5 Jun 1995 12:34:56", nullptr, "5 Jun 1995 12:34:57", true},
        {"different date", nullptr, "5 Jun 1995 12:34:56", nullptr, "5 Jun 1995 12:34:58", false},
        {"date only here", "<1@x>", "5 Jun 1995 12:34:56", "<1@x>", nullptr, true},
        {"date only there", "<1@x>", nullptr, "<1@x>", "5 Jun 1995 12:34:56", false},
    };
    for (const EqRow& r : rows) {
        MsgHeader x, y;
        x.testHeader(nullptr, 0);
        y.testHeader(nullptr, 0);
        if (r.idThis) x.testHeader(std::string("Message-ID: ") + r.idThis);
        if (r.dateThis) x.testHeader(std::string("Date: ") + r.dateThis);
        if (r.idOther) y.testHeader(std::string("Message-ID: ") + r.idOther);
        if (r.dateOther) y.testHeader(std::string("Date: ") + r.dateOther);
        // A field is read when the next one starts; no end call, which
        // would put in the substitute id.
        x.testHeader("X-Next: -");
        y.testHeader("X-Next: -");
        EXPECT_EQ(x == y, r.equal) << r.name;
    }
}

TEST(ParseAddressHeader, NameOnlyWhenWanted) {
    std::string address = "old";
    // With no name pointer only the address is set, and the trailing blanks are dropped.
    parseAddressHeader("Joe <joe@x>  ", address, nullptr);
    EXPECT_EQ(address, "joe@x");
    std::string name = "kept";
    // An angle address alone, or with an empty quoted name, leaves the name as it was.
    parseAddressHeader("<joe@x>", address, &name);
    EXPECT_EQ(name, "kept");
    parseAddressHeader("\"\" <joe@x>", address, &name);
    EXPECT_EQ(name, "kept");
    // A lone quote is not a quoted name, so it is kept as the name.
    parseAddressHeader("\" <joe@x>", address, &name);
    EXPECT_EQ(name, "\"");
    parseAddressHeader("joe@x\t(Joe)\t", address, &name);
    EXPECT_EQ(address, "joe@x");
    EXPECT_EQ(name, "Joe");
}

// The search finds the last LF and returns the CR in front of it when there is one. With no LF it
// finds the last CR, and with neither it finds nothing. For example, "a\nb\r" gives 1, because the
// LF wins over a later CR. The pointer and string_view forms agree.
TEST(TextHelpers, GetLast0doder0a) {
    struct R {
        const char* text;
        long at;  // -1 = none
    } rows[] = {{"abc", -1}, {"", -1}, {"abc\r\n", 3}, {"a\nbc\n", 4}, {"a\rb\r", 3},
                {"a\nb\r", 1}, {"a\r\nb\r\n", 4}};
    for (const R& r : rows) {
        const char* p = getLast0doder0a(r.text);
        EXPECT_EQ(p ? p - r.text : -1, r.at) << r.text;
        const std::size_t i = getLast0doder0a(std::string_view(r.text));
        EXPECT_EQ(i == std::string_view::npos ? -1 : static_cast<long>(i), r.at) << r.text;
    }
    char buf[] = "x\r\ny";
    EXPECT_EQ(getLast0doder0a(buf), buf + 1);
    // A null pointer gives null.
    EXPECT_EQ(getLast0doder0a(static_cast<const char*>(nullptr)), nullptr);
}

// A line that ends in LF and is longer than width + 2 is broken at blanks, with the last blank
// within the width turned into LF. Tabs are not blanks, a line without a final LF is left alone,
// and width 0 changes nothing. The std::string and char* forms must agree.
TEST(TextHelpers, SplitZeilen) {
    struct R {
        const char* name;
        int width;
        const char* in;
        const char* out;
    } rows[] = {
        {"breaks at the last blank within the width", 10, "aaaaa bbbbb cccc dddd\n", "aaaaa\nbbbbb cccc\ndddd\n"},
        {"width + 2 stays", 10, "aaaaa bbbbb\n", "aaaaa bbbbb\n"},
        {"width + 3 breaks", 10, "aaaaa bbbbbbb\n", "aaaaa\nbbbbbbb\n"},
        {"last line without LF stays", 10, "aaaaa bbbbb cccc dddd", "aaaaa bbbbb cccc dddd"},
        {"only lines with LF", 10, "aaaaa bbbbb cccc\nx y z aaaaa bbbbb", "aaaaa\nbbbbb cccc\nx y z aaaaa bbbbb"},
        {"long word stays whole", 5, "abcdefghij klm nop\n", "abcdefghij klm\nnop\n"},
        {"long word without blanks", 5, "abcdefghijklmnop\n", "abcdefghijklmnop\n"},
        {"tabs are no blanks", 5, "abc\tdef\tghi\n", "abc\tdef\tghi\n"},
        {"several lines", 6, "one two three\nfour five six\n", "one\ntwo\nthree\nfour\nfive six\n"},
        {"width 0 changes nothing", 0, "a b c d e f\n", "a b c d e f\n"},
    };
    for (const R& r : rows) {
        std::string s = r.in;
        splitZeilen(s, r.width);
        EXPECT_EQ(s, r.out) << r.name;
        std::string c = r.in;
        splitZeilen(c.data(), r.width);
        EXPECT_EQ(c, r.out) << r.name;
    }
    const int saved = cfg.maxCharsPerLine;
    // Without a width argument, cfg.maxCharsPerLine is used.
    cfg.maxCharsPerLine = 10;
    std::string s = "aaaaa bbbbb cccc dddd\n";
    splitZeilen(s);
    EXPECT_EQ(s, "aaaaa\nbbbbb cccc\ndddd\n");
    cfg.maxCharsPerLine = saved;
}

// changeDP turns every ':' into '.'. onlyFirstWord cuts at the first blank or tab but not at a
// line end, so a leading blank leaves an empty string. anzahlZeilen counts LFs, CR LF counting
// once, and a null pointer gives 0.
TEST(TextHelpers, SmallOnes) {
    struct R {
        const char* in;
        const char* dp;
        const char* first;
        int lfs;
    } rows[] = {
        {"", "", "", 0},
        {"2:999/9.1", "2.999/9.1", "2:999/9.1", 0},
        {"word rest: of\nline\n", "word rest. of\nline\n", "word", 2},
        {"tab\tfirst x", "tab\tfirst x", "tab", 0},
        {" leading", " leading", "", 0},
        {"a\r\nb\n\n", "a\r\nb\n\n", "a\r\nb\n\n", 3},
    };
    for (const R& r : rows) {
        std::string s = r.in;
        changeDP(s);
        EXPECT_EQ(s, r.dp);
        std::string c = r.in;
        changeDP(c.data());
        EXPECT_EQ(c, r.dp);
        s = r.in;
        onlyFirstWord(s);
        EXPECT_EQ(s, r.first);
        c = r.in;
        onlyFirstWord(c.data());
        EXPECT_STREQ(c.c_str(), r.first);
        EXPECT_EQ(anzahlZeilen(r.in), r.lfs);
        EXPECT_EQ(anzahlZeilen(std::string(r.in)), r.lfs);
    }
    EXPECT_EQ(anzahlZeilen(static_cast<const char*>(nullptr)), 0);
}

}  // namespace
