// Our connection classes against the real servers (Dovecot, aiosmtpd, INN) on
// their standard ports inside the test's own network namespace.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TCPIPDll/nntpsocket.h"
#include "TCPIPDll/pop3socket.h"
#include "TCPIPDll/smtpsocket.h"
#include "TCPIPDll/tests/eventually.h"
#include "TCPIPDll/tests/nettest.h"
#include "testpeers/testpeers.h"

using namespace qv::testpeers;

namespace {

const char* const lo = "127.0.0.1";

// rfind with a start position of 0 can only match at the very beginning, so this is a prefix test:
// startsWith("250 ok", "250") is true and startsWith("2250", "250") is false.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Lines of a multi-line reply up to its end line.
std::vector<std::string> readBlock(Socket& s) {
    std::vector<std::string> lines;
    // readDataLine returns false at the reply's end line, so the end line is never kept; a line
    // longer than the 1024-byte buffer arrives in pieces, and each piece becomes its own entry.
    char buf[1024];
    while (s.readDataLine(buf, sizeof buf)) lines.emplace_back(buf);
    return lines;
}

// Sets TZ for a test and puts the old value back.
class ZoneGuard {
public:
    // getenv is read before setenv replaces TZ, so the old value can be put back; tzset makes the
    // C library take up each change to TZ.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // An unset TZ is unset again instead of being set to an empty string, which the C library may
    // read differently from no TZ at all.
    ~ZoneGuard() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
private:
    // Tells a TZ that was absent from one that was set, since old_ alone cannot show the
    // difference.
    bool had_ = false;
    std::string old_;
};

// Lines end in CR LF and the article names only test.one, so after one rnews test.one holds one
// article and test.two holds none.
const std::string kArticle =
    "Path: feeder.test.invalid!not-for-mail\r\n"
    "From: poster@example.org\r\n"
    "Newsgroups: test.one\r\n"
    "Subject: fed through rnews\r\n"
    "Message-ID: <real-1@test.invalid>\r\n"
    "Date: Mon, 14 Dec 2026 12:00:00 +0000\r\n"
    "\r\n"
    "the body\r\n";

}  // namespace

using RealServerTest = NetTest;

TEST_F(RealServerTest, Pop3SessionRetrievesDeletesAndHidesThePassword) {
    Pop3Server pop;
    // The line ".leading dot" travels dot-stuffed, and readBlock must give it back with its single
    // dot.
    pop.addMessage("From: a@example.org\r\nSubject: first\r\n\r\nbody one\r\n.leading dot\r\n");
    pop.addMessage("From: b@example.org\r\nSubject: second\r\n\r\nbody two\r\n");
    QV_PEER_REQUIRE(pop.start());

    const std::string tracePath = (dir_ / "POP3S.trc").string();
    {
        POP3Socket p;
        p.timeout = 10000;
        ASSERT_TRUE(p.openTrace(tracePath.c_str()));
        p.openPOP3(lo);
        EXPECT_TRUE(p.isOpen());
        p.login(pop.user().c_str(), pop.password().c_str());
        int count = -1, size = -1;
        p.stat(count, size);
        EXPECT_EQ(count, 2);
        EXPECT_GT(size, 0);
        // The expected lines carry no line ends, and the body's last line closes the list because
        // readBlock stops at the end line.
        p.retr(1);
        EXPECT_EQ(readBlock(p), (std::vector<std::string>{"From: a@example.org", "Subject: first", "",
                                                          "body one", ".leading dot"}));
        p.dele(1);
        EXPECT_EQ(p.errorCount(), 0);
    }  // QUIT

    // POP3 carries out DELE only when the session ends with QUIT, sent as p goes out of scope; the
    // server may record this a little later, so the count is polled instead of read once.
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] {
        left = pop.messages();
        return left.size() == 1;
    })) << left.size() << " messages left";
    // This must hold before left[0] is read, so it is an ASSERT while the polled check above is
    // only an EXPECT.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Subject: second"), std::string::npos);

    const std::string trace = slurp(tracePath);
    // The trace shows the user name and the PASS command word but must not contain the password
    // itself.
    EXPECT_NE(trace.find("USER " + pop.user()), std::string::npos) << trace;
    EXPECT_NE(trace.find("PASS "), std::string::npos) << trace;
    EXPECT_EQ(trace.find(pop.password()), std::string::npos) << trace;
    EXPECT_NE(trace.find("body one"), std::string::npos);
}

