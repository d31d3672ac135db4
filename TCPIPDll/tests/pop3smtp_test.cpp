// The POP3 import and the SMTP export against scripted servers: every
// failure of the dialogue and what it leaves in the areas and on the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TCPIPDll/pop3import.h"
#include "TCPIPDll/smtpexport.h"
#include "TCPIPDll/socket.h"
#include "TCPIPDll/tests/fakeserver.h"
#include "TCPIPDll/tests/fakesmtp.h"
#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"
#include "engine/tests/syncrecorder.h"

namespace {

int fakePort = 0;
int fakeService(const char*) { return fakePort; }
int noService(const char*) { return -1; }

std::string mail(int i) {
    const std::string n = std::to_string(i);
    return "From: a" + n + "@example.org\r\nSubject: mail " + n + "\r\nMessage-ID: <m" + n +
           "@example.org>\r\n\r\nbody " + n + "\r\n";
}

using Script = std::vector<Step>;

Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string lines(int n, const std::string& line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\r\n";
    return out;
}

// A mail of `size` bytes as LIST counts them, `dots` of its lines beginning
// with a dot.
std::string mailOfSize(std::size_t size, int dots) {
    std::string m = "From: a@example.org\r\nSubject: at the bound\r\n\r\n" + lines(dots, ".ab");
    return m + std::string(size - m.size() - 2, 'z') + "\r\n";
}

// As it goes over the wire: leading dots doubled.
std::string stuffed(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

const std::vector<std::string> withoutPipelining = {"TOP", "UIDL", "USER", "X-PIPELINING"};
const std::vector<std::string> withPipelining = {"TOP", "pipelining", "UIDL"};
// The greeting and the reply to CAPA.
Script greeting(const std::vector<std::string>& announced = withoutPipelining) {
    Script s{S("+OK ready"), C("CAPA"), S("+OK")};
    for (const std::string& a : announced) s.push_back(S(a));
    s.push_back(S("."));
    return s;
}
// Logged in, STAT, and LIST with the size of each mail (1000 unless given).
// Announcing PIPELINING, the client sends USER, PASS, STAT and LIST at once.
Script loggedIn(int count, std::vector<unsigned long> sizes = {},
                const std::vector<std::string>& announced = withoutPipelining) {
    const bool pipelined = announced == withPipelining;
    const std::string stat = "+OK " + std::to_string(count) + " 1000";
    Script s = pipelined ? greeting(announced) + Script{C("USER u"), C("PASS p"), C("STAT"), C("LIST"), S("+OK"),
                                                        S("+OK"), S(stat)}
                         : greeting() + Script{C("USER u"), S("+OK"), C("PASS p"), S("+OK"), C("STAT"), S(stat)};
    if (count == 0 && !pipelined) return s;
    sizes.resize(static_cast<std::size_t>(count), 1000);
    s = s + (pipelined ? Script{S("+OK")} : Script{C("LIST"), S("+OK")});
    for (int i = 0; i < count; ++i)
        s.push_back(S(std::to_string(i + 1) + " " + std::to_string(sizes[static_cast<std::size_t>(i)])));
    s.push_back(S("."));
    return s;
}
Script retr(int n, const std::string& text) {
    return {C("RETR " + std::to_string(n)), S("+OK"), Raw(text + ".\r\n")};
}
Script dele(int n) { return {C("DELE " + std::to_string(n)), S("+OK")}; }
Script fetched(int n) { return retr(n, mail(n)) + dele(n); }

// With a server that announces PIPELINING the client asks for several
// mails at once. The scripts give each reply only after all of them were
// asked for, so a client that waits for a reply before its next RETR fails.
Script pipelinedIn(int count, std::vector<unsigned long> sizes = {}) {
    return loggedIn(count, std::move(sizes), withPipelining);
}
Script retrs(std::initializer_list<int> ns) {
    Script s;
    for (int n : ns) s.push_back(C("RETR " + std::to_string(n)));
    return s;
}
Script sent(int n) { return {S("+OK"), Raw(mail(n) + ".\r\n")}; }
Script deles(std::initializer_list<int> ns) {
    Script s;
    for (int n : ns) s = s + dele(n);
    return s;
}

bool has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// Debian's standard hosts file: with an IPv6 loopback the resolver gives ::1
// before 127.0.0.1 for a name on both, and the scripted servers listen on
// 127.0.0.1 only.
const std::string debianHosts =
    "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
    "ff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n";

#define NEED_ROOT()                                                                       \
    do {                                                                                  \
        if (::geteuid() != 0) {                                                           \
            if (std::getenv("CI")) FAIL() << "needs root for a private mount namespace"; \
            GTEST_SKIP() << "needs root for a private mount namespace";                   \
        }                                                                                 \
    } while (0)

// Runs f on this thread while it sees `hosts` as /etc/hosts: a private mount
// namespace of this thread alone (the test process has other threads, so no
// fork), left again afterwards. What f returned, or why it could not run.
std::string withHostsFile(const std::string& hosts, const std::function<std::string()>& f) {
    const std::string file = std::filesystem::absolute("hosts").string();
    std::ofstream(file) << hosts;
    const int home = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (home < 0) return std::string("no mount namespace: ") + std::strerror(errno);
    // Joining a namespace again moves to its root, outside a chroot the tests
    // may run in: keep the root and the folder we were in to come back to.
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string out;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        out = std::string("no private /etc/hosts: ") + std::strerror(errno);
    else
        out = f();
    if (::setns(home, CLONE_NEWNS) != 0 || ::fchdir(root) != 0 || ::chroot(".") != 0 || ::fchdir(here) != 0)
        out += std::string(" (not back where it was: ") + std::strerror(errno) + ")";
    ::close(here);
    ::close(root);
    ::close(home);
    return out;
}

struct FailureCase {
    const char* what;
    Script script;
    std::function<void()> setUp;
    int stored;
    std::uint32_t bits;
    std::vector<std::string> logged;  // texts expected in the log
    std::vector<std::string> sent;    // lines the client must have sent
    std::vector<std::string> notSent;
};

class Pop3Import : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        keepPop3Server(1000);
        keepNoFiles();
        keep(cfg.POP3user) = "u";
        keep(cfg.POP3pass) = "p";
        setServiceLookup(fakeService);
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        setPop3Probe(nullptr);
        setReplySizeLimit(0);
        ImportFixture::TearDown();
    }
    // Runs the import against the script; the lines the client sent.
    std::vector<std::string> run(const Script& script, int& stored) {
        if (script.empty()) {  // no connection is made
            fakePort = 1;
            stored = importPop3Mail();
            return {};
        }
        FakeServer server(script);
        fakePort = server.port();
        stored = importPop3Mail();
        std::vector<std::string> lines = server.finish();
        for (const std::string& m : server.mismatches()) ADD_FAILURE() << m;
        return lines;
    }
    // A case of a table: empty areas, no error bits.
    static void freshAreas() {
        std::filesystem::remove_all("areas");
        std::filesystem::create_directories("areas");
        cfg.errorFlags = 0;
    }
    // Runs one case of a table: what is stored, the bits, the log, the lines sent.
    void check(const FailureCase& c);
    std::vector<std::string> subjects(const std::string& area) {
        std::vector<std::string> s;
        for (const StoredMsg& m : readArea(area)) s.emplace_back(m.x.subj);
        return s;
    }
};

void stopAfterFirst(Pop3Point p, int n) {
    if (p == Pop3Point::done && n == 1) cfg.abbruch = 1;
}

