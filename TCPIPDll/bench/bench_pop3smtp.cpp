// Mails per second of the POP3 import from Dovecot and of the SMTP export
// to aiosmtpd, both in a private network namespace, each printed beside a
// plain Python client (poplib retrieve-and-delete, smtplib send) on the
// same server in the same run. The POP3 import also beside the floor, a
// client that sends every command of the dialogue at once and reads the
// answers to the end: straight (2,403 mails) and through a proxy on
// 127.0.0.2 that holds every piece of data 10 ms in each direction (300
// mails), in paired rounds from empty areas. Then the memory: the import's
// peak against its start for many mails, and for one large mail against
// the mail's size.
//
//   bench_pop3smtp [mails] [large-mail-MB] [pop3-rounds]
// Defaults: 2000 mails (SMTP), a 50 MB mail, 3 rounds. Runs as root
// (network namespace); without root or the servers it says so and does
// nothing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TCPIPDll/pop3import.h"
#include "TCPIPDll/smtpexport.h"
#include "core/bench/benchutil.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "engine/outgoingscan.h"
#include "testpeers/testpeers.h"

namespace fs = std::filesystem;
namespace tp = qv::testpeers;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds mail n with CRLF line ends. The sender cycles through 97 addresses, and the body has 10 +
// n % 30 lines; for example, n = 45 gives sender 45 and 25 lines.
std::string mail(int n) {
    const std::string s = std::to_string(n);
    std::string m = "From: Sender " + std::to_string(n % 97) + " <user" + std::to_string(n % 97) +
                    "@example.com>\r\nTo: Fred Tester <fred@example.org>\r\nSubject: Message number " + s +
                    "\r\nMessage-ID: <" + s + ".bench@example.com>\r\nDate: Mon, 5 Jun 1995 12:34:56 +0100\r\n\r\n";
    std::string lines = bench::bodyLines(n, 10 + n % 30);
    // Puts a carriage return before each newline of the body lines, so every line ends in CRLF as
    // POP3 delivers it.
    for (char c : lines) {
        if (c == '\n') m += '\r';
        m += c;
    }
    return m;
}

long rssKb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    // The second field of /proc/self/statm is resident pages. Multiplying by the page size in kB
    // gives kB; with 4096-byte pages, 1000 pages are 4000 kB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // Peak resident size in kilobytes as reported by getrusage for this process.
    return ru.ru_maxrss;
}

// The child fills this and sends it back as raw bytes through the pipe. That works because every
// field is a plain number or bool and both sides run the same binary. ok stays false unless the
// child got to report.
struct ChildRun {
    bool ok = false;
    int result = 0;
    double time = 0;
    long startKb = 0, peakKb = 0;
};

// Runs f in a child process, so that its peak memory is its own.
ChildRun inChild(const std::function<int()>& f) {
    // If pipe fails, the default result comes back with ok false and f is not run.
    int fds[2];
    ChildRun r;
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildRun c;
        c.startKb = rssKb();
        const auto t0 = Clock::now();
        // startKb is taken before f runs and peakKb after it, so their difference is the growth
        // during f.
        c.result = f();
        c.time = seconds(Clock::now() - t0);
        c.peakKb = peakKb();
        c.ok = true;
        // _exit skips the parent's atexit handlers and static destructors, so the child does not
        // tear down state the parent still uses.
        if (write(fds[1], &c, sizeof c) != static_cast<ssize_t>(sizeof c)) _exit(1);
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file if the child dies without
    // writing, which leaves ok false.
    close(fds[1]);
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = false;
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left; its exit status is not used.
    waitpid(pid, &status, 0);
    return r;
}

const char* const kPoplib = R"PY(
import poplib, sys, time
t0 = time.perf_counter()
p = poplib.POP3(sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1", 110)
p.user(sys.argv[1]); p.pass_(sys.argv[2])
n, _ = p.stat()
for i in range(1, n + 1):
    p.retr(i)
    p.dele(i)
p.quit()
print(n, time.perf_counter() - t0)
)PY";