TEST_F(RealServerTest, Pop3WrongPasswordIsAnError) {
    Pop3Server pop;
    pop.addMessage("Subject: kept\r\n\r\nbody\r\n");
    QV_PEER_REQUIRE(pop.start());

    POP3Socket p;
    p.timeout = 10000;
    p.openPOP3(lo);
    // A refused PASS surfaces as a thrown pop3Error, and the server's reason stays available
    // through reply().
    EXPECT_EQ(thrownId([&] { p.login(pop.user().c_str(), "wrong"); }), sockerr::pop3Error);
    EXPECT_FALSE(std::string(p.reply()).empty());  // the server's reason
    p.closePOP3();
    // A failed login must leave the mailbox untouched, so the one message is still there after
    // closePOP3.
    EXPECT_EQ(pop.messages().size(), 1u);
}

TEST_F(RealServerTest, SmtpTransactionArrivesWhole) {
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());

    {
        SMTPSocket s;
        s.timeout = 10000;
        s.openSMTP(lo, "client.test.invalid");
        EXPECT_TRUE(s.isOpen());
        s.soPrintf("MAIL FROM:<%s>\r\n", "sender@example.org");
        s.getReply("250");
        s.soPrintf("RCPT TO:<%s>\r\n", "one@example.org");
        s.getReply("250");
        s.soPuts("DATA");
        s.getReply("354");
        // soWriteText turns each LF into CR LF; the expected data shows that the server stores the
        // header lines with CR LF.
        s.soWriteText("From: sender@example.org\nSubject: hello\n");
        s.soWriteLine("");
        // The server unstuffs what soWriteText stuffed, so ".dot at the start" and "..two dots"
        // arrive as written, each with one leading dot more on the wire.
        s.soWriteText("line one\n.dot at the start\n..two dots\n");
        // The lone dot ends the DATA text, and only then does the server answer 250.
        s.soPuts(".");
        s.getReply("250");
        EXPECT_TRUE(startsWith(s.reply(), "250")) << s.reply();
        EXPECT_EQ(s.errorCount(), 0);
    }  // QUIT

    auto mails = smtp.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "sender@example.org");
    EXPECT_EQ(mails[0].rcptTo, std::vector<std::string>{"one@example.org"});
    EXPECT_EQ(mails[0].data,
              "From: sender@example.org\r\nSubject: hello\r\n\r\n"
              "line one\r\n.dot at the start\r\n..two dots\r\n");
    // No unexpected-reply message for 250 may appear in the fixture's log, even though getReply
    // was called three times with "250".
    EXPECT_EQ(log().find(formatText(txt::smtpUnexpectedReply, "250", "")), std::string::npos) << log();
}

TEST_F(RealServerTest, SmtpRefusedCommandRaisesWrongReply) {
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());

    SMTPSocket s;
    s.timeout = 10000;
    s.openSMTP(lo, "client.test.invalid");
    // DATA before any recipient: aiosmtpd answers 503.
    s.soPuts("DATA");
    // getReply throws smtpWrongReply when the code differs, keeps the server's 503 line in
    // reply(), and logs the code it expected.
    EXPECT_EQ(thrownId([&] { s.getReply("354"); }), sockerr::smtpWrongReply);
    EXPECT_TRUE(startsWith(s.reply(), "503")) << s.reply();
    EXPECT_NE(log().find("354"), std::string::npos) << log();
    s.closeSMTP();
    EXPECT_TRUE(smtp.received().empty());
}