std::string withReference(int i) { return "In-Reply-To: <x@example.org>\r\n" + mail(i); }


void Pop3Import::check(const FailureCase& c) {
    SCOPED_TRACE(c.what);
    cfg.errorFlags = 0;
    cfg.abbruch = 0;
    cfg.POP3server = "127.0.0.1";
    cfg.POP3ip = "";
    cfg.keepFiles = 0;
    cfg.POP3pass = "p";
    cfg.emailArea.path = "areas/email";
    setServiceLookup(fakeService);
    setPop3Probe(nullptr);
    setReplySizeLimit(0);
    std::filesystem::remove_all("areas");
    std::filesystem::create_directories("areas");
    if (c.setUp) c.setUp();
    int stored = -1;
    const auto lines = run(c.script, stored);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(cfg.errorFlags.load(), c.bits);
    for (const std::string& t : c.logged) EXPECT_NE(log().find(t), std::string::npos) << t << "\n" << log();
    for (const std::string& l : c.sent) EXPECT_TRUE(has(lines, l)) << l;
    for (const std::string& l : c.notSent) EXPECT_FALSE(has(lines, l)) << l;
    EXPECT_EQ(readArea("areas/email").size(), static_cast<std::size_t>(c.stored));
}

TEST_F(Pop3Import, FailuresOfTheDialogue) {
    const std::string server = "127.0.0.1";
    const std::vector<FailureCase> cases = {
        {"no pop3 service", {}, [] { setServiceLookup(noService); }, 0, errMailSession,
         {resString(txt::pop3NoService)}, {}, {}},
        {"host not resolvable", {}, [] { cfg.POP3server = "no-such-host.invalid"; }, 0, errMailSession,
         {formatText(txt::serverNotFound, std::string("no-such-host.invalid"))}, {}, {}},
        {"greeting refused", {S("-ERR go away")}, {}, 0, errMailSession,
         {formatText(txt::pop3ConnectFailed, server)}, {"QUIT"}, {"USER u"}},
        {"USER refused", greeting() + Script{C("USER u"), S("-ERR who?")}, {}, 0, errMailSession,
         {formatText(txt::pop3LoginFailed, server)}, {"QUIT"}, {"PASS p"}},
        {"PASS refused", greeting() + Script{C("USER u"), S("+OK"), C("PASS p"), S("-ERR wrong")}, {}, 0,
         errMailSession, {formatText(txt::pop3LoginFailed, server)}, {"QUIT"}, {"STAT"}},
        {"STAT failed", Script{S("+OK ready"), C("CAPA"), S("-ERR unknown command"), C("USER u"), S("+OK"),
                                      C("PASS p"), S("+OK"), C("STAT"), S("-ERR no")},
         {}, 0, errMailImport, {resString(txt::pop3Failed)}, {"QUIT"}, {"RETR 1"}},
        {"RETR time-out after three mails", loggedIn(4) + fetched(1) + fetched(2) + fetched(3) +
                                                Script{C("RETR 4"), Hold()},
         {}, 3, errMailImport, {resString(txt::socketTimeout), resString(txt::pop3Failed)},
         {"DELE 1", "DELE 2", "DELE 3", "QUIT"}, {"DELE 4"}},
        {"RETR time-out with keepFiles", loggedIn(4) + retr(1, mail(1)) + retr(2, mail(2)) + retr(3, mail(3)) +
                                             Script{C("RETR 4"), Hold()},
         [] { cfg.keepFiles = 1; }, 3, errMailImport, {resString(txt::pop3Failed)}, {"QUIT"},
         {"DELE 1", "DELE 2", "DELE 3"}},
        {"DELE refused", loggedIn(2) + retr(1, mail(1)) + Script{C("DELE 1"), S("-ERR mailbox locked %s%n")},
         {}, 1, errMailImport, {resString(txt::pop3Failed), "mailbox locked %s%n"}, {"QUIT"}, {"RETR 2"}},
        {"store failure", loggedIn(2) + retr(1, mail(1)),
         [] { writeFile("plain", "x"), cfg.emailArea.path = "plain/email"; }, 0, errMailImport, {}, {"QUIT"},
         {"DELE 1", "RETR 2"}},
        {"stop between mails", loggedIn(3) + fetched(1), [] { setPop3Probe(stopAfterFirst); }, 1, 0, {},
         {"DELE 1", "QUIT"}, {"RETR 2"}},
        {"password with a line break", greeting() + Script{C("USER u"), S("+OK")},
         [] { cfg.POP3pass = "pw\r\nDELE 1\r\nDELE 2"; }, 0, errMailSession,
         {resString(txt::socketCommandNotOneLine)}, {"QUIT"}, {"PASS pw", "DELE 1", "DELE 2"}},
        // The reply link takes the UMSGID from the store: the area is not
        // opened again for it.
        {"reply stored with its link", loggedIn(1) + retr(1, withReference(1)) + dele(1) + Script{C("QUIT")}, {},
         1, 0, {}, {"DELE 1", "QUIT"}, {}},
        // LIST tells the size: that mail stays, the others come.
        {"mail over the size limit", loggedIn(3, {1000, 999999}) + fetched(1) + fetched(3),
         [] { setReplySizeLimit(5000); }, 2, errMailImport,
         {formatText(txt::pop3MailTooLarge, 2, 999999ul, 5000u)}, {"DELE 1", "DELE 3", "QUIT"}, {"RETR 2"}},
        // Its LIST size lied: read to its end and dropped, it stays on the
        // server and the next mail comes.
        {"mail that grows past the size limit while it comes",
         loggedIn(3) + fetched(1) + retr(2, "From: x@example.org\r\n\r\n" + lines(60, std::string(100, 'x'))) +
             fetched(3),
         [] { setReplySizeLimit(5000); }, 2, errMailImport, {formatText(txt::pop3MailGrewTooLarge, 2, 5000u)},
         {"DELE 1", "DELE 3", "QUIT"}, {"DELE 2"}},
        // A server whose mail never ends: memory stays bounded and the
        // session is dropped without QUIT, so the server deletes nothing.
        {"mail that never ends", loggedIn(3) + fetched(1) +
                                     Script{C("RETR 2"), S("+OK"), Raw("From: x@example.org\r\n\r\n" +
                                                                        std::string(20000, 'x')),
                                            Hold()},
         [] { setReplySizeLimit(5000); }, 1, errMailImport,
         {formatText(txt::socketReplyTooLong, std::string("127.0.0.1"), 5000u)}, {"DELE 1"}, {"QUIT", "RETR 3"}},
    };
    for (const FailureCase& c : cases) check(c);
}

