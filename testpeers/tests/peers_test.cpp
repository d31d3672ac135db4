// Each real server answers a plain client the way the protocol tests expect.
#include "testpeers/testpeers.h"

#include <string>

using namespace qv::testpeers;

namespace {

// rfind from position 0 can only match at the start; an empty prefix always matches.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST(Peers, Pop3DialogueRetrievesAndDeletes) {
    Pop3Server pop;
    // The ".leading dot" line checks that the server dot-stuffs it on RETR and readBlock un-stuffs
    // it again.
    pop.addMessage("From: a@example.org\r\nSubject: first\r\n\r\nbody one\r\n.leading dot\r\n");
    pop.addMessage("From: b@example.org\r\nSubject: second\r\n\r\nbody two\r\n");
    QV_PEER_REQUIRE(pop.start());

    LineClient c;
    ASSERT_TRUE(c.connect(pop.port()));
    EXPECT_TRUE(startsWith(c.readLine(), "+OK")) << "greeting";
    EXPECT_TRUE(startsWith(c.command("USER " + pop.user()), "+OK"));
    EXPECT_TRUE(startsWith(c.command("PASS " + pop.password()), "+OK"));
    std::string stat = c.command("STAT");
    // The trailing space makes "+OK 2 " match a count of exactly 2, not 20.
    EXPECT_TRUE(startsWith(stat, "+OK 2 ")) << stat;
    ASSERT_TRUE(startsWith(c.command("RETR 1"), "+OK"));
    auto lines = c.readBlock();
    ASSERT_FALSE(c.failed());
    // The header/body separator survives as an empty string; the message's final CRLF adds no
    // extra line.
    EXPECT_EQ(lines, (std::vector<std::string>{"From: a@example.org", "Subject: first", "",
                                               "body one", ".leading dot"}));
    EXPECT_TRUE(startsWith(c.command("DELE 1"), "+OK"));
    EXPECT_TRUE(startsWith(c.command("QUIT"), "+OK"));
    c.close();

    // Message 1 is gone only because QUIT commits the DELE before messages() reads the Maildir.
    auto left = pop.messages();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Subject: second"), std::string::npos);

    // A wrong password is refused.
    ASSERT_TRUE(c.connect(pop.port()));
    // Greeting and USER reply go unchecked; only the PASS reply matters here.
    c.readLine();
    c.command("USER " + pop.user());
    EXPECT_TRUE(startsWith(c.command("PASS wrong"), "-ERR"));
}

TEST(Peers, SmtpTransactionIsStored) {
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());

    LineClient c;
    ASSERT_TRUE(c.connect(smtp.port()));
    EXPECT_TRUE(startsWith(c.readLine(), "220"));
    EXPECT_TRUE(startsWith(c.command("HELO client.test.invalid"), "250"));
    EXPECT_TRUE(startsWith(c.command("MAIL FROM:<sender@example.org>"), "250"));
    EXPECT_TRUE(startsWith(c.command("RCPT TO:<one@example.org>"), "250"));
    EXPECT_TRUE(startsWith(c.command("RCPT TO:<two@example.org>"), "250"));
    EXPECT_TRUE(startsWith(c.command("DATA"), "354"));
    // "..dot stuffed" is transparency-encoded, so the sink must store ".dot stuffed"; the final
    // ".\r\n" ends the data and is not stored, while the CRLF before it stays as the last line
    // end.
    c.send("Subject: hello\r\n\r\nline one\r\n..dot stuffed\r\n.\r\n");
    EXPECT_TRUE(startsWith(c.readLine(), "250"));
    EXPECT_TRUE(startsWith(c.command("QUIT"), "221"));
    ASSERT_FALSE(c.failed());

    auto mails = smtp.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "sender@example.org");
    EXPECT_EQ(mails[0].rcptTo, (std::vector<std::string>{"one@example.org", "two@example.org"}));
    EXPECT_EQ(mails[0].data, "Subject: hello\r\n\r\nline one\r\n.dot stuffed\r\n");
}