TEST_F(RealServerTest, NntpReaderSession) {
    NntpServer nntp;
    QV_PEER_REQUIRE(nntp.start());
    ASSERT_EQ(nntp.rnews(kArticle), "");

    // Far from UTC, so that a date taken as local time shows.
    ZoneGuard zone("America/New_York");
    // The constructor connects at once, so the greeting exchange is over before the next line
    // checks reply().
    NNTPSocket n(lo, 10000);
    EXPECT_TRUE(n.isOpen());
    EXPECT_TRUE(startsWith(n.reply(), "200")) << "answer to mode reader: " << n.reply();

    // The server's date must fall between the client clock read just before and just after the
    // call, with two seconds of slack; a date read as New York local time instead of UTC would be
    // off by hours and fail this.
    std::time_t server = 0;
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(n.getServerDate(server), ServerDate::ok) << n.reply();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(server, before - 2);
    EXPECT_LE(server, after + 2);

    int count = -1, first = -1, last = -1;
    // After one rnews into test.one, the group reports count 1 and first and last 1.
    n.selectGroup("test.one", count, first, last);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    n.selectGroup("test.two", count, first, last);
    EXPECT_EQ(count, 0);

    // An unknown group throws nntpWrongGroup, and the log line pairs the group name with the
    // server's 411 code.
    EXPECT_EQ(thrownId([&] { n.selectGroup("no.such.group", count, first, last); }),
              sockerr::nntpWrongGroup);
    EXPECT_NE(log().find("no.such.group: 411"), std::string::npos) << log();

    // A reader does not know SLAVE; the answer is read and not examined.
    EXPECT_EQ(n.slave(), 0);
    EXPECT_TRUE(startsWith(n.reply(), "500")) << n.reply();
    // The connection still works after it.
    n.selectGroup("test.one", count, first, last);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(n.errorCount(), 0);
}

TEST_F(RealServerTest, NntpAuthinfoOpensGroups) {
    NntpServer nntp;
    NntpServer::Options o;
    // Groups are readable only after AUTHINFO, so the first connection below sees 480 and then 481
    // for a wrong password.
    o.requireAuth = true;
    QV_PEER_REQUIRE(nntp.start(o));
    ASSERT_EQ(nntp.rnews(kArticle), "");

    int count = -1, first = -1, last = -1;
    {
        NNTPSocket n(lo, 10000);
        // Before authentication the server answers GROUP with 480, and selectGroup reports this as
        // nntpWrongGroup as well.
        EXPECT_EQ(thrownId([&] { n.selectGroup("test.one", count, first, last); }), sockerr::nntpWrongGroup);
        EXPECT_TRUE(startsWith(n.reply(), "480")) << n.reply();
        EXPECT_EQ(n.authInfo(nntp.user().c_str(), "wrong"), NntpAuth::refused);
        EXPECT_TRUE(startsWith(n.reply(), "481")) << n.reply();
    }

    const std::string tracePath = (dir_ / "NNTP.trc").string();
    // A new connection is opened because the first one's state after a refused AUTHINFO is not
    // relied on.
    NNTPSocket n(lo, 10000);
    ASSERT_TRUE(n.openTrace(tracePath.c_str()));
    // An empty password yields noPassword rather than a refusal, and the same connection then logs
    // in with the real password.
    EXPECT_EQ(n.authInfo(nntp.user().c_str(), ""), NntpAuth::noPassword);
    EXPECT_EQ(n.authInfo(nntp.user().c_str(), nntp.password().c_str()), NntpAuth::accepted);
    EXPECT_TRUE(startsWith(n.reply(), "281")) << n.reply();
    n.selectGroup("test.one", count, first, last);
    EXPECT_EQ(count, 1);
    n.closeTrace();
    const std::string trace = slurp(tracePath);
    // As with POP3, the trace keeps the AUTHINFO PASS command word but never the password text.
    EXPECT_NE(trace.find("AUTHINFO PASS "), std::string::npos) << trace;
    EXPECT_EQ(trace.find(nntp.password()), std::string::npos) << trace;
}