// A server that announces PIPELINING: every mail asked for at once, DELEs
// sent without a wait; what is stored and deleted stays as without it, and
// a session that ends before QUIT deletes nothing, its mails come again.
TEST_F(Pop3Import, PipelinedDialogue) {
    const std::string server = "127.0.0.1";
    const std::vector<FailureCase> cases = {
        // STAT and LIST went with the login and are never read.
        {"PASS refused", greeting(withPipelining) + Script{C("USER u"), C("PASS p"), C("STAT"), C("LIST"), S("+OK"),
                                                           S("-ERR wrong")},
         {}, 0, errMailSession, {formatText(txt::pop3LoginFailed, server)}, {"QUIT"}, {"RETR 1"}},
        {"empty mailbox", pipelinedIn(0) + Script{C("QUIT")}, {}, 0, 0, {resString(txt::pop3NoMail)}, {"QUIT"},
         {"RETR 1"}},
        {"every mail", pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + sent(2) + sent(3) + deles({1, 2, 3}) +
                           Script{C("QUIT")},
         {}, 3, 0, {}, {"DELE 1", "DELE 2", "DELE 3", "QUIT"}, {}},
        // The mails after it were asked for too: read and dropped.
        {"RETR refused inside the group",
         pipelinedIn(4) + retrs({1, 2, 3, 4}) + sent(1) + Script{S("-ERR no such message")} + sent(3) + sent(4) +
             dele(1) + Script{C("QUIT")},
         {}, 1, errMailImport, {resString(txt::pop3Failed)}, {"DELE 1", "QUIT"}, {"DELE 2", "DELE 3", "DELE 4"}},
        // Its refusal comes after the mails already asked for: those are
        // stored and deleted, the refused one stays on the server.
        {"DELE refused inside the group",
         pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + sent(2) + sent(3) +
             Script{C("DELE 1"), S("-ERR mailbox locked for a while")} + deles({2, 3}) + Script{C("QUIT")},
         {}, 3, errMailImport, {"mailbox locked for a while"}, {"QUIT"}, {}},
        {"connection closed inside a mail",
         pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + Script{Raw("+OK\r\nFrom: x@example.org\r\n\r\nhalf"), Close()},
         {}, 1, errMailImport, {}, {}, {"QUIT"}},
        {"connection closed before the DELE replies",
         pipelinedIn(2) + retrs({1, 2}) + sent(1) + sent(2) + Script{C("DELE 1"), Close()}, {}, 2, errMailImport,
         {resString(txt::pop3Failed)}, {}, {"QUIT"}},
        // The replies owed can no longer be told apart: no QUIT, so the
        // server deletes nothing and the two come again next run.
        {"time-out inside the group", pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + sent(2) + Script{Hold()}, {}, 2,
         errMailImport, {resString(txt::socketTimeout), formatText(txt::pop3OutOfStep, server)}, {"DELE 1", "DELE 2"},
         {"DELE 3", "QUIT"}},
        // The mails asked for are still read, so that the server sees QUIT.
        {"stop after the first mail",
         pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + sent(2) + sent(3) + dele(1) + Script{C("QUIT")},
         [] { setPop3Probe(stopAfterFirst); }, 1, 0, {}, {"DELE 1", "QUIT"}, {"DELE 2", "DELE 3"}},
        {"mail over the size limit never asked for",
         pipelinedIn(3, {1000, 999999, 1000}) + retrs({1, 3}) + sent(1) + sent(3) + deles({1, 3}) + Script{C("QUIT")},
         [] { setReplySizeLimit(5000); }, 2, errMailImport, {formatText(txt::pop3MailTooLarge, 2, 999999ul, 5000u)},
         {"DELE 1", "DELE 3", "QUIT"}, {"RETR 2"}},
    };
    for (const FailureCase& c : cases) check(c);
}

// LIST's size of every mail as the scripts send it.
std::vector<unsigned long> listed(int count) {
    std::vector<unsigned long> v;
    for (int i = 1; i <= count; ++i) v.push_back(mail(i).size());
    return v;
}

// A server that announces PIPELINING and leaves out the reply to one RETR of
// a group, or answers one with another mail: every reply after it would be
// taken for the one before. Such a session ends without QUIT, so that
// afterwards each mail is stored or still on the server.
TEST_F(Pop3Import, RepliesOutOfStepLoseNoMail) {
    Script leftOut = pipelinedIn(10, listed(10)) + retrs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    for (int i = 1; i <= 10; ++i)
        if (i != 5) leftOut = leftOut + sent(i);
    // The DELE replies come too, as they would.
    const Script another = pipelinedIn(4, listed(4)) + retrs({1, 2, 3, 4}) + sent(1) +
                           Script{S("+OK"), Raw(mailOfSize(4000, 0) + ".\r\n")} + sent(3) + sent(4) +
                           Script{S("+OK"), S("+OK"), S("+OK"), S("+OK")};
    const struct {
        const char* what;
        Script script;
        int mails;
    } cases[] = {
        {"the reply to RETR 5 of 10 left out", leftOut, 10},
        {"RETR 2 answered with another mail", another, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshAreas();
        int stored = 0;
        const auto lines = run(c.script + Script{Hold()}, stored);
        const auto got = subjects("areas/email");
        // The server forgets the mails marked with DELE at QUIT.
        for (int n = 1; n <= c.mails; ++n) {
            const bool deleted = has(lines, "QUIT") && has(lines, "DELE " + std::to_string(n));
            const bool kept = std::find(got.begin(), got.end(), "mail " + std::to_string(n)) != got.end();
            EXPECT_TRUE(kept || !deleted) << "mail " << n << " is lost";
        }
        EXPECT_EQ(cfg.errorFlags.load(), errMailImport);
        EXPECT_NE(log().find(formatText(txt::pop3OutOfStep, std::string("127.0.0.1"))), std::string::npos) << log();
    }
}

// LIST sizes that are off as some servers' are (a line end counted as one
// byte, a header line added as it is sent) pass: the mails are stored and
// deleted as usual. One off by more than a byte a line and 1 KiB is taken
// for another mail's reply.
TEST_F(Pop3Import, ListSizesWithinTheSlackPass) {
    const std::string server = "127.0.0.1";
    const unsigned long size = mail(2).size();
    const unsigned long lines = 5;
    auto sizes = [&](unsigned long second) { return std::vector<unsigned long>{mail(1).size(), second, mail(3).size()}; };
    const Script all = retrs({1, 2, 3}) + sent(1) + sent(2) + sent(3);
    const Script usual = all + deles({1, 2, 3}) + Script{C("QUIT")};
    const std::vector<FailureCase> cases = {
        {"a line end counted as one byte", pipelinedIn(3, sizes(size - lines)) + usual, {}, 3, 0, {}, {"QUIT"}, {}},
        {"up to the slack more", pipelinedIn(3, sizes(size + lines + 1024)) + usual, {}, 3, 0, {}, {"QUIT"}, {}},
        {"beyond the slack", pipelinedIn(3, sizes(size + lines + 1025)) + all + Script{Hold()}, {}, 1, errMailImport,
         {formatText(txt::pop3SizeOutOfStep, 2, size, size + lines + 1025), formatText(txt::pop3OutOfStep, server)},
         {"DELE 1"}, {"DELE 2", "QUIT"}},
    };
    for (const FailureCase& c : cases) check(c);
}

// What comes over the wire is stored as a packet would give it: a mail of
// only a header is stored with an empty text, a line longer than any read
// buffer stays one line, dot-stuffing is undone, a NUL byte is dropped.
TEST_F(Pop3Import, MailsAreStoredWhole) {
    const std::string longLine(200000, 'x');
    const std::string longField = "X-Long: " + std::string(9000, 'y');
    const Script script = loggedIn(3) +
                          retr(1, "From: a@example.org\r\nSubject: header only\r\n") + dele(1) +
                          retr(2, "From: b@example.org\r\nSubject: long\r\n" + longField + "\r\n\r\n" +
                                      longLine + "\r\n..dot\r\nlast  \r\n") +
                          dele(2) +
                          retr(3, "From: c@example.org\r\nSubject: plain\r\n\r\nbody\r\n" +
                                      std::string("x\0y\r\n", 5)) +
                          dele(3) +
                          Script{C("QUIT")};
    int stored = 0;
    run(script, stored);
    EXPECT_EQ(stored, 3);
    const auto msgs = readArea("areas/email");
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(msgs[0].x.subj), "header only");
    EXPECT_EQ(msgs[0].text.find("body"), std::string::npos);
    EXPECT_EQ(msgs[1].text.rfind(longLine + "\r.dot\rlast\r", 0), 0u) << msgs[1].text.substr(0, 40);
    // A NUL is dropped, the rest of its line kept.
    EXPECT_EQ(msgs[2].text.rfind("body\rxy\r", 0), 0u) << msgs[2].text;
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// A mail whose LIST size is within the bound is read whole, whatever its
// stuffed dots and end line add on the wire.
TEST_F(Pop3Import, MailsWithinTheBoundAreReadWhole) {
    const std::size_t limit = 64 * 1024;
    const struct {
        const char* what;
        std::size_t size;
        int dots;
    } cases[] = {
        {"exactly at the bound", limit, 0},
        {"4 KiB under with 10,000 lines that begin with a dot", limit - 4096, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshAreas();
        setReplySizeLimit(limit);
        const std::string text = mailOfSize(c.size, c.dots);
        ASSERT_EQ(text.size(), c.size);
        int stored = 0;
        run(loggedIn(2, {c.size}) + retr(1, stuffed(text)) + dele(1) + fetched(2) + Script{C("QUIT")}, stored);
        EXPECT_EQ(stored, 2);
        EXPECT_EQ(cfg.errorFlags.load(), 0u);
        const auto msgs = readArea("areas/email");
        ASSERT_EQ(msgs.size(), 2u);
        std::size_t dots = 0;
        for (std::size_t at = 0; (at = msgs[0].text.find(".ab\r", at)) != std::string::npos; ++at) ++dots;
        EXPECT_EQ(dots, static_cast<std::size_t>(c.dots));
        const auto filler = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'z'));
        EXPECT_NE(msgs[0].text.find(std::string(filler, 'z') + "\r"), std::string::npos);
    }
}