// Reads each .eml file in the directory with its matching .env file. From the .env file it takes
// the sender as the first line after a five-character prefix and the recipients from the lines
// starting with "to ". Timing starts only after all files are read.
const char* const kSmtplib = R"PY(
import os, smtplib, sys, time
d = sys.argv[1]
msgs = []
for f in sorted(x for x in os.listdir(d) if x.endswith(".eml")):
    env = open(os.path.join(d, f[:-4] + ".env")).read().split("\n")
    tos = [l[3:] for l in env[1:] if l.startswith("to ")]
    msgs.append((env[0][5:], tos, open(os.path.join(d, f), "rb").read()))
t0 = time.perf_counter()
s = smtplib.SMTP("127.0.0.1", 25)
s.helo("example.org")
for frm, tos, data in msgs:
    s.sendmail(frm, tos, data)
s.quit()
print(len(msgs), time.perf_counter() - t0)
)PY";

// Runs an inline Python script with a 600-second limit. It succeeds only on exit status 0, output
// that parses as an integer and a number, and a time above zero.
bool python(const char* script, const std::vector<std::string>& args, int& n, double& t) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const tp::RunResult r = tp::run(argv, {}, {}, std::chrono::seconds(600));
    if (r.status != 0 || std::sscanf(r.output.c_str(), "%d %lf", &n, &t) != 2 || t <= 0) {
        std::fprintf(stderr, "python client failed (%d): %s\n", r.status, r.output.c_str());
        return false;
    }
    return true;
}

