/*
 * Exercises Socket, the base connection class, against FakeServer, a peer in the same process that
 * follows a script of what to send and which command lines to expect, and reports differences
 * through mismatches() or finish(). Each test opens a loopback connection to the script's port and
 * checks line reading: joined across reads, cut at the buffer size, dot-unstuffed only at a true
 * line start, and bounded per reply by the size limit that setReplySizeLimit sets. It also checks
 * writers that stuff dots and refuse unsafe commands, waits ended by timeout, by the peer closing
 * or by the shared stop flag cfg.abbruch, connect failures, and trace files. thrownId from the
 * NetTest fixture yields the error id thrown, or 0 when nothing was thrown, and log() returns the
 * messages the fixture collected.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TCPIPDll/tests/fakeserver.h"
#include "TCPIPDll/tests/nettest.h"

using SocketTest = NetTest;

namespace {
// After the fixture attached the catalogue.
#define closedText formatText(txt::socketPeerClosed, "127.0.0.1")
#define timeoutText formatText(txt::socketTimeout)
}

TEST_F(SocketTest, LinesAreJoinedAcrossReadsAndSplitWithinOne) {
    FakeServer srv({Bytewise("+OK split\r\n"), Raw("one\r\ntwo\nthree\r\n\n"), C("done")});
    Socket s;
    s.timeout = 5000;
    // The greeting may reach the client in several reads and must be joined into one line; the Raw
    // step packs four lines into one read, one ending in a bare LF and one empty.
    s.openPort("127.0.0.1", srv.port());
    char b[100];
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "+OK split");
    for (const char* want : {"one", "two", "three", ""}) {
        EXPECT_TRUE(s.soGets(b, sizeof b));
        EXPECT_STREQ(b, want);
    }
    s.soPuts("done");
    s.soClose();
    EXPECT_TRUE(srv.mismatches().empty());
    // 11 bytes is "+OK split\r\n" and 17 is "one\r\ntwo\nthree\r\n\n"; the 6 written bytes are
    // "done\r\n".
    EXPECT_EQ(s.bytesRead, 11u + 17u);
    EXPECT_EQ(s.bytesWritten, 6u);
}

TEST_F(SocketTest, LongLineComesInPiecesThatSayTheyAreCut) {
    // Pieces of size - 1; the one that begins with "." is no line start.
    FakeServer srv({Raw("abcdefg.\r\n.\r\nexactly\r\n1234567\r\n"), Hold()});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // A buffer of 8 holds 7 characters and the NUL, so "abcdefg.\r\n" comes back as "abcdefg" with
    // false, meaning cut, and then "." with true, meaning that the line ended.
    char b[8];
    EXPECT_FALSE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, ".");  // the end of the cut line, not the line "."
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, ".");
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "exactly");
    EXPECT_TRUE(s.soGets(b, sizeof b));  // seven characters fit a buffer of eight whole
    EXPECT_STREQ(b, "1234567");
}

TEST_F(SocketTest, DataLinesEndAndUnstuffOnlyAtARealLineStart) {
    // Once a piece "." of a long line ended a mail early, which was then
    // deleted on the server.
    FakeServer srv({Raw("0123456.\r\n0123456..x\r\n..dot\r\n.x\r\n.\r\nafter\r\n"), Hold()});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    char b[8];
    bool cut = false;
    // Traced with 8-byte pieces: "0123456.\r\n" gives "0123456+" and then "." as a tail that does
    // not end the reply; "0123456..x" gives "0123456+" and "..x" with both dots kept; "..dot" is
    // unstuffed to ".dot", ".x" to "x", and the lone "." ends the loop.
    std::vector<std::string> got;
    while (s.readDataLine(b, sizeof b, &cut)) got.push_back(std::string(b) + (cut ? "+" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{"0123456+", ".", "0123456+", "..x", ".dot", "x"}));
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "after");
}

TEST_F(SocketTest, WholeDataLinesJoinPiecesKeepWhatFollowsANulAndEndAtTheDot) {
    const std::string longLine(100000, 'x');
    // The CR and the LF of a line end in reads of their own.
    // A NUL before a dot makes neither an end line nor a stuffed dot.
    FakeServer srv({Bytewise("ab\r"), Bytewise("\ncd\r\n"), Raw(std::string("x\0y\r\n\0.\r\n\0.x\r\n", 14)),
                    Raw(longLine + "\r\n..dot\r\n.\r\nafter\r\n"), Hold()});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // readWholeDataLine joins pieces into one string: "ab\r" and "\ncd\r\n" give "ab" and "cd",
    // "x\0y" gives "xy", "\0." and "\0.x" give "." and ".x" with neither ending the reply nor
    // being unstuffed, and the 100000-character line comes back whole.
    std::vector<std::string> got;
    std::string line;
    while (s.readWholeDataLine(line)) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "xy", ".", ".x", longLine, ".dot"}));
    char b[100];
    // The end line must be consumed and nothing after it, so "after" is still there for an
    // ordinary read.
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "after");
}

// Gives s written n times in a row, and an empty string when n is 0 or less.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
std::string twice(const std::string& s) { return s + s; }

// No server can make a reader hold more than the limit of one reply: the
// connection is closed instead. The count starts again with each reply.
TEST_F(SocketTest, ReplyPastTheSizeLimitClosesTheConnection) {
    setReplySizeLimit(1000);
    const std::string half(600, 'x');
    // Counting each line as its length plus 2: a 5000-byte line with no end passes 1000 before any
    // line completes; 602 and 602 make 1204 after the first line; two replies of 602 pass because
    // the count restarts; 998 + 2 is exactly 1000; "..abcdefg" counts as 8 + 2, times 100, which
    // makes 1000; 999 + 2 is 1001, one over.
    const struct {
        const char* what;
        std::string sent;
        int lines;  // read before the end (or the failure)
        int id;
    } cases[] = {
        {"endless line", std::string(5000, 'x'), 0, sockerr::recvFailed},
        {"lines that add up", half + "\r\n" + half + "\r\n.\r\n", 1, sockerr::recvFailed},
        {"two replies under the limit", half + "\r\n.\r\n" + half + "\r\n.\r\n", 2, 0},
        // Counted as LIST counts: the line end as two bytes, the end line
        // and stuffed dots not.
        {"exactly the limit", twice(std::string(998, 'x') + "\r\n.\r\n"), 2, 0},
        {"stuffed dots", twice(repeat("..abcdefg\r\n", 100) + ".\r\n"), 200, 0},
        {"one byte over", std::string(999, 'x') + "\r\n.\r\n", 0, sockerr::recvFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer srv({Raw(c.sent), Hold()});
        Socket s;
        s.timeout = 5000;
        s.openPort("127.0.0.1", srv.port());
        int lines = 0;
        const int id = thrownId([&] {
            std::string line;
            // Two replies are read in turn, since readWholeDataLine returns false at each end
            // line, and this tests that the count restarts.
            for (int reply = 0; reply < 2; ++reply)
                while (s.readWholeDataLine(line)) ++lines;
        });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(id, c.id);
        // Exceeding the limit closes the connection, so it stays open exactly in the cases where
        // nothing was thrown.
        EXPECT_EQ(s.isOpen(), c.id == 0);
    }
    EXPECT_NE(log().find(formatText(txt::socketReplyTooLong, std::string("127.0.0.1"), 1000u)), std::string::npos);
}

// A reader that skips replies over the limit reads them to their end line
// and drops them; the connection stays for the next reply, unless the reply
// has not ended within twice the limit.
TEST_F(SocketTest, ReplyPastTheSizeLimitIsDroppedToItsEndLine) {
    setReplySizeLimit(1000);
    const std::string half(600, 'x');
    // Same limit of 1000: the 1500-byte line is skipped up to a lone "." that arrives byte by
    // byte, past the stuffed ".." and ".x"; in the second case about 1700 bytes pass before the
    // end line, under 2000; 2500 bytes without an end, or 602 + 602 + 1102 = 2306 before it, pass
    // twice the limit and close the connection.
    const struct {
        const char* what;
        std::vector<Step> sent;
        int id;
    } cases[] = {
        {"one long line, the end line in single bytes",
         {Raw(std::string(1500, 'x') + "\r\n..\r\n.x\r\n"), Bytewise(".\r\n"), Raw("next\r\n.\r\n"), Hold()},
         sockerr::replySkipped},
        // Neither a dot after a NUL nor a cut line's piece ends it.
        {"lines that add up",
         {Raw(half + "\r\n" + half + "\r" ), Raw("\n" + std::string("\0.\r\n", 4) + std::string(500, 'y')),
          Raw(".\r\n.\r\nnext\r\n.\r\n"), Hold()},
         sockerr::replySkipped},
        {"never ends", {Raw(std::string(2500, 'x')), Hold()}, sockerr::recvFailed},
        {"ends only past a second limit", {Raw(half + "\r\n" + half + "\r\n" + std::string(1100, 'x') + "\r\n.\r\n"), Hold()},
         sockerr::recvFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer srv(c.sent);
        Socket s;
        s.timeout = 5000;
        s.skipOversizedReplies = true;
        s.openPort("127.0.0.1", srv.port());
        std::string line;
        const int id = thrownId([&] {
            while (s.readWholeDataLine(line)) {
            }
        });
        EXPECT_EQ(id, c.id);
        // Only a skipped reply leaves the connection open, and only then is the following reply
        // checked for being readable intact.
        ASSERT_EQ(s.isOpen(), id == sockerr::replySkipped);
        if (!s.isOpen()) continue;
        std::vector<std::string> next;
        while (s.readWholeDataLine(line)) next.push_back(line);
        EXPECT_EQ(next, std::vector<std::string>{"next"});
    }
    EXPECT_NE(log().find(formatText(txt::socketReplyTooLong, std::string("127.0.0.1"), 1000u)), std::string::npos);
}

TEST(FakeServerTest, EveryWaitEndsWithinItsPatience) {
    using std::chrono::milliseconds;
    {
        // With nobody connecting, the server gives up after its 300 ms patience and reports
        // exactly one mismatch instead of hanging the test.
        FakeServer nobody({S("hello"), C("HI")}, 0, milliseconds(300));
        const auto m = nobody.mismatches();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].find("no client connected"), std::string::npos) << m[0];
    }
    FakeServer silent({S("hello"), C("HI")}, 0, milliseconds(300));
    Socket s;
    s.openPort("127.0.0.1", silent.port());
    // The client is connected but sends nothing, so this wait must also end within the patience.
    const auto m = silent.mismatches();  // the client is still there, silent
    ASSERT_FALSE(m.empty());
    EXPECT_NE(m[0].find("sent nothing"), std::string::npos) << m[0];
}

TEST_F(SocketTest, WritersStuffDotsAndEndLines) {
    FakeServer srv({C("a"), C("..b"), C("c"), C(".."), C("x"), C("y z"), C("w")});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // Leading dots are doubled on the way out: ".b" goes as "..b" and the lone "." from
    // soWriteLine as "..", matching the expected lines.
    s.soWriteText("a\n.b\nc");
    s.soPuts("");  // ends the line c
    s.soWriteLine(".");
    s.soWriteLine("x\ny");
    s.soPrintf("%s %c\r\n", "y", 'z');
    s.soPuts("w");
    s.soClose();
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
}

TEST_F(SocketTest, OverlongCommandIsRefusedNotCut) {
    FakeServer srv({C("next")});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // The 5000-byte USER line is refused as a whole with sendFailed, and none of it is sent: the
    // server's first line is "next".
    std::string big(5000, 'x');
    EXPECT_EQ(thrownId([&] { s.soPrintf("USER %s\r\n", big.c_str()); }), sockerr::sendFailed);
    EXPECT_NE(log().find(formatText(txt::socketCommandTooLong)), std::string::npos);
    s.soPuts("next");
    s.soClose();
    EXPECT_EQ(srv.finish(), std::vector<std::string>{"next"});
}

TEST_F(SocketTest, CommandWithALineBreakIsRefusedNotSent) {
    // The data writers still take many lines; commands take one.
    FakeServer srv({C("next"), C("HEAD 1"), C("BODY 1"), C("a"), C("b"), C("c")});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // Each entry would put a second command on the wire, hidden behind a CR, an LF or a NUL;
    // soCommands accepts several commands only when each ends in CR LF, including the last.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"CR LF in soPuts", [&] { s.soPuts("PASS pw\r\nDELE 1"); }},
        {"bare LF in soPuts", [&] { s.soPuts("PASS pw\nDELE 1"); }},
        {"bare CR in soPuts", [&] { s.soPuts("PASS pw\rDELE 1"); }},
        {"NUL in soPuts", [&] { s.soPuts(std::string_view("PASS pw\0DELE 1", 15)); }},
        {"CR LF in soPrintf", [&] { s.soPrintf("HELO %s\r\n", "evil\r\nMAIL FROM:<a@b>"); }},
        {"NUL in soPrintf", [&] { s.soPrintf("USER %c\r\n", '\0'); }},
        {"two commands in soPrintf", [&] { s.soPrintf("RSET\r\nQUIT\r\n"); }},
        {"bare CR in soCommands", [&] { s.soCommands("HEAD <a\rb>\r\n"); }},
        {"soCommands without a line end", [&] { s.soCommands("HEAD 1"); }},
    };
    for (const auto& [what, send] : refused) {
        EXPECT_EQ(thrownId(send), sockerr::sendFailed) << what;
    }
    EXPECT_NE(log().find(formatText(txt::socketCommandNotOneLine)), std::string::npos);
    // Each refusal counts as one error, nine in all, and none of them closes the connection.
    EXPECT_EQ(s.errorCount(), static_cast<int>(refused.size()));
    s.soPuts("next");
    s.soCommands("HEAD 1\r\nBODY 1\r\n");
    s.soWriteText("a\nb\nc\n");
    s.soClose();
    // The server's first line is "next", which shows that no refused text reached it.
    EXPECT_EQ(srv.finish(), (std::vector<std::string>{"next", "HEAD 1", "BODY 1", "a", "b", "c"}));
}

TEST_F(SocketTest, SilenceEndsInTimeout) {
    // Two time-outs, one not a whole second, are tested; a time-out leaves the connection open and
    // counts one error on each fresh Socket.
    for (int t : {1000, 333}) {
        FakeServer srv({Hold()});
        Socket s;
        s.timeout = t;
        s.openPort("127.0.0.1", srv.port());
        char b[100];
        EXPECT_EQ(thrownId([&] { s.soGets(b, sizeof b); }), sockerr::timeout) << t;
        EXPECT_TRUE(s.isOpen());
        EXPECT_EQ(s.errorCount(), 1);
        EXPECT_NE(log().find(timeoutText), std::string::npos);
    }
}

TEST_F(SocketTest, ClosedConnectionIsAnErrorAtOnce) {
    // Without a time-out a close once meant waiting for ever.
    FakeServer srv({S("first"), Close()});
    Socket s;
    // A timeout of 0 waits without limit, so only the peer's close can end this read.
    s.timeout = 0;
    s.openPort("127.0.0.1", srv.port());
    char b[100];
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_EQ(thrownId([&] { s.soGets(b, sizeof b); }), sockerr::recvFailed);
    EXPECT_FALSE(s.isOpen());
    EXPECT_NE(log().find(closedText), std::string::npos);
    // Once closed, the socket hands back an empty line at once instead of waiting or throwing
    // again.
    EXPECT_TRUE(s.soGets(b, sizeof b));  // closed: an empty line, no wait
    EXPECT_STREQ(b, "");
}

TEST_F(SocketTest, StopFlagEndsReadWait) {
    FakeServer srv({Hold()});
    Socket s;
    // With no time-out, only cfg.abbruch, raised by the other thread after 100 ms, can end the
    // wait.
    s.timeout = 0;
    s.openPort("127.0.0.1", srv.port());
    std::thread stopper([] {
        usleep(100000);
        cfg.abbruch = 1;
    });
    char b[100];
    int id = thrownId([&] { s.soGets(b, sizeof b); });
    stopper.join();
    EXPECT_EQ(id, sockerr::stopped);
}

// Whether the next read can be served without a wait on the network, and
// the hook that runs only before a read that has to wait.
TEST_F(SocketTest, WaitingDataIsToldWithoutAWait) {
    FakeServer srv({Raw("a\r\nb\r\n"), Hold()});
    Socket s;
    s.timeout = 5000;
    int waits = 0;
    // Counts how often a read actually had to wait on the network.
    s.beforeWait = [&] { ++waits; };
    s.openPort("127.0.0.1", srv.port());
    // Polls for up to 500 × 10 ms, which is 5 s, until both lines have arrived.
    for (int i = 0; i < 500 && !s.replyWaiting(); ++i) usleep(10000);
    EXPECT_TRUE(s.replyWaiting());
    char b[100];
    ASSERT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "a");
    EXPECT_TRUE(s.replyWaiting());
    ASSERT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "b");
    // Both lines came in one read, so neither read waited and beforeWait never ran.
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(s.replyWaiting());
    s.timeout = 400;
    EXPECT_EQ(thrownId([&] { s.soGets(b, sizeof b); }), sockerr::timeout);
    // The third read has nothing buffered, so it waits once, runs beforeWait once and times out
    // after 400.
    EXPECT_EQ(waits, 1);
    s.soClose();
    EXPECT_FALSE(s.replyWaiting());
}

// Replies already asked for are still read after a stop when told so.
TEST_F(SocketTest, StopFlagCanBeIgnoredForRepliesDue) {
    FakeServer srv({C("go"), S("late"), Hold()});
    Socket s;
    s.timeout = 5000;
    s.openPort("127.0.0.1", srv.port());
    // The flag is raised before anything is sent; only ignoreStop lets the read of "late" go
    // through.
    cfg.abbruch = 1;
    s.ignoreStop = true;
    s.soPuts("go");
    char b[100];
    EXPECT_TRUE(s.soGets(b, sizeof b));
    EXPECT_STREQ(b, "late");
    s.ignoreStop = false;
    EXPECT_EQ(thrownId([&] { s.soGets(b, sizeof b); }), sockerr::stopped);
    // The stop flag is lowered again so that it does not stay raised after this test.
    cfg.abbruch = 0;
}

TEST_F(SocketTest, PeerThatStopsReadingTimesOutTheSend) {
    FakeServer srv({StopReading()}, 4096);
    Socket s;
    s.timeout = 1000;
    s.openPort("127.0.0.1", srv.port());
    // 64 << 20 bytes is 64 MiB, far more than the socket buffers hold once the peer stops reading,
    // so the send must wait and then time out after a partial write.
    std::string big(64 << 20, 'x');
    EXPECT_EQ(thrownId([&] { s.soWrite(big.data(), static_cast<int>(big.size())); }), sockerr::timeout);
    EXPECT_NE(log().find(timeoutText), std::string::npos);
    EXPECT_GT(s.bytesWritten, 0u);
    EXPECT_LT(s.bytesWritten, big.size());
}

TEST_F(SocketTest, StopFlagEndsSendWait) {
    FakeServer srv({StopReading()}, 4096);
    Socket s;
    s.timeout = 0;
    s.openPort("127.0.0.1", srv.port());
    std::thread stopper([] {
        usleep(200000);
        cfg.abbruch = 1;
    });
    std::string big(64 << 20, 'x');
    // Here the timeout is 0, so the send wait ends only through the stop flag.
    int id = thrownId([&] { s.soWrite(big.data(), static_cast<int>(big.size())); });
    stopper.join();
    EXPECT_EQ(id, sockerr::stopped);
}

namespace {
// A listener whose backlog is full: a further connect is never answered.
struct DeafListener {
    int fd = -1;
    int port = 0;
    // The connects that fill the backlog; they stay open until the destructor so the queue stays
    // full.
    std::vector<int> fillers;
    DeafListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
        usleep(50000);
    }
    ~DeafListener() {
        for (int c : fillers) close(c);
        close(fd);
    }
};
}  // namespace

TEST_F(SocketTest, ConnectWaitsInSlicesWithTimeoutAndStopFlag) {
    DeafListener deaf;
    {
        Socket s;
        s.timeout = 1000;
        // A connect that is never answered ends as connectFailed after the time-out, with the
        // time-out text in the log.
        EXPECT_EQ(thrownId([&] { s.openPort("127.0.0.1", deaf.port); }), sockerr::connectFailed);
        EXPECT_FALSE(s.isOpen());
        EXPECT_NE(log().find(timeoutText), std::string::npos);
    }
    Socket s;
    s.timeout = 0;
    std::thread stopper([] {
        usleep(100000);
        cfg.abbruch = 1;
    });
    // With no time-out, the stop flag alone ends the connect wait, and the socket is left closed.
    int id = thrownId([&] { s.openPort("127.0.0.1", deaf.port); });
    stopper.join();
    EXPECT_EQ(id, sockerr::stopped);
    EXPECT_FALSE(s.isOpen());
}

TEST_F(SocketTest, OpenPortFailures) {
    Socket s;
    s.timeout = 1000;
    EXPECT_EQ(thrownId([&] { s.openPort("no such host name", 110); }), sockerr::invalidHost);
    // A port nobody listens on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    try {
        s.openPort("127.0.0.1", port);
        ADD_FAILURE();
    } catch (const SocketException& e) {
        EXPECT_EQ(e.errorId(), sockerr::connectFailed);
        EXPECT_EQ(std::string(e.what()), "openPort(): error " + std::to_string(ECONNREFUSED) + " from connect()");
        EXPECT_STREQ(e.className(), "SocketException");
    }
    close(fd);
    // Both failures, the unknown host and the refused connect, count as errors on the same Socket.
    EXPECT_EQ(s.errorCount(), 2);
}

TEST_F(SocketTest, GetIP) {
    // A null name gives an empty string, address literals of either family come back unchanged,
    // and a name that does not resolve throws getIPFailed.
    EXPECT_EQ(Socket::getIP(nullptr), "");
    EXPECT_EQ(Socket::getIP("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(Socket::getIP("::1"), "::1");
    EXPECT_EQ(thrownId([] { Socket::getIP("no such host name"); }), sockerr::getIPFailed);
}

TEST_F(SocketTest, TraceFileIsPrivateAndRecordsBothWays) {
    FakeServer srv({S("hello"), C("HI")});
    std::string path = (dir_ / "t.trc").string();
    {
        Socket s;
        s.timeout = 5000;
        ASSERT_TRUE(s.openTrace(path.c_str()));
        s.openPort("127.0.0.1", srv.port());
        char b[100];
        s.soGets(b, sizeof b);
        s.soPuts("HI");
    }
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The trace holds the raw traffic, so it must be readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string t = slurp(path);
    // Each entry is the data sent or received after "=>", followed by a "<=" line that tells the
    // direction.
    EXPECT_NE(t.find("=>hello\r\n<=read\n"), std::string::npos);
    EXPECT_NE(t.find("=>HI\r\n<=write\n"), std::string::npos);
}

TEST_F(SocketTest, ATraceFileNamedBareLandsBesideTheProfile) {
    // cfg.INIpath is pointed into the test directory so that a bare name lands there, and it is
    // put back before the check.
    const std::string savedIni = cfg.INIpath;
    cfg.INIpath = (dir_ / "Quorvane.ini").string();
    {
        Socket s;
        ASSERT_TRUE(s.openTrace("bare.trc"));
    }
    cfg.INIpath = savedIni;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "bare.trc"));
}

TEST(ReplyCodeTest, OnlyExactlyThreeLeadingDigitsAreACode) {
    // The code must be exactly three digits at the start of the line, followed by nothing or a
    // non-digit: "2001 ready", "20 short" and "2x0 bad" give -1.
    const struct { const char* line; int code; } cases[] = {
        {"200 ready", 200}, {"250-first", 250}, {"354", 354}, {"2001 ready", -1},
        {"20 short", -1}, {"", -1}, {"+OK", -1}, {"2x0 bad", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(threeDigitCode(c.line), c.code) << c.line;
}