// The server's name gives ::1 first, where nobody listens: the import goes
// on to 127.0.0.1 and keeps the address that answered.
TEST_F(Pop3Import, EveryAddressOfTheServerIsTried) {
    NEED_ROOT();
    FakeServer server(loggedIn(1) + fetched(1) + Script{C("QUIT")});
    fakePort = server.port();
    cfg.POP3server = "pop.qv.test";
    const std::string got = withHostsFile(debianHosts + "::1\tpop.qv.test\n127.0.0.1\tpop.qv.test\n", [] {
        const std::string first = Socket::getIP("pop.qv.test");
        const int stored = importPop3Mail();
        return first + " " + std::to_string(stored) + " " + cfg.POP3ip;
    });
    EXPECT_EQ(got, "::1 1 127.0.0.1");
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(readArea("areas/email").size(), 1u);
}

// Before QUIT lets the server forget a mail, everything the stored mail
// needs is on disk: the area files, the folder that lists a new area, the
// attachment file, its folder and the folder that one was made in.
TEST_F(Pop3Import, WhatAStoredMailNeedsIsOnDiskBeforeQuit) {
    keep(cfg.attachments) = "files/attach";
    const std::string withFile =
        "From: a@example.org\r\nSubject: file\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/octet-stream; name=\"f.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "aGVsbG8=\r\n";
    forgetSynced();
    int stored = 0;
    const auto lines = run(loggedIn(1) + retr(1, withFile) + dele(1) + Script{C("QUIT")}, stored);
    EXPECT_EQ(stored, 1);
    ASSERT_TRUE(std::filesystem::exists("files/attach/f.bin"));
    for (const char* p : {"areas/email.sqd", "areas/email.sqi", "areas", "files/attach/f.bin", "files/attach", "files"})
        EXPECT_TRUE(wasSynced(p)) << p;
    EXPECT_TRUE(has(lines, "QUIT"));
}

TEST_F(Pop3Import, EmptyMailboxSaysSoAndQuits) {
    int stored = -1;
    const auto lines = run(loggedIn(0) + Script{C("QUIT")}, stored);
    EXPECT_EQ(stored, 0);
    EXPECT_NE(log().find(resString(txt::pop3NoMail)), std::string::npos);
}