// Polls the server's mailbox up to 100 times, 50 ms apart (about 5 s). This confirms that the
// client's DELE commands actually emptied it before the next client is filled in.
bool waitEmpty(tp::Pop3Server& pop) {
    for (int i = 0; i < 100; ++i) {
        if (pop.messages().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// ---- POP3 with latency ---------------------------------------------------------

namespace pop3bench {

// Bytes read from one side go to the other side `delay` after they came.
class Pipe {
public:
    // Starts one thread that receives and one that sends, so a waiting send never holds up reading
    // from the other side.
    Pipe(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {
        reader_ = std::thread([this] { read(); });
        writer_ = std::thread([this] { write(); });
    }
    ~Pipe() {
        // Joins block until recv on from_ returns end of file or an error, which means until that
        // side is closed.
        reader_.join();
        writer_.join();
    }

private:
    void read() {
        char buf[65536];
        for (;;) {
            const ssize_t r = ::recv(from_, buf, sizeof buf, 0);
            std::lock_guard<std::mutex> g(m_);
            if (r <= 0) {
                done_ = true;
                cv_.notify_one();
                return;
            }
            // Each chunk is stamped with its own arrival time plus the delay, so delays do not add
            // up. Chunks arriving at 0 and 1 ms go out at 10 and 11 ms with a 10 ms delay.
            q_.push_back({Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(r))});
            cv_.notify_one();
        }
    }
    void write() {
        for (;;) {
            std::unique_lock<std::mutex> g(m_);
            // Wakes on new data or end of stream, and m_ guards both q_ and done_.
            cv_.wait(g, [this] { return done_ || !q_.empty(); });
            // The queue is checked before done_, so chunks still queued at end of stream are sent
            // first. Only then is the half-close passed on as SHUT_WR.
            if (q_.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            auto [due, data] = std::move(q_.front());
            q_.pop_front();
            // Unlocks before sleeping so the reader can keep queueing during the delay.
            g.unlock();
            std::this_thread::sleep_until(due);
            std::size_t off = 0;
            while (off < data.size()) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On
                // error, the rest of that chunk is dropped.
                const ssize_t w = ::send(to_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
        }
    }
    int from_, to_;
    std::chrono::milliseconds delay_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<Clock::time_point, std::string>> q_;
    bool done_ = false;
    std::thread reader_, writer_;
};

// Listens on address:port and passes each connection on to 127.0.0.1:port.
class DelayProxy {
public:
    DelayProxy(const char* address, int port, std::chrono::milliseconds delay) : port_(port), delay_(delay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // Binding to a different loopback address lets the proxy use the same port as the server
        // on 127.0.0.1. ok_ is false when the bind or listen fails, and then no acceptor thread
        // runs.
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 64) == 0;
        if (ok_) acceptor_ = std::thread([this] { loop(); });
    }
    ~DelayProxy() {
        // The accept loop checks stop_ at least every 100 ms, so the join returns soon after this
        // is set.
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_);
        std::lock_guard<std::mutex> g(m_);
        // Destroying each Conn joins its two pipes. That waits until both ends of every connection
        // have closed.
        conns_.clear();
    }
    bool ok() const { return ok_; }

private:
    struct Conn {
        int client, server;
        std::unique_ptr<Pipe> up, down;
        // The pipes are reset, which joins their threads, before the sockets are closed, so no
        // thread is left using a closed descriptor.
        ~Conn() {
            up.reset();
            down.reset();
            ::close(client);
            ::close(server);
        }
    };
    void loop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 100 ms poll timeout is what lets stop_ be seen when no client connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(c);
                ::close(s);
                continue;
            }
            // TCP_NODELAY on both sockets keeps Nagle's algorithm from holding small replies, so
            // the added latency is only the pipe delay.
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_unique<Conn>();
            conn->client = c;
            conn->server = s;
            conn->up = std::make_unique<Pipe>(c, s, delay_);
            // up carries client to server and down carries server to client, each with the full
            // delay.
            conn->down = std::make_unique<Pipe>(s, c, delay_);
            std::lock_guard<std::mutex> g(m_);
            // Connections are kept until the proxy is destroyed, so conns_ grows by one for each
            // client.
            conns_.push_back(std::move(conn));
        }
    }
    int listen_ = -1;
    int port_;
    bool ok_ = false;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::thread acceptor_;
};

// The floor: USER, PASS, STAT, LIST, RETR and DELE of every mail and QUIT
// in one go, the answers read until the server closes; seconds, or -1.
double floorRun(const char* host, const tp::Pop3Server& pop, int mails) {
    // Builds the whole pipelined dialogue in advance. With mails = 2 it is USER, PASS, STAT, LIST,
    // RETR 1, DELE 1, RETR 2, DELE 2 and QUIT.
    std::string cmds = "USER " + pop.user() + "\r\nPASS " + pop.password() + "\r\nSTAT\r\nLIST\r\n";
    for (int i = 1; i <= mails; ++i) cmds += "RETR " + std::to_string(i) + "\r\nDELE " + std::to_string(i) + "\r\n";
    cmds += "QUIT\r\n";
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(110);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t off = 0;
    char buf[65536];
    bool ok = true;
    for (;;) {
        // Asks for POLLOUT only while unsent commands remain. After that, the loop just reads.
        pollfd p{fd, static_cast<short>(POLLIN | (off < cmds.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 60000) <= 0) {
            ok = false;
            break;
        }
        if ((p.revents & POLLOUT) && off < cmds.size()) {
            const ssize_t w = ::send(fd, cmds.data() + off, cmds.size() - off, MSG_NOSIGNAL);
            if (w > 0) off += static_cast<std::size_t>(w);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // Replies are read and thrown away. The run ends when the server closes after QUIT.
            if (r == 0) break;
            if (r < 0 && errno != EAGAIN && errno != EINTR) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    // Returns -1 on a failed connect, a 60-second silence or a read error. The time otherwise
    // includes the connect.
    return ok ? seconds(Clock::now() - t0) : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Sorts a copy; an even count averages the middle two, so {3, 1, 4, 2} gives 2.5, and an empty
    // vector gives 0.
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void fill(tp::Pop3Server& pop, int mails) {
    // Adds mails 0 to mails-1 to the server's mailbox.
    for (int n = 0; n < mails; ++n) pop.addMessage(mail(n));
}

// Ours, poplib and the floor, each from a full mailbox, ours into empty
// areas; medians of the times and of the paired ratios. False when a
// client failed or left mails behind.
bool pop3Leg(tp::Pop3Server& pop, const char* host, const char* name, int mails, int rounds, ChildRun& firstOurs) {
    std::vector<double> ours, py, floor, oursFloor, oursPy;
    bool ok = true;
    // A failing round still records its values, but the loop stops after it.
    for (int r = 0; r < rounds && ok; ++r) {
        // Every round empties the areas so our import stores into fresh areas.
        fs::remove_all("areas");
        fs::create_directories("areas");
        fill(pop, mails);
        cfg.POP3server = host;
        cfg.POP3ip = "";
        // The import runs in a child so that its time and memory are measured apart from the
        // benchmark's own.
        const ChildRun c = inChild([] { return importPop3Mail(); });
        // Round 0's child result is handed back for main to print the memory figures.
        if (r == 0) firstOurs = c;
        // The round fails unless every mail was stored and the mailbox ended up empty.
        if (!c.ok || c.result != mails || !waitEmpty(pop)) {
            std::fprintf(stderr, "POP3 import (%s): %d of %d stored\n", name, c.result, mails);
            ok = false;
        }
        // The mailbox is refilled before each client so that all three start from the same full
        // mailbox.
        fill(pop, mails);
        int pyN = 0;
        double pyT = 0;
        if (!python(kPoplib, {pop.user(), pop.password(), host}, pyN, pyT) || pyN != mails || !waitEmpty(pop))
            ok = false;
        fill(pop, mails);
        const double f = floorRun(host, pop, mails);
        if (f <= 0 || !waitEmpty(pop)) {
            std::fprintf(stderr, "POP3 floor (%s) failed\n", name);
            ok = false;
        }
        ours.push_back(c.time);
        py.push_back(pyT);
        floor.push_back(f);
        // Ratios are taken per round, so each compares runs made close together. Their medians are
        // printed beside the medians of the times.
        oursFloor.push_back(c.time / f);
        oursPy.push_back(c.time / pyT);
    }
    std::printf("POP3 %s, %d mails, median of %zu rounds:\n", name, mails, ours.size());
    std::printf("  ours:   %7.3f s = %6.0f mails/s (stored into the areas)\n", median(ours), mails / median(ours));
    std::printf("  poplib: %7.3f s = %6.0f mails/s (retrieve and delete, one by one)\n", median(py),
                mails / median(py));
    std::printf("  floor:  %7.3f s = %6.0f mails/s (every command at once)\n", median(floor), mails / median(floor));
    std::printf("  ours/floor %.2f, ours/poplib %.2f (medians of paired ratios)\n", median(oursFloor),
                median(oursPy));
    return ok;
}

}  // namespace pop3bench

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const long bigMb = argc > 2 ? std::max(1L, std::atol(argv[2])) : 50;
    const int pop3Rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // Creates or picks the work folder; work.own later decides whether it is removed.
    const bench::WorkFolder work = bench::workFolder(nullptr, "bench-pop3smtp");
    if (work.path.empty()) return 1;
    // Relative paths such as "areas" and "sent" resolve inside the work folder from here on.
    fs::current_path(work.path);
    fs::create_directories("areas");

    initmapi();
    cfg.name = "Fred Tester";
    cfg.iAddress = "fred@example.org";
    cfg.fAddress = "2:240/5.1";
    cfg.attachments = "Files";
    cfg.emailArea.name = "Email";
    cfg.emailArea.path = "areas/email";
    cfg.POP3server = "127.0.0.1";
    cfg.SMTPserver = "127.0.0.1";
    cfg.timeout = 30000;
    cfg.maxCharsPerLine = 79;
    int rc = 0;

    // ---- POP3 ----
    {
        tp::Pop3Server pop;
        if (std::string why = pop.start(); !why.empty()) {
            std::printf("bench_pop3smtp: skipped, Dovecot not started: %s\n", why.c_str());
            return 0;
        }
        cfg.POP3user = pop.user();
        cfg.POP3pass = pop.password();
        ChildRun ours, delayed;
        // The straight leg uses 2403 mails, and its first round's memory is printed right after.
        if (!pop3bench::pop3Leg(pop, "127.0.0.1", "without added latency", 2403, pop3Rounds, ours)) rc = 1;
        std::printf("  memory: %ld KB at the start, %ld KB at the peak\n", ours.startKb, ours.peakKb);
        {
            // The proxy lives in its own block, so it and all its connections are gone before the
            // large-mail test.
            pop3bench::DelayProxy proxy("127.0.0.2", 110, std::chrono::milliseconds(10));
            if (!proxy.ok())
                std::printf("POP3: no proxy on 127.0.0.2:110, latency leg skipped\n");
            else if (!pop3bench::pop3Leg(pop, "127.0.0.2", "with 10 ms each way", 300, pop3Rounds, delayed))
                rc = 1;
        }
        cfg.POP3server = "127.0.0.1";
        cfg.POP3ip = "";

        // One large mail.
        fs::remove_all("areas");
        fs::create_directories("areas");
        std::string big = mail(1);
        big.reserve(static_cast<std::size_t>(bigMb) << 20);
        const std::string line = std::string(75, 'x') + "\r\n";
        while (big.size() < (static_cast<std::size_t>(bigMb) << 20)) big += line;
        pop.addMessage(big);
        const std::size_t size = big.size();
        // Drops the parent's copy of the text before the child is forked; size keeps the length
        // for the report.
        big = std::string();
        const ChildRun large = inChild([] { return importPop3Mail(); });
        long stored = 0;
        _msgapi* a = MsgOpenArea("areas/email", MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (a) {
            // The highest message in the email area is the one just imported, since the areas were
            // emptied first.
            if (_msgh* m = MsgOpenMsg(a, MOPEN_READ, MsgGetHighMsg(a))) {
                stored = static_cast<long>(MsgGetTextLen(m));
                MsgCloseMsg(m);
            }
            MsgCloseArea(a);
        }
        // The last figure is the growth per kB of mail. Start 10000 KB, peak 61200 KB and a 51200
        // KB mail print 1.0.
        std::printf("large mail: %.1f MB in %.3f s, text stored %.1f MB; memory %ld KB at the start, "
                    "%ld KB at the peak (%.1f times the mail)\n",
                    size / 1048576.0, large.time, stored / 1048576.0, large.startKb, large.peakKb,
                    (large.peakKb - large.startKb) / (size / 1024.0));
        if (large.result != 1) rc = 1;
    }

    // ---- SMTP ----
    {
        tp::SmtpServer smtp;
        if (std::string why = smtp.start(); !why.empty()) {
            std::printf("bench_pop3smtp: SMTP skipped, aiosmtpd not started: %s\n", why.c_str());
            return rc;
        }
        fs::remove_all("areas");
        fs::create_directories("areas");
        for (int n = 0; n < count; ++n) {
            const std::string text = bench::bodyLines(n, 10 + n % 30);
            std::string cr;
            // Replaces each newline with a carriage return before the text is written into the
            // area.
            for (char c : text) cr += c == '\n' ? '\r' : c;
            squishmsg("areas/email", cr.c_str(), "Fred Tester", "2:240/5.1",
                      ("user" + std::to_string(n % 97) + "@example.com").c_str(),
                      ("Message number " + std::to_string(n)).c_str(), nullptr, nullptr, 0);
        }
        // scanMailAreas runs before the timer starts, so the timed export starts after it.
        scanMailAreas();
        const auto t0 = Clock::now();
        const int sent = exportSmtpMail();
        const double ourT = seconds(Clock::now() - t0);
        if (sent != count) rc = 1;
        const fs::path copy = "sent";
        // The server's received messages are copied to "sent", so smtplib resends exactly what our
        // export delivered.
        bench::copyFiles(smtp.spool(), copy);
        int pyN = 0;
        double pyT = 0;
        if (!python(kSmtplib, {copy.string()}, pyN, pyT)) return 1;
        std::printf("SMTP export: %d mails in %.3f s = %.0f mails/s (read, built, sent, marked)\n", sent, ourT,
                    sent / ourT);
        std::printf("smtplib:     %d mails in %.3f s = %.0f mails/s (the same messages)\n", pyN, pyT, pyN / pyT);
        std::printf("ratio ours/smtplib time: %.2f\n", ourT / pyT);
    }
    deinitmapi();
    // Leaves the work folder before it may be removed; only a folder this run created is deleted.
    fs::current_path("/");
    if (work.own) fs::remove_all(work.path);
    return rc;
}
