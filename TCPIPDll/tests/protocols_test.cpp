/*
 * Tests the POP3, SMTP and NNTP client sockets against a FakeServer on the loopback address, which
 * plays a script of steps and records the commands the client sends. Each test builds a script,
 * starts the server, runs client calls against its port, and checks three things: the error id
 * from thrownId, the text in the fixture's log, and the commands the server received (from finish
 * or mismatches). The NntpReplies tests call the reply helpers directly, with no server. The log
 * is shared fixture state, so ScriptedFailures closes, removes and reopens it after each case to
 * stop one case's text from matching in the next.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>

#include "TCPIPDll/nntpfetch.h"
#include "TCPIPDll/nntpsocket.h"
#include "TCPIPDll/pop3socket.h"
#include "TCPIPDll/smtpsocket.h"
#include "TCPIPDll/tests/fakeserver.h"
#include "TCPIPDll/tests/nettest.h"

using ProtocolTest = NetTest;

namespace {

// Host for every connection, and also the address the expected log texts name.
const char* const lo = "127.0.0.1";

// Puts the step C("EHLO me") right after first, then n copies of line; repeat(S("220 hi"), 150,
// S("250-more")) yields 152 steps.
std::vector<Step> repeat(Step first, int n, Step line) {
    std::vector<Step> v{std::move(first)};
    v.push_back(C("EHLO me"));
    for (int i = 0; i < n; ++i) v.push_back(line);
    return v;
}

// What real servers will not do on demand, each ending in an error id, a
// logged text and no hang.
struct Case {
    const char* name;
    // The steps FakeServer plays for this case.
    std::vector<Step> script;
    // Client work against the server's port; thrownId turns what it throws into the id compared
    // with the id field.
    std::function<void(int port)> run;
    int id;
    // Each non-empty line of the returned text must appear, in order, at the start of a "# " error
    // line in the log.
    std::function<std::string()> logged;  // "" when nothing particular
    // Commands the server must have received, in order, compared with what finish returns.
    std::vector<std::string> clientSent;
};

// A timeout of 0 is used only by the case whose server closes mid-greeting, where no wait is
// reached.
void pop3Open(int port, int timeout) {
    POP3Socket p;
    p.timeout = timeout;
    p.openPOP3(lo, port);
}

void smtpOpen(int port) {
    SMTPSocket s;
    s.timeout = 5000;
    s.openSMTP(lo, "me", port);
}

// Constructing the socket already connects and reads the greeting, as the cases that throw from it
// show; the object is then dropped.
void nntpOpen(int port) { NNTPSocket n(lo, 5000, port); }

// Empty text: the log loop skips it, so only the id and the sent commands are checked.
std::string none() { return ""; }

}  // namespace

TEST_F(ProtocolTest, ScriptedFailures) {
    const std::vector<Case> cases = {
        {"silence, time-out 1000", {Hold()}, [](int p) { pop3Open(p, 1000); }, sockerr::timeout,
         [] { return formatText(txt::socketTimeout); }, {"QUIT"}},
        {"silence, time-out 333", {Hold()}, [](int p) { pop3Open(p, 333); }, sockerr::timeout,
         [] { return formatText(txt::socketTimeout); }, {"QUIT"}},
        {"close in the middle of the greeting", {Raw("+OK hel"), Close()}, [](int p) { pop3Open(p, 0); },
         sockerr::recvFailed, [] { return formatText(txt::socketPeerClosed, lo); }, {}},
        {"+OKAY", {S("+OKAY hello")}, [](int p) { pop3Open(p, 5000); }, sockerr::pop3Protocol, none, {"QUIT"}},
        {"no status", {S("OK hello")}, [](int p) { pop3Open(p, 5000); }, sockerr::pop3Protocol, none, {"QUIT"}},
        {"-ERR", {S("-ERR go away")}, [](int p) { pop3Open(p, 5000); }, sockerr::pop3Error, none, {"QUIT"}},
        {"SMTP greeting 421", {S("421 busy")}, smtpOpen, sockerr::smtpTemporary,
         [] {
             // Two log lines, each checked in order: the unexpected reply (wanted code 220, actual
             // line), then the greeting failure.
             return formatText(txt::smtpUnexpectedReply, "220", "421 busy") + "\n" +
                    formatText(txt::smtpGreetingFailed, lo);
         },
         {"QUIT"}},
        {"SMTP greeting without a code", {S("hello")}, smtpOpen, sockerr::smtpTemporary,
         [] { return formatText(txt::smtpGreetingFailed, lo); }, {"QUIT"}},
        {"endless 250- continuation", repeat(S("220 hi"), 150, S("250-more")), smtpOpen, sockerr::smtpTemporary,
         [] { return formatText(txt::smtpGreetingFailed, lo); }, {"EHLO me", "QUIT"}},
        {"HELO refused after EHLO", {S("220 hi"), C("EHLO me"), S("500 what"), C("HELO me"), S("550 no")},
         smtpOpen, sockerr::smtpTemporary, [] { return formatText(txt::smtpGreetingFailed, lo); },
         {"EHLO me", "HELO me", "QUIT"}},
        {"EHLO answered 421", {S("220 hi"), C("EHLO me"), S("421 closing")}, smtpOpen, sockerr::smtpTemporary,
         [] {
             // Same pair as the 421 greeting, but naming 250, the code wanted after EHLO.
             return formatText(txt::smtpUnexpectedReply, "250", "421 closing") + "\n" +
                    formatText(txt::smtpGreetingFailed, lo);
         },
         {"EHLO me", "QUIT"}},
        {"NNTP greeting 502", {S("502 no")}, nntpOpen, sockerr::nntpForbidden,
         [] { return formatText(txt::nntpServiceRefused, lo); }, {"QUIT"}},
        {"NNTP greeting 400", {S("400 later")}, nntpOpen, sockerr::nntpBadGreeting,
         [] { return formatText(txt::nntpBadGreeting, 400, lo); }, {}},
        {"NNTP closed before the greeting", {Close()}, nntpOpen, sockerr::recvFailed,
         [] { return formatText(txt::socketPeerClosed, lo); }, {}},
        {"NNTP group name with a line break", {S("200 hi"), C("mode reader"), S("200 ok")},
         [](int p) {
             NNTPSocket n(lo, 5000, p);
             // The embedded line break is refused with sendFailed before sending, so the server
             // sees only "mode reader" and QUIT.
             nntpCommand(n, "GROUP a.b\r\nPOST");
         },
         sockerr::sendFailed, [] { return formatText(txt::socketCommandNotOneLine); }, {"mode reader", "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sent;
        {
            // The server lives in this block, and finish collects the commands it saw before the
            // block ends.
            FakeServer srv(c.script);
            EXPECT_EQ(thrownId([&] { c.run(srv.port()); }), c.id);
            sent = srv.finish();
        }
        EXPECT_EQ(sent, c.clientSent);
        const std::string want = c.logged();
        std::string got = log();
        // Every line of want, in order, each as an error line.
        size_t at = 0;
        std::stringstream ss(want);
        for (std::string line; std::getline(ss, line);) {
            if (line.empty()) continue;
            at = got.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << got;
            // The match must be on a line that begins with "# ": with got = "x\n# failed" and line
            // "failed", find gives 4, rfind('\n', 4) + 1 = 2 and rfind("# ", 4) = 2. A match on
            // the first line has no newline before it, so npos + 1 = 0 and "# " must be at offset
            // 0.
            EXPECT_EQ(got.rfind("# ", at), got.rfind('\n', at) + 1) << line;
        }
        // Starting each case with an empty log keeps an earlier case's text from satisfying a
        // later search.
        closeLog();
        std::filesystem::remove(dir_ / "log");
        ASSERT_EQ(openLog((dir_ / "log").string()), 0);
    }
}

TEST_F(ProtocolTest, MissingServiceEntries) {
    // A lookup that returns -1 makes every service name unknown, so each open without an explicit
    // port fails with its own no-service id.
    setServiceLookup([](const char*) { return -1; });
    EXPECT_EQ(thrownId([] { POP3Socket().openPOP3(lo); }), sockerr::pop3NoService);
    EXPECT_EQ(thrownId([] { SMTPSocket().openSMTP(lo, "me"); }), sockerr::smtpNoService);
    EXPECT_EQ(thrownId([] { NNTPSocket(lo, 1000); }), sockerr::nntpNoService);
    // nullptr puts back the system lookup, and the next check expects the system's services
    // database to list nntp.
    setServiceLookup(nullptr);
    EXPECT_GT(servicePort("nntp"), 0);  // netbase's /etc/services
}

TEST_F(ProtocolTest, POP3Session) {
    // A 3004-character greeting, over-long for the reply text but still accepted by openPOP3.
    std::string longGreeting = "+OK " + std::string(3000, 'g');
    FakeServer srv({S(longGreeting), C("USER bob"), S("+OK"), C("PASS se cret"), Raw("+OK in\r\n"),
                    C("STAT"), Bytewise("+OK 2 320\r\n"), C("RETR 1"), Raw("+OK follows\r\nline\r\n.\r\n"),
                    C("DELE 1"), S("-ERR locked"), C("QUIT")});
    std::string trc = (dir_ / "POP3.trc").string();
    {
        POP3Socket p;
        p.timeout = 5000;
        // The trace is opened before openPOP3, so the greeting and the login commands are written
        // to it.
        ASSERT_TRUE(p.openTrace(trc.c_str()));
        p.openPOP3(lo, srv.port());
        // Only the start of the text after "+OK " is kept, 1019 characters.
        EXPECT_EQ(std::string(p.reply()), std::string(1019, 'g'));  // the start of the over-long line
        // The space inside the password reaches the server intact, as the scripted "PASS se cret"
        // requires.
        p.login("bob", "se cret");
        EXPECT_STREQ(p.reply(), "in");
        int count = 0, size = 0;
        p.stat(count, size);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(size, 320);
        p.retr(1);
        char b[100];
        // After RETR, body lines are read raw with soGets, and the closing "." comes back as an
        // ordinary line.
        EXPECT_TRUE(p.soGets(b, sizeof b));
        EXPECT_STREQ(b, "line");
        EXPECT_TRUE(p.soGets(b, sizeof b));
        EXPECT_STREQ(b, ".");
        // A -ERR reply throws pop3Error, and reply keeps the text after the status word.
        EXPECT_EQ(thrownId([&] { p.dele(1); }), sockerr::pop3Error);
        EXPECT_STREQ(p.reply(), "locked");
    }
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
    struct stat st{};
    ASSERT_EQ(stat(trc.c_str(), &st), 0);
    // The trace file is created readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string t = slurp(trc);
    EXPECT_NE(t.find("USER bob"), std::string::npos);
    // The PASS command is traced with its argument left out, and no part of the password appears
    // anywhere in the trace.
    EXPECT_NE(t.find("=>PASS <=write"), std::string::npos);
    EXPECT_EQ(t.find("cret"), std::string::npos);
}

TEST_F(ProtocolTest, POP3StatusWords) {
    struct Row {
        const char* line;
        int id;
        const char* rest;
    } rows[] = {{"+OK", 0, ""}, {"+OK 2 320", 0, "2 320"}, {"+OK\tx", 0, "x"}, {"-ERR no such", sockerr::pop3Error, "no such"},
                {"*OK", sockerr::pop3Protocol, "no such"},  // no status word: the rest stays as it was
                {"+OKAY", sockerr::pop3Protocol, ""}, {"+", sockerr::pop3Protocol, ""}};
    std::vector<Step> script;
    for (const Row& r : rows) script.push_back(S(r.line));
    FakeServer srv(script);
    POP3Socket p;
    p.timeout = 5000;
    // openPort connects without reading a greeting, so each checkOK reads the next scripted line
    // in order.
    p.openPort(lo, srv.port());
    for (const Row& r : rows) {
        EXPECT_EQ(thrownId([&] { p.checkOK(); }), r.id) << r.line;
        EXPECT_STREQ(p.reply(), r.rest) << r.line;
    }
}

TEST_F(ProtocolTest, SMTPReplies) {
    // The greeting "220-hello" is followed by an empty line and a line without a code before "220
    // there", and openSMTP still gets through it.
    FakeServer srv({S("220-hello"), S(""), S("no code"), S("220 there"), C("EHLO me"), S("250-a"), S("250 b"),
                    C("MAIL FROM:<a@b>"), S("251 moved"), C("RCPT TO:<c@d>"), Raw("550 no\r\n"), C("QUIT")});
    SMTPSocket s;
    s.timeout = 5000;
    s.openSMTP(lo, "me", srv.port());
    // After openSMTP, reply holds the last line of the EHLO reply.
    EXPECT_STREQ(s.reply(), "250 b");
    s.soPrintf("MAIL FROM:<%s>\r\n", "a@b");
    // A 251 when 250 was wanted throws nothing (id 0) but is logged as an unexpected reply.
    EXPECT_EQ(thrownId([&] { s.getReply("250"); }), 0);
    EXPECT_NE(log().find(formatText(txt::smtpUnexpectedReply, "250", "251 moved")), std::string::npos);
    s.soPrintf("RCPT TO:<%s>\r\n", "c@d");
    // A 550 when 250 was wanted throws smtpWrongReply.
    EXPECT_EQ(thrownId([&] { s.getReply("250"); }), sockerr::smtpWrongReply);
    s.closeSMTP();
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
}

// EHLO first; its reply names the extensions, one a line after the first,
// in any letter case. A server that refuses EHLO with a 5xx gets HELO (and
// nothing logged for the refusal), and is taken to have no extension.
TEST_F(ProtocolTest, SMTPExtensionsComeFromTheEhloReply) {
    struct Case {
        const char* what;
        std::vector<Step> afterEhlo;
        bool pipelining, chunking;
    };
    const std::vector<Case> cases = {
        {"both", {S("250-fake.example greets me"), S("250-pipelining"), S("250-SIZE 1000"), S("250 CHUNKING")},
         true, true},
        {"only PIPELINING", {S("250-fake.example"), S("250 PIPELINING")}, true, false},
        {"names in the greeting line only", {S("250 fake.example PIPELINING CHUNKING")}, false, false},
        {"a longer name", {S("250-fake.example"), S("250-PIPELININGX"), S("250 CHUNKINGS")}, false, false},
        {"EHLO refused", {S("502 what"), C("HELO me"), S("250 ok")}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> script = {S("220 hi"), C("EHLO me")};
        script.insert(script.end(), c.afterEhlo.begin(), c.afterEhlo.end());
        script.push_back(C("QUIT"));
        FakeServer srv(script);
        SMTPSocket s;
        s.timeout = 5000;
        s.openSMTP(lo, "me", srv.port());
        EXPECT_EQ(s.pipelining, c.pipelining);
        EXPECT_EQ(s.chunking, c.chunking);
        s.closeSMTP();
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
    }
    // Checked once after all cases: the 502 refusal of EHLO is never logged.
    EXPECT_EQ(log().find("502 what"), std::string::npos) << log();
}

TEST_F(ProtocolTest, NNTPSession) {
    FakeServer srv({S("201 no posting"), C("mode reader"), S("201 still"), C("GROUP a.b"), S("211 3 10 12 a.b"),
                    C("GROUP x.y"), S("411 no such group"), C("AUTHINFO USER u"), S("381 more"),
                    C("AUTHINFO USER u"), S("381 more"), C("AUTHINFO PASS pw"), S("281 ok"), C("SLAVE"),
                    S("202 ok"), C("DATE"), S("111 19970305123000"), C("DATE"), S("500 what"), C("QUIT")});
    std::string trc = (dir_ / "NNTPS1.trc").string();
    {
        NNTPSocket n(lo, 5000, srv.port());
        ASSERT_TRUE(n.isOpen());
        // A 201 greeting still opens the connection but logs that posting is not allowed; "mode
        // reader" is still sent.
        EXPECT_NE(log().find(formatText(txt::nntpPostingNotAllowed, lo)), std::string::npos);
        ASSERT_TRUE(n.openTrace(trc.c_str()));
        int count = 0, first = 0, last = 0;
        n.selectGroup("a.b", count, first, last);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(first, 10);
        EXPECT_EQ(last, 12);
        try {
            n.selectGroup("x.y", count, first, last);
            ADD_FAILURE();
        } catch (const NNTPSocketException& e) {
            EXPECT_EQ(e.errorId(), sockerr::nntpWrongGroup);
            // The message names the method and carries the server's full reply line.
            EXPECT_STREQ(e.what(), "selectGroup(): wrong answer: 411 no such group");
            EXPECT_STREQ(e.className(), "NNTPSocketException");
        }
        EXPECT_NE(log().find("x.y: 411 no such group"), std::string::npos);
        // An empty user returns noUser without sending anything; the script holds no command for
        // it.
        EXPECT_EQ(n.authInfo("", "pw"), NntpAuth::noUser);
        // The user is sent and answered 381, and with no password the call stops there, so the
        // next call sends AUTHINFO USER again.
        EXPECT_EQ(n.authInfo("u", ""), NntpAuth::noPassword);  // AUTHINFO PASS never sent
        EXPECT_EQ(n.authInfo("u", "pw"), NntpAuth::accepted);
        EXPECT_EQ(n.slave(), 0);
        // The server's DATE is UTC, whatever the local zone.
        const char* oldTz = getenv("TZ");
        std::string saved = oldTz ? oldTz : "";
        // A zone fixed five hours off UTC: if the DATE reply were read as local time, t would be
        // off by 18000 seconds.
        setenv("TZ", "XST5", 1);
        tzset();
        std::time_t t = 1;
        EXPECT_EQ(n.getServerDate(t), ServerDate::ok);
        // 19970305123000 read as UTC: 9862 days to 1997, plus 63 days to 5 March, gives 9925 ×
        // 86400 = 857520000; adding 12:30:00 (45000 seconds) gives 857565000.
        EXPECT_EQ(t, 857565000);
        EXPECT_EQ(n.getServerDate(t), ServerDate::refused);
        // A refused DATE resets t to 0 instead of keeping the earlier value.
        EXPECT_EQ(t, 0);
        // The caller's TZ is restored, or removed if it was unset, so later tests see the original
        // zone.
        if (oldTz) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
    std::string tr = slurp(trc);
    EXPECT_NE(tr.find("AUTHINFO USER u"), std::string::npos);
    // The password appears nowhere in the trace.
    EXPECT_EQ(tr.find("pw"), std::string::npos);
}

TEST(NntpReplies, EachCodeHasOneClass) {
    const struct {
        int code;
        NntpReply cls;
        // Only 423 and 420 are marked true here.
        bool noneInRange;
    } rows[] = {
        {211, NntpReply::success, false},    {224, NntpReply::success, false},
        {423, NntpReply::gone, true},        {430, NntpReply::gone, false},
        {480, NntpReply::authWanted, false}, {420, NntpReply::temporary, true},
        {411, NntpReply::temporary, false},  {400, NntpReply::temporary, false},
        {500, NntpReply::refused, false},    {502, NntpReply::refused, false},
        {381, NntpReply::unexpected, false}, {111, NntpReply::unexpected, false},
        {0, NntpReply::unexpected, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(nntpReplyClass(r.code), r.cls) << r.code;
        EXPECT_EQ(nntpNoneInRange(r.code), r.noneInRange) << r.code;
    }
}

TEST(NntpReplies, GroupNumbersIn64Bits) {
    const struct {
        const char* reply;
        int read;
        std::uint64_t count, first, last;
    } rows[] = {
        {"211 3 10 12 a.b", 3, 3, 10, 12},
        {"211\t3\t10  12", 3, 3, 10, 12},
        {"211 5000000000 4294967296 9000000000 big", 3, 5000000000u, 4294967296u, 9000000000u},
        {"211 18446744073709551615 1 2 g", 3, UINT64_MAX, 1, 2},
        {"211 4 18446744073709551616 2 g", 1, 4, 0, 0},  // beyond 64 bits: no wrap
        {"211 4 -1 2", 1, 4, 0, 0},
        {"211 7", 1, 7, 0, 0},
        {"211", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        // The 9s show that numbers not read are set to 0 rather than left as they were.
        std::uint64_t n[3] = {9, 9, 9};
        // The return value counts the numbers read. Reading stops at the first number that does
        // not fit in 64 bits or is negative, and everything after it is 0.
        EXPECT_EQ(parseGroupNumbers(r.reply, n), r.read) << r.reply;
        EXPECT_EQ(n[0], r.count) << r.reply;
        EXPECT_EQ(n[1], r.first) << r.reply;
        EXPECT_EQ(n[2], r.last) << r.reply;
    }
}

// The int interface cannot hold numbers above 2^31: they stop at INT_MAX
// instead of wrapping to small or negative numbers.
TEST_F(ProtocolTest, SelectGroupKeepsLargeNumbersAtTheTop) {
    FakeServer srv({S("200 hi"), C("mode reader"), S("200 ok"), C("GROUP big"),
                    S("211 5000000000 4294967297 2147483647 big"), C("GROUP short"), S("211 5"), C("QUIT")});
    NNTPSocket n(lo, 5000, srv.port());
    int count = 0, first = 0, last = 0;
    n.selectGroup("big", count, first, last);
    // Each value above INT_MAX, including 4294967297 and 5000000000, comes out as INT_MAX;
    // 2147483647 is INT_MAX already.
    EXPECT_EQ(count, INT_MAX);
    EXPECT_EQ(first, INT_MAX);
    EXPECT_EQ(last, INT_MAX);
    n.selectGroup("short", count, first, last);
    EXPECT_EQ(count, 5);
    // Unlike parseGroupNumbers, selectGroup leaves an int untouched when the reply lacks that
    // number.
    EXPECT_EQ(first, INT_MAX);  // not in the reply: left as it was
    n.closeNNTP();
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
}

TEST_F(ProtocolTest, PeerThatStopsReadingWhileWeSend) {
    FakeServer srv({S("220 hi"), C("EHLO me"), S("250 ok"), StopReading()}, 4096);
    SMTPSocket s;
    s.timeout = 1000;
    s.openSMTP(lo, "me", srv.port());
    // 64 << 20 is 67108864 bytes, enough that the write blocks once the server stops reading; the
    // one-second timeout must then end the write.
    std::string text(64 << 20, 'x');
    EXPECT_EQ(thrownId([&] { s.soWriteText(text.c_str()); }), sockerr::timeout);
    EXPECT_NE(log().find(formatText(txt::socketTimeout)), std::string::npos);
}

// A status or reply line has a bound on its length and a deadline: bytes
// that keep coming without a line end hold no reader beyond its time-out,
// and a line over the bound drops the connection, whose rest could not be
// told from the next reply. The lines of one SMTP reply share a deadline.
TEST_F(ProtocolTest, ReplyLinesAreBoundedInLengthAndTime) {
    using Clock = std::chrono::steady_clock;
    // Shared by every case, and bounds how long each case may take.
    constexpr int timeout = 1000;
    const std::string status = "+OK ";
    const auto pop3Status = [](int p) {
        POP3Socket s;
        s.timeout = timeout;
        s.openPort(lo, p);
        s.checkOK();
    };
    const auto smtpReply = [](int p) {
        SMTPSocket s;
        s.timeout = timeout;
        s.openPort(lo, p);
        s.getReply("250");
    };
    const struct {
        const char* what;
        std::vector<Step> script;
        std::function<void(int port)> read;
        int id;
    } cases[] = {
        {"POP3 status line at the bound", {S(status + std::string(replyLineLimit - status.size(), 'x'))},
         pop3Status, 0},
        {"POP3 status line one byte over", {S(status + std::string(replyLineLimit + 1 - status.size(), 'x'))},
         [](int p) {
             POP3Socket s;
             s.timeout = timeout;
             s.openPort(lo, p);
             try {
                 s.checkOK();
             } catch (const SocketException&) {
                 // On an over-long line the socket is already closed by the time the exception
                 // reaches the caller.
                 EXPECT_FALSE(s.isOpen());
                 throw;
             }
         },
         sockerr::replyLineTooLong},
        {"POP3 status line that never ends", {Raw(status), Drip("x")}, pop3Status, sockerr::timeout},
        {"SMTP reply line over the bound", {S("250 " + std::string(5000, 'x'))}, smtpReply, sockerr::replyLineTooLong},
        {"SMTP continuation lines without end", {Drip("250-more\r\n")}, smtpReply, sockerr::timeout},
        {"NNTP greeting that never ends", {Raw("200 "), Drip("x")}, [](int p) { NNTPSocket n(lo, timeout, p); },
         sockerr::timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer srv(c.script);
        const auto start = Clock::now();
        EXPECT_EQ(thrownId([&] { c.read(srv.port()); }), c.id);
        // Allows five seconds of slack above the timeout before a case counts as hung.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(timeout + 5000));
        EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
    }
    // The over-long-line message names the host and the limit, passed as unsigned.
    EXPECT_NE(log().find(formatText(txt::socketReplyLineTooLong, lo, static_cast<unsigned>(replyLineLimit))),
              std::string::npos)
        << log();
    EXPECT_NE(log().find(formatText(txt::socketTimeout)), std::string::npos);
}