// The resident memory of this process now, in KiB.
long residentKb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// STAT's count is the server's word, never an index: one that is negative,
// no number, beyond the bound or beyond what LIST names ends the session
// with its error line before a mail is asked for, so nothing is deleted.
// Each import runs in a child, whose peak memory stays near its start.
TEST_F(Pop3Import, MailCountsThatCannotBeRightFetchNothing) {
    const std::string server = "127.0.0.1";
    auto alone = [](const std::string& stat) {
        return greeting() + Script{C("USER u"), S("+OK"), C("PASS p"), S("+OK"), C("STAT"), S(stat)};
    };
    auto pipelined = [](const std::string& stat) {
        return greeting(withPipelining) +
               Script{C("USER u"), C("PASS p"), C("STAT"), C("LIST"), S("+OK"), S("+OK"), S(stat)};
    };
    const Script listOfThree = {S("+OK"), S("1 1000"), S("2 1000"), S("3 1000"), S(".")};
    const auto unreadable = [&](const char* word) {
        return formatText(txt::pop3CountUnreadable, server, std::string(word), 1000000u);
    };
    const struct {
        const char* what;
        Script script;
        std::string logged;
    } cases[] = {
        {"-5, one command at a time", alone("+OK -5 0"), unreadable("-5")},
        {"-5 with PIPELINING", pipelined("+OK -5 0") + listOfThree, unreadable("-5")},
        {"200000000, one command at a time", alone("+OK 200000000 0"), unreadable("200000000")},
        {"200000000 with PIPELINING", pipelined("+OK 200000000 0") + listOfThree, unreadable("200000000")},
        {"no number", alone("+OK many 0"), unreadable("many")},
        {"more than LIST names", alone("+OK 5 5000") + Script{C("LIST")} + listOfThree,
         formatText(txt::pop3CountNotListed, server, 5, 3)},
        {"more than LIST names, with PIPELINING", pipelined("+OK 5 5000") + listOfThree,
         formatText(txt::pop3CountNotListed, server, 5, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.errorFlags = 0;
        FakeServer server(c.script + Script{C("QUIT")});
        fakePort = server.port();
        std::filesystem::remove("child.log");
        const long startKb = residentKb();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's log lines go to a file the parent reads.
            if (openLog("child.log") != 0) ::_exit(2);
            const int stored = importPop3Mail();
            ::_exit(stored == 0 && cfg.errorFlags.load() == errMailImport ? 0 : 1);
        }
        int status = 0;
        rusage ru{};
        ASSERT_EQ(::wait4(child, &status, 0, &ru), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LT(ru.ru_maxrss, startKb + 256 * 1024) << "KiB at the peak";
        const auto lines = server.finish();
        for (const std::string& l : lines) {
            EXPECT_NE(l.rfind("RETR", 0), 0u) << l;
            EXPECT_NE(l.rfind("DELE", 0), 0u) << l;
        }
        for (const std::string& m : server.mismatches()) ADD_FAILURE() << m;
        std::ifstream in("child.log", std::ios::binary);
        const std::string childLog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(childLog.find(c.logged), std::string::npos) << c.logged << "\n" << childLog;
    }
    EXPECT_TRUE(readArea("areas/email").empty());
}

// A status line that goes on without a line end ends the session within
// the time-out, and one longer than the bound drops it at once. With
// commands in flight neither lets QUIT go, so the server deletes nothing of
// the session and the mail stored comes again; one command at a time a
// time-out still ends with QUIT, which deletes only the mail stored.
TEST_F(Pop3Import, StatusLinesWithoutEndOrOverTheBound) {
    using Clock = std::chrono::steady_clock;
    const std::string server = "127.0.0.1";
    const std::string tooLong = "+OK " + std::string(5000, 'x');
    const struct {
        const char* what;
        Script script;
        bool quit;
        std::vector<std::string> logged;
    } cases[] = {
        {"no line end, with PIPELINING",
         pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + Script{Raw("+OK "), Drip("x")}, false,
         {resString(txt::socketTimeout), formatText(txt::pop3OutOfStep, server)}},
        {"no line end, one command at a time",
         loggedIn(3) + retr(1, mail(1)) + Script{C("DELE 1"), S("+OK"), C("RETR 2"), Raw("+OK "), Drip("x")}, true,
         {resString(txt::socketTimeout)}},
        {"over the bound, with PIPELINING",
         pipelinedIn(3) + retrs({1, 2, 3}) + sent(1) + Script{S(tooLong), Raw(mail(2) + ".\r\n")} + sent(3) +
             Script{Hold()},
         false, {formatText(txt::socketReplyLineTooLong, server, static_cast<unsigned>(replyLineLimit))}},
        {"over the bound, one command at a time",
         loggedIn(3) + retr(1, mail(1)) +
             Script{C("DELE 1"), S("+OK"), C("RETR 2"), S(tooLong), Raw(mail(2) + ".\r\n"), Hold()},
         false, {formatText(txt::socketReplyLineTooLong, server, static_cast<unsigned>(replyLineLimit))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshAreas();
        int stored = 0;
        const auto start = Clock::now();
        const auto lines = run(c.script, stored);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(cfg.timeout + 5000));
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(subjects("areas/email"), std::vector<std::string>{"mail 1"});
        EXPECT_EQ(cfg.errorFlags.load(), errMailImport);
        EXPECT_EQ(has(lines, "QUIT"), c.quit);
        EXPECT_FALSE(has(lines, "DELE 2"));
        for (const std::string& t : c.logged) EXPECT_NE(log().find(t), std::string::npos) << t << "\n" << log();
    }
}

// ---- SMTP ---------------------------------------------------------------------

class SmtpExport : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keepSmtpServer(1000, 0);
        setServiceLookup(fakeService);
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        AreaTest::TearDown();
    }
    static void put(const std::string& to, const std::string& subject, std::uint32_t attr = 0,
                    const std::string& text = "text\r") {
        ASSERT_GT(squishmsg("email", text.c_str(), "Fred Tester", "2:240/5.1", to.c_str(), subject.c_str(),
                            nullptr, nullptr, attr),
                  0);
    }
    // A case of a table: no error bits, the area made anew with three mails,
    // the second to be deleted once sent.
    static void freshThreeMails() {
        cfg.errorFlags = 0;
        for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
        put("a@example.com", "one");
        put("b@example.com", "two", MSGKILL);
        put("c@example.com", "three");
    }
    std::vector<std::string> run(const Script& script, int& sent) {
        scanMailAreas();
        FakeServer server(script);
        fakePort = server.port();
        sent = exportSmtpMail();
        return server.finish();
    }
    static std::vector<std::uint32_t> marks() {
        std::vector<std::uint32_t> v;
        for (const StoredMsg& m : readArea("email")) v.push_back(m.x.attr & MSGSCANNED);
        return v;
    }
};

// The replies go out ahead; the client's lines are checked afterwards.
Script smtpOpen() { return {S("220 fake ESMTP"), S("250 hello")}; }
Script accepted() { return {S("250 sender ok"), S("250 rcpt ok"), S("354 go"), S("250 queued")}; }

// The second of three mails (with the kill flag) meets a refusal. One for
// good (5xx for its recipient or its text) is logged and passed over: the
// mail is marked, never deleted, and the mails behind it go. A temporary
// one, or a refusal of our own sender address, ends the export.
TEST_F(SmtpExport, RefusalsForGoodAreLoggedAndTheMailsBehindThemGo) {
    struct Case {
        const char* what;
        Script second;  // the replies to the second mail's transaction
        int sent;
        std::vector<std::uint32_t> marks;
        std::vector<std::string> logged;
        std::vector<std::string> notSent;
    };
    const std::string refused = formatText(txt::mailRefusedForGood, 2u, std::string("b@example.com"),
                                           std::string("550 no such user"));
    const std::vector<Case> cases = {
        {"550 at RCPT", {S("250 sender ok"), S("550 no such user"), S("250 reset")}, 2,
         {MSGSCANNED, MSGSCANNED, MSGSCANNED}, {refused}, {}},
        {"554 after the text",
         {S("250 sender ok"), S("250 rcpt ok"), S("354 go"), S("554 no such user"), S("250 reset")}, 2,
         {MSGSCANNED, MSGSCANNED, MSGSCANNED},
         {formatText(txt::mailRefusedForGood, 2u, std::string("b@example.com"), std::string("554 no such user"))},
         {}},
        {"450 at RCPT", {S("250 sender ok"), S("450 try later")}, 1, {MSGSCANNED, 0, 0}, {},
         {"RCPT TO:<c@example.com>"}},
        {"550 at MAIL", {S("550 sender refused")}, 1, {MSGSCANNED, 0, 0}, {}, {"RCPT TO:<c@example.com>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshThreeMails();
        int sent = -1;
        const auto lines = run(smtpOpen() + accepted() + c.second + accepted() + Script{Hold()}, sent);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
        EXPECT_EQ(marks(), c.marks);
        for (const std::string& l : c.logged) EXPECT_NE(log().find(l), std::string::npos) << l << "\n" << log();
        for (const std::string& l : c.notSent) EXPECT_FALSE(has(lines, l)) << l;
        EXPECT_EQ(has(lines, "RSET"), c.sent == 2);
        EXPECT_EQ(lines.back(), "QUIT");
        cfg.cleanImpExp();
    }
}

// A server that announces extensions: the greeting, then its EHLO reply.
Script smtpOpenWith(const std::vector<std::string>& extensions) {
    Script s{S("220 fake ESMTP"), S("250-hello")};
    for (std::size_t i = 0; i < extensions.size(); ++i)
        s.push_back(S((i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i]));
    return s;
}
const std::vector<std::string> pipelining = {"PIPELINING"};
const std::vector<std::string> chunking = {"PIPELINING", "8BITMIME", "CHUNKING"};
Script chunkAccepted() { return {S("250 sender ok"), S("250 rcpt ok"), S("250 queued")}; }
// With CHUNKING the last transaction of an area goes with DATA.
Script lastWithData() {
    return {Until("DATA"), S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Until("."), S("250 queued")};
}

// With PIPELINING, MAIL, RCPT and DATA go as one group, the next group
// before the final reply to the text before; with CHUNKING too, whole
// transactions go without waiting, each text after BDAT with its exact
// size, nothing doubled, and the last with DATA, whose 354 shows the
// replies before it in step. The server answers only once a group is complete.
TEST_F(SmtpExport, PipelinedDialogue) {
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "CHUNKING" : "PIPELINING");
        for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
        put("a@example.com", "one", 0, ".hidden\rtext\r");
        put("b@example.com", "two", MSGKILL);
        int sent = -1;
        const Script replies =
            chunks ? Script{Until("text")} + chunkAccepted() + lastWithData()
                   : Script{Until("DATA"), S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Until("DATA"),
                            S("250 queued"), S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Until("."),
                            S("250 queued")};
        const auto lines = run(smtpOpenWith(chunks ? chunking : pipelining) + replies + Script{Hold()}, sent);
        EXPECT_EQ(sent, 2);
        EXPECT_EQ(cfg.errorFlags.load(), 0u);
        EXPECT_EQ(marks(), std::vector<std::uint32_t>{MSGSCANNED});  // the second was deleted
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines.back(), "QUIT");
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("MAIL FROM:", 0) == 0) starts.push_back(i);
        ASSERT_EQ(starts.size(), 2u);
        starts.push_back(lines.size() - 1);
        for (int m = 0; m < 2; ++m) {
            const std::size_t at = starts[static_cast<std::size_t>(m)];
            EXPECT_EQ(lines[at], "MAIL FROM:<" + cfg.iAddress + ">");
            EXPECT_EQ(lines[at + 1], std::string("RCPT TO:<") + (m == 0 ? "a" : "b") + "@example.com>");
            std::size_t bytes = 0;
            for (std::size_t i = at + 3; i < starts[static_cast<std::size_t>(m) + 1]; ++i) bytes += lines[i].size() + 2;
            if (chunks && m == 0) {
                EXPECT_EQ(lines[at + 2], "BDAT " + std::to_string(bytes) + " LAST");
            } else {
                EXPECT_EQ(lines[at + 2], "DATA");
                EXPECT_EQ(lines[starts[static_cast<std::size_t>(m) + 1] - 1], ".");
            }
        }
        EXPECT_EQ(has(lines, ".hidden"), chunks);
        EXPECT_EQ(has(lines, "..hidden"), !chunks);
        cfg.cleanImpExp();
    }
}