TEST(Peers, PostfixAnnouncesBothExtensionsAndDelivers) {
    PostfixServer pf;
    QV_PEER_REQUIRE(pf.start());

    LineClient c;
    ASSERT_TRUE(c.connect(pf.port()));
    EXPECT_TRUE(startsWith(c.readLine(), "220"));
    ASSERT_TRUE(c.sendLine("EHLO client.test.invalid"));
    std::string ehlo;
    // Continuation lines have '-' at index 3 ("250-PIPELINING"); the loop stops after the first
    // line without it, one shorter than four characters, or a read failure.
    for (std::string l = c.readLine(); !c.failed(); l = c.readLine()) {
        ehlo += l + "\n";
        if (l.size() < 4 || l[3] != '-') break;
    }
    EXPECT_NE(ehlo.find("250-PIPELINING"), std::string::npos) << ehlo;
    // No "250-" prefix here, so CHUNKING matches whether it is a continuation or the final line.
    EXPECT_NE(ehlo.find("CHUNKING"), std::string::npos) << ehlo;
    // One whole transaction with BDAT, then one whose recipient is refused.
    const std::string text = "Subject: chunked\r\n\r\n.no dot doubled\r\n";
    // All three commands and the chunk go in one write, relying on PIPELINING; BDAT carries the
    // exact byte count, 18+2+17 = 37, and applies no dot-stuffing, so ".no" is sent raw.
    ASSERT_TRUE(c.send("MAIL FROM:<sender@example.org>\r\nRCPT TO:<one@example.com>\r\nBDAT " +
                       std::to_string(text.size()) + " LAST\r\n" + text));
    // One reply per pipelined command, in order: MAIL, RCPT, BDAT.
    EXPECT_TRUE(startsWith(c.readLine(), "250"));
    EXPECT_TRUE(startsWith(c.readLine(), "250"));
    EXPECT_TRUE(startsWith(c.readLine(), "250"));
    EXPECT_TRUE(startsWith(c.command("MAIL FROM:<sender@example.org>"), "250"));
    EXPECT_TRUE(startsWith(c.command("RCPT TO:<unknown@example.com>"), "550"));
    EXPECT_TRUE(startsWith(c.command("QUIT"), "221"));
    ASSERT_FALSE(c.failed());

    // Delivery happens after the session ends, so this waits for the queue to drain; the log is
    // shown on a count mismatch.
    const auto mails = pf.deliveredWhenDone();
    ASSERT_EQ(mails.size(), 1u) << readAll(pf.logFile());
    // The delivered copy has LF line ends, hence "\n" rather than CRLF.
    EXPECT_NE(mails[0].find("Subject: chunked\n"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("\n\n.no dot doubled\n"), std::string::npos) << mails[0];
}

namespace {

// The last body line starts with a dot to check stuffing on ARTICLE; the Message-ID is fetched
// directly by the test.
const std::string kArticle =
    "Path: feeder.test.invalid!not-for-mail\r\n"
    "From: poster@example.org\r\n"
    "Newsgroups: test.one\r\n"
    "Subject: fed through rnews\r\n"
    "Message-ID: <rnews-1@test.invalid>\r\n"
    "Date: Mon, 14 Dec 2026 12:00:00 +0000\r\n"
    "\r\n"
    "the body\r\n"
    ".starts with a dot\r\n";

}  // namespace

TEST(Peers, NntpReaderSeesArticleFedByRnews) {
    NntpServer nntp;
    QV_PEER_REQUIRE(nntp.start());
    ASSERT_EQ(nntp.rnews(kArticle), "");

    LineClient c;
    ASSERT_TRUE(c.connect(nntp.port()));
    std::string greeting = c.readLine();
    EXPECT_TRUE(startsWith(greeting, "200")) << greeting;
    std::string mode = c.command("MODE READER");
    EXPECT_TRUE(startsWith(mode, "200")) << mode;
    std::string date = c.command("DATE");
    // "111 " plus a 14-digit yyyymmddhhmmss timestamp gives 18 characters.
    EXPECT_TRUE(startsWith(date, "111 ") && date.size() == 18) << date;
    std::string group = c.command("GROUP test.one");
    // Count 1, low 1, high 1: the single fed article is number 1.
    EXPECT_TRUE(startsWith(group, "211 1 1 1 test.one")) << group;
    ASSERT_TRUE(startsWith(c.command("ARTICLE <rnews-1@test.invalid>"), "220"));
    auto lines = c.readBlock();
    ASSERT_FALSE(c.failed());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "the body");
    EXPECT_EQ(lines.back(), ".starts with a dot");
    EXPECT_TRUE(startsWith(c.command("GROUP test.two"), "211 0 "));
    EXPECT_TRUE(startsWith(c.command("QUIT"), "205"));
}

TEST(Peers, NntpRequiresAuthinfoWhenAskedTo) {
    NntpServer nntp;
    NntpServer::Options o;
    o.requireAuth = true;
    QV_PEER_REQUIRE(nntp.start(o));
    ASSERT_EQ(nntp.rnews(kArticle), "");

    LineClient c;
    ASSERT_TRUE(c.connect(nntp.port()));
    c.readLine();
    c.command("MODE READER");
    std::string refused = c.command("GROUP test.one");
    // With requireAuth, GROUP before authentication is refused with 480; 381 then asks for the
    // password and 481 rejects a wrong one.
    EXPECT_TRUE(startsWith(refused, "480")) << refused;
    EXPECT_TRUE(startsWith(c.command("AUTHINFO USER " + nntp.user()), "381"));
    std::string wrong = c.command("AUTHINFO PASS nope");
    EXPECT_TRUE(startsWith(wrong, "481")) << wrong;

    // A fresh connection starts a clean session after the refused password.
    ASSERT_TRUE(c.connect(nntp.port()));
    c.readLine();
    c.command("MODE READER");
    EXPECT_TRUE(startsWith(c.command("AUTHINFO USER " + nntp.user()), "381"));
    std::string ok = c.command("AUTHINFO PASS " + nntp.password());
    EXPECT_TRUE(startsWith(ok, "281")) << ok;
    std::string group = c.command("GROUP test.one");
    EXPECT_TRUE(startsWith(group, "211 1 ")) << group;
}