// More mails than fit in flight: each is sent and counted once.
TEST_F(SmtpExport, MoreMailsThanTheWindow) {
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "CHUNKING" : "PIPELINING");
        for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
        constexpr int kMails = 150;
        for (int i = 0; i < kMails; ++i)
            put("u" + std::to_string(i) + "@example.com", "mail " + std::to_string(i), i % 2 ? MSGKILL : 0);
        scanMailAreas();
        FakeSmtp server(chunks ? chunking : pipelining, {});
        fakePort = server.port();
        EXPECT_EQ(exportSmtpMail(), kMails);
        const auto mails = server.finish();
        EXPECT_EQ(cfg.errorFlags.load(), 0u);
        EXPECT_EQ(marks(), std::vector<std::uint32_t>(kMails / 2, MSGSCANNED));
        ASSERT_EQ(mails.size(), static_cast<std::size_t>(kMails));
        for (std::size_t i = 0; i < mails.size(); ++i)
            EXPECT_EQ(mails[i].recipient, "u" + std::to_string(i) + "@example.com");
        cfg.cleanImpExp();
    }
}

// A list that names each mail twice (scanned twice) sends none of them a
// second time while its first send is still in flight.
TEST_F(SmtpExport, AMailInFlightIsNotSentAgain) {
    put("a@example.com", "one");
    put("b@example.com", "two");
    put("c@example.com", "three");
    scanMailAreas();
    int sent = -1;
    const auto lines = run(smtpOpenWith(chunking) + Script{Until("text"), Until("text")} + chunkAccepted() +
                               chunkAccepted() + lastWithData() + Script{Hold()},
                           sent);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("RCPT", 0) == 0; }),
              3);
    EXPECT_EQ(marks(), (std::vector<std::uint32_t>{MSGSCANNED, MSGSCANNED, MSGSCANNED}));
}

// The second of three mails (with the kill flag) meets a refusal inside a
// pipelined group, or the connection ends in the middle of one. A refusal
// for good is logged and the mails behind it go; a temporary one, a refused
// sender or a broken connection ends the export (with CHUNKING the last
// mail, put before the failure came, still goes, with DATA). Only mails
// whose final reply came in step are marked: a connection that ends in the
// middle of a group settles none of the replies read in it.
TEST_F(SmtpExport, PipelinedRefusalsAndBreaks) {
    struct Case {
        const char* what;
        Script script;
        int sent;
        std::vector<std::uint32_t> marks;
        std::string refusedWith;  // the reply logged for the second mail
        bool rset;
    };
    const std::vector<std::uint32_t> all = {MSGSCANNED, MSGSCANNED, MSGSCANNED}, first = {MSGSCANNED, 0, 0},
                                     none = {0, 0, 0};
    const Script p = smtpOpenWith(pipelining) + accepted(), c = smtpOpenWith(chunking) + chunkAccepted();
    const std::vector<Case> cases = {
        {"group: 550 at RCPT",
         p + Script{S("250 sender ok"), S("550 no such user"), S("503 no valid recipients"), S("250 reset")} +
             accepted(),
         2, all, "550 no such user", true},
        {"group: 554 at DATA", p + Script{S("250 sender ok"), S("250 rcpt ok"), S("554 no thanks"), S("250 reset")} +
                                   accepted(),
         2, all, "554 no thanks", true},
        {"group: 554 after the text",
         p + Script{S("250 sender ok"), S("250 rcpt ok"), S("354 go"), S("554 no such user")} + accepted(), 2, all,
         "554 no such user", false},
        {"group: 450 at RCPT", p + Script{S("250 sender ok"), S("450 try later"), S("503 no valid recipients")}, 1,
         first, "", false},
        {"group: 550 at MAIL", p + Script{S("550 sender refused"), S("503 no"), S("503 no")}, 1, first, "", false},
        // The first mail's final reply waits for the second's commands, so
        // it is read inside the group, which the close leaves unsettled.
        {"group: closed in the middle",
         smtpOpenWith(pipelining) + Script{S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Until("."),
                                           Until("MAIL"), S("250 queued"), S("250 sender ok"), Until("DATA"), Close()},
         0, none, "", false},
        {"group: closed before the second's final reply",
         p + Script{S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Until("DATA"), Until("DATA"), Until("DATA"),
                    Close()},
         1, first, "", false},
        {"chunks: 550 at RCPT",
         c + Script{S("250 sender ok"), S("550 no such user"), S("554 no valid recipients")} + accepted(), 2, all,
         "550 no such user", false},
        {"chunks: 554 for the text", c + Script{S("250 sender ok"), S("250 rcpt ok"), S("554 no thanks")} + accepted(),
         2, all, "554 no thanks", false},
        {"chunks: 450 at RCPT",
         c + Script{S("250 sender ok"), S("450 try later"), S("554 no valid recipients")} + accepted(), 2,
         {MSGSCANNED, 0, MSGSCANNED}, "", false},
        {"chunks: closed in the middle", c + Script{Until("text"), Until("text"), S("250 sender ok"), Close()}, 0, none,
         "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        freshThreeMails();
        int sent = -1;
        const auto lines = run(k.script + Script{Hold()}, sent);
        EXPECT_EQ(sent, k.sent);
        EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
        EXPECT_EQ(marks(), k.marks);
        if (!k.refusedWith.empty()) {
            EXPECT_NE(log().find(formatText(txt::mailRefusedForGood, 2u, std::string("b@example.com"), k.refusedWith)),
                      std::string::npos)
                << log();
        }
        EXPECT_EQ(has(lines, "RSET"), k.rset);
        if (k.sent == 2) {
            EXPECT_EQ(lines.back(), "QUIT");
        }
        cfg.cleanImpExp();
    }
}

// A server that leaves out the final reply of the second of three mails:
// every reply after it would be taken for the one before. What was read
// settles only once a reply shows the dialogue in step (DATA's 354), so no
// mail the server did not take is marked. With PIPELINING the first mail's
// 354 came before, and the second's DATA shows it in step, so it is marked;
// with CHUNKING the first two go with BDAT and the third's 354 comes where
// a 250 was due, so none is (the first goes again next run).
TEST_F(SmtpExport, AReplyLeftOutInAGroupMarksOnlyWhatTheServerTook) {
    const struct {
        const char* what;
        Script script;
        std::vector<std::uint32_t> marks;
        int sent;
    } cases[] = {
        {"PIPELINING",
         smtpOpenWith(pipelining) + Script{Until("DATA"), S("250 sender ok"), S("250 rcpt ok"), S("354 go"),
                                           Until("DATA"), S("250 queued"), S("250 sender ok"), S("250 rcpt ok"),
                                           S("354 go"), Until("DATA"), S("250 sender ok"), S("250 rcpt ok"),
                                           S("354 go")},
         {MSGSCANNED, 0, 0}, 1},
        {"CHUNKING",
         smtpOpenWith(chunking) + Script{Until("text"), Until("text")} + chunkAccepted() +
             Script{S("250 sender ok"), S("250 rcpt ok"), Until("DATA"), S("250 sender ok"), S("250 rcpt ok"),
                    S("354 go")},
         {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.errorFlags = 0;
        for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
        put("a@example.com", "one");
        put("b@example.com", "two");
        put("c@example.com", "three");
        int sent = -1;
        run(c.script + Script{Hold()}, sent);
        EXPECT_EQ(marks(), c.marks);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
        EXPECT_NE(log().find(formatText(txt::smtpOutOfStep, std::string("127.0.0.1"))), std::string::npos) << log();
        cfg.cleanImpExp();
    }
}

// A server that leaves a final reply out, sends one twice or closes in the
// middle of a group shifts the replies against the commands, and with
// CHUNKING every reply is a 250. In every mode a mail is marked only when
// the server took it (its own final 2xx); the mails it may have taken that
// go again are counted in the log; and a later run to a sound server sends
// the rest, so none is lost.
TEST_F(SmtpExport, AServerThatShiftsItsRepliesGetsNoMailMarkedThatItDidNotTake) {
    using F = FakeSmtp::Faults;
    const struct {
        const char* what;
        F faults;
    } attacks[] = {
        {"mail 2's final reply left out, closed after mail 5's", F{.leaveOut = 2, .closeAfter = 5}},
        {"mail 2's final reply left out, closed after mail 3's MAIL", F{.leaveOut = 2, .closeAtMail = 3}},
        {"mail 2's final reply twice, a 451 to mail 5's text", F{.twice = 2, .temporary = 5}},
        {"closed in the middle of a group, after mail 4's text", F{.leaveOut = 4, .closeAfter = 4}},
    };
    const struct {
        const char* what;
        std::vector<std::string> extensions;
    } modes[] = {{"no extension", {}}, {"PIPELINING", pipelining}, {"CHUNKING", chunking}};
    constexpr int kMails = 6;
    const std::string to[kMails] = {"u1@example.com", "u2@example.com", "u3@example.com",
                                    "u4@example.com", "u5@example.com", "u6@example.com"};
    auto marked = [] {
        std::vector<bool> m;
        for (const StoredMsg& msg : readArea("email")) m.push_back(msg.x.attr & MSGSCANNED);
        return m;
    };
    for (const auto& mode : modes) {
        for (const auto& attack : attacks) {
            SCOPED_TRACE(std::string(mode.what) + ": " + attack.what);
            cfg.errorFlags = 0;
            for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
            for (int i = 0; i < kMails; ++i) put(to[i], "mail " + std::to_string(i + 1));
            scanMailAreas();
            const std::size_t logged = log().size();
            std::vector<FakeSmtp::Mail> got;
            {
                FakeSmtp server(mode.extensions, attack.faults);
                fakePort = server.port();
                exportSmtpMail();
                got = server.finish();
            }
            EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
            const std::vector<bool> first = marked();
            ASSERT_EQ(first.size(), static_cast<std::size_t>(kMails));
            std::set<std::string> took;
            long again = 0;
            for (const FakeSmtp::Mail& m : got) {
                if (m.recipient.empty()) continue;  // closed at its MAIL
                const auto i = static_cast<std::size_t>(std::find(to, to + kMails, m.recipient) - to);
                ASSERT_LT(i, static_cast<std::size_t>(kMails)) << m.recipient;
                if (m.took) took.insert(m.recipient);
                if (first[i]) {
                    // Every mail marked had its own final 2xx.
                    EXPECT_TRUE(m.took) << m.recipient;
                } else if (m.took || (m.gotText && !m.answered)) {
                    // It goes again, and the server may have it.
                    ++again;
                }
            }
            const long unmarked = std::count(first.begin(), first.end(), false);
            if (again > 0) {
                // The log says how many go again that the server may have.
                bool said = false;
                for (long n = again; n <= unmarked; ++n)
                    said |= log().find(formatText(txt::smtpSentAgain, static_cast<int>(n), std::string("127.0.0.1")),
                                       logged) != std::string::npos;
                EXPECT_TRUE(said) << again << " to " << unmarked << "\n" << log();
            }
            cfg.cleanImpExp();

            // The next run, to a sound server, sends the rest.
            cfg.errorFlags = 0;
            scanMailAreas();
            FakeSmtp sound(mode.extensions, {});
            fakePort = sound.port();
            EXPECT_EQ(exportSmtpMail(), unmarked);
            for (const FakeSmtp::Mail& m : sound.finish())
                if (m.took) took.insert(m.recipient);
            EXPECT_EQ(cfg.errorFlags.load(), 0u);
            EXPECT_EQ(marked(), std::vector<bool>(kMails, true));
            EXPECT_EQ(took.size(), static_cast<std::size_t>(kMails));
            cfg.cleanImpExp();
        }
    }
}

// A temporary refusal inside a group ends the export, but a server that
// kept in step keeps what it took: with PIPELINING the mail before the
// refused one settles once every reply owed came, with CHUNKING the mail
// put last still goes with DATA and its 354 settles those before it (the
// fifth is put too when the refusal is read only after that).
TEST_F(SmtpExport, ATemporaryRefusalInAGroupKeepsTheMailsBeforeItMarked) {
    const struct {
        const char* what;
        std::vector<std::string> extensions;
        std::vector<std::uint32_t> marks;
    } modes[] = {
        {"no extension", {}, {MSGSCANNED, MSGSCANNED, 0, 0}},
        {"PIPELINING", pipelining, {MSGSCANNED, MSGSCANNED, 0, 0}},
        {"CHUNKING", chunking, {MSGSCANNED, MSGSCANNED, 0, MSGSCANNED}},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        cfg.errorFlags = 0;
        for (const char* ext : {".sqd", ".sqi"}) std::filesystem::remove(std::string("email") + ext);
        for (int i = 1; i <= 5; ++i) put("u" + std::to_string(i) + "@example.com", "mail " + std::to_string(i));
        scanMailAreas();
        FakeSmtp server(mode.extensions, {.rcptTemporary = 3});
        fakePort = server.port();
        exportSmtpMail();
        server.finish();
        EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
        std::vector<std::uint32_t> first4 = marks();
        first4.resize(4);
        EXPECT_EQ(first4, mode.marks);
        cfg.cleanImpExp();
    }
}

TEST(SmtpVerdicts, EachReplyIsJudgedByTheStepItAnswers) {
    using enum SmtpStep;
    using V = SmtpVerdict;
    const struct {
        SmtpStep step;
        int code;
        SmtpVerdict verdict;
    } cases[] = {
        {mail, 250, V::taken},      {mail, 354, V::outOfStep},  {mail, 421, V::failed},      {mail, 530, V::failed},
        {rcpt, 251, V::taken},      {rcpt, 354, V::outOfStep},  {rcpt, 450, V::failed},      {rcpt, 550, V::refused},
        {data, 354, V::taken},      {data, 250, V::outOfStep},  {data, 451, V::failed},      {data, 554, V::refused},
        {text, 250, V::taken},      {text, 354, V::outOfStep},  {text, 452, V::failed},      {text, 554, V::refused},
        {reset, 250, V::taken},     {reset, 500, V::failed},    {mail, -1, V::outOfStep},    {rcpt, 199, V::outOfStep},
        {text, 600, V::outOfStep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(smtpVerdict(c.step, c.code), c.verdict) << static_cast<int>(c.step) << " " << c.code;
}

TEST(Pop3Verdicts, EachStatusLineIsJudgedByTheCommandItAnswers) {
    using enum Pop3Command;
    using S = Pop3Status;
    using V = Pop3Verdict;
    const struct {
        Pop3Command command;
        Pop3Status status;
        bool crowded;
        Pop3Verdict verdict;
    } cases[] = {
        {user, S::ok, false, V::taken},       {pass, S::err, false, V::refused},   {stat, S::err, true, V::refused},
        {list, S::ok, true, V::taken},        {list, S::err, true, V::withoutSizes}, {retr, S::err, true, V::refused},
        {dele, S::err, false, V::refused},    {retr, S::other, false, V::broken},  {list, S::other, false, V::broken},
        {retr, S::other, true, V::outOfStep}, {dele, S::other, true, V::outOfStep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pop3Verdict(c.command, c.status, c.crowded), c.verdict)
            << static_cast<int>(c.command) << " " << static_cast<int>(c.status) << " " << c.crowded;
}

TEST_F(SmtpExport, ReplyOfAnotherCodeWithTheRightDigitIsLoggedAndAccepted) {
    put("a@example.com", "one");
    int sent = -1;
    run(smtpOpen() + Script{S("250 sender ok"), S("251 will forward"), S("354 go"), S("250 queued"), Hold()}, sent);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_NE(log().find(formatText(txt::smtpUnexpectedReply, std::string("250"), std::string("251 will forward"))),
              std::string::npos)
        << log();
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{MSGSCANNED});
}

// A reply whose lines keep coming without its last one ends the export
// within the time-out, not when the server stops: the mail stays unmarked.
TEST_F(SmtpExport, AReplyThatNeverEndsEndsTheExportWithinTheTimeOut) {
    put("a@example.com", "one");
    int sent = -1;
    const auto start = std::chrono::steady_clock::now();
    run(smtpOpen() + Script{S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Drip("250-still queueing\r\n")},
        sent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(cfg.timeout + 5000));
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{0});
    EXPECT_NE(log().find(resString(txt::socketTimeout)), std::string::npos) << log();
}

TEST_F(SmtpExport, RefusedGreetingMarksNothing) {
    put("a@example.com", "one");
    put("b@example.com", "two");
    int sent = -1;
    const auto lines = run(Script{S("421 busy %s"), Hold()}, sent);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(cfg.errorFlags.load(), errMailSession);
    EXPECT_EQ(marks(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_FALSE(has(lines, "HELO example.org"));
    EXPECT_NE(log().find(formatText(txt::smtpGreetingFailed, std::string("127.0.0.1"))), std::string::npos);
    EXPECT_NE(log().find("421 busy %s"), std::string::npos) << log();
}

TEST_F(SmtpExport, ConnectionClosedDuringDataLeavesTheMailUnmarked) {
    put("a@example.com", "one");
    int sent = -1;
    run(smtpOpen() + Script{S("250 sender ok"), S("250 rcpt ok"), S("354 go"), Close()}, sent);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(cfg.errorFlags.load(), errMailExport);
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{0});
}

// Without an SMTP server the mail goes to the POP3 host, and the HELO name
// is the domain setting when there is one.
TEST_F(SmtpExport, WithoutSmtpServerTheMailGoesToThePop3Host) {
    cfg.SMTPserver = "";
    cfg.POP3server = "localhost";
    cfg.domain = "home.example.net";
    put("a@example.com", "one", MSGKILL);
    put("b@example.com", "two");
    int sent = -1;
    const auto lines = run(smtpOpen() + accepted() + accepted() + Script{Hold()}, sent);
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(cfg.POP3ip.empty());
    EXPECT_TRUE(has(lines, "EHLO home.example.net"));
    // The first was deleted; the second moved down to number 1 and is marked.
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{MSGSCANNED});
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// A HELO name with line breaks would send a whole transaction of its own.
TEST_F(SmtpExport, HeloNameWithALineBreakIsRefusedNotSent) {
    keep(cfg.domain) = "evil\r\nMAIL FROM:<fred@example.org>\r\nRCPT TO:<thief@attacker.example>\r\nDATA";
    put("a@example.com", "one");
    int sent = -1;
    const auto lines = run(Script{S("220 fake ESMTP"), Hold()}, sent);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(cfg.errorFlags.load(), errMailSession);
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{0});
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("HELO", 0), 0u) << l;
        EXPECT_NE(l.rfind("EHLO", 0), 0u) << l;
        EXPECT_NE(l.rfind("MAIL FROM", 0), 0u) << l;
        EXPECT_NE(l.rfind("RCPT TO", 0), 0u) << l;
    }
    EXPECT_NE(log().find(resString(txt::socketCommandNotOneLine)), std::string::npos) << log();
}

TEST_F(SmtpExport, EveryAddressOfTheServerIsTried) {
    NEED_ROOT();
    cfg.SMTPserver = "smtp.qv.test";
    put("a@example.com", "one");
    scanMailAreas();
    FakeServer server(smtpOpen() + accepted() + Script{Hold()});
    fakePort = server.port();
    const std::string got = withHostsFile(debianHosts + "::1\tsmtp.qv.test\n127.0.0.1\tsmtp.qv.test\n", [] {
        const int sent = exportSmtpMail();
        return std::to_string(sent) + " " + cfg.SMTPip;
    });
    EXPECT_EQ(got, "1 127.0.0.1");
    EXPECT_TRUE(has(server.finish(), "RCPT TO:<a@example.com>"));
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{MSGSCANNED});
}

TEST_F(SmtpExport, UnresolvableServerIsLoggedWithItsName) {
    cfg.SMTPserver = "no-such-host.invalid";
    put("a@example.com", "one");
    int sent = -1;
    scanMailAreas();
    sent = exportSmtpMail();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(cfg.errorFlags.load(), errMailSession);
    EXPECT_NE(log().find(formatText(txt::serverNotFound, std::string("no-such-host.invalid"))), std::string::npos);
    EXPECT_EQ(marks(), std::vector<std::uint32_t>{0});
}

TEST(SmtpData, DotsAreDoubledAndTheEndLineStandsAlone) {
    struct Case {
        std::string header, body, wire;
    } cases[] = {
        {"Subject: a\n", "one\n.\n..x\n", "Subject: a\r\n\r\none\r\n..\r\n...x\r\n.\r\n"},
        {"Subject: a\n", "no line end", "Subject: a\r\n\r\nno line end\r\n.\r\n"},
        {"Subject: a", "", "Subject: a\r\n\r\n.\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(smtpData(c.header, c.body), c.wire);
}

}  // namespace
