// Mails per second of the POP3 import from Dovecot and of the SMTP export
// to aiosmtpd and to Postfix, all in a private network namespace, each printed beside a
// plain Python client (poplib retrieve-and-delete, smtplib send) and the
// floor (the whole dialogue sent at once) on the same server in the same
// run, straight and through a proxy on 127.0.0.2 that delays every piece of
// data in each direction. Then the memory: the import's peak against its
// start for many mails, and for one large mail against the mail's size.
//
//   bench_pop3smtp [mails] [large-mail-MB] [smtp-mails] [delay-ms] [delayed-pop3-mails]
// Defaults: 2000 mails, a 50 MB mail (0: none), 500 mails sent, 10 ms,
// 300 mails fetched through the proxy. Runs as root (network namespace);
// without root or the servers it says so and does nothing.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "TCPIPDll/bench/netbench.h"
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

using netbench::seconds;

std::string mail(int n) {
    const std::string s = std::to_string(n);
    std::string m = "From: Sender " + std::to_string(n % 97) + " <user" + std::to_string(n % 97) +
                    "@example.com>\r\nTo: Fred Tester <fred@example.org>\r\nSubject: Message number " + s +
                    "\r\nMessage-ID: <" + s + ".bench@example.com>\r\nDate: Mon, 5 Jun 1995 12:34:56 +0100\r\n\r\n";
    std::string lines = bench::bodyLines(n, 10 + n % 30);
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
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct ChildRun {
    bool ok = false;
    int result = 0;
    double time = 0;
    long startKb = 0, peakKb = 0;
};

// Runs f in a child process, so that its peak memory is its own.
ChildRun inChild(const std::function<int()>& f) {
    int fds[2];
    ChildRun r;
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildRun c;
        c.startKb = rssKb();
        const auto t0 = Clock::now();
        c.result = f();
        c.time = seconds(Clock::now() - t0);
        c.peakKb = peakKb();
        c.ok = true;
        if (write(fds[1], &c, sizeof c) != static_cast<ssize_t>(sizeof c)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

const char* const kPoplib = R"PY(
import poplib, sys, time
t0 = time.perf_counter()
p = poplib.POP3(sys.argv[3], 110)
p.user(sys.argv[1]); p.pass_(sys.argv[2])
n, _ = p.stat()
for i in range(1, n + 1):
    p.retr(i)
    p.dele(i)
p.quit()
print(n, time.perf_counter() - t0)
)PY";

const char* const kSmtplib = R"PY(
import os, smtplib, sys, time
d = sys.argv[1]
msgs = []
for f in sorted(x for x in os.listdir(d) if x.endswith(".eml")):
    env = open(os.path.join(d, f[:-4] + ".env")).read().split("\n")
    tos = [l[3:] for l in env[1:] if l.startswith("to ")]
    msgs.append((env[0][5:], tos, open(os.path.join(d, f), "rb").read()))
t0 = time.perf_counter()
s = smtplib.SMTP(sys.argv[2], 25)
s.helo("example.org")
for frm, tos, data in msgs:
    s.sendmail(frm, tos, data)
s.quit()
print(len(msgs), time.perf_counter() - t0)
)PY";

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

bool waitEmpty(tp::Pop3Server& pop) {
    for (int i = 0; i < 100; ++i) {
        if (pop.messages().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The floor of a POP3 session: USER, PASS, RETR and DELE of every mail and
// QUIT, all sent at once.
double pop3Floor(const char* host, tp::Pop3Server& pop, int mails) {
    std::string d = "USER " + pop.user() + "\r\nPASS " + pop.password() + "\r\n";
    for (int i = 1; i <= mails; ++i) d += "RETR " + std::to_string(i) + "\r\nDELE " + std::to_string(i) + "\r\n";
    d += "QUIT\r\n";
    const auto t0 = Clock::now();
    if (netbench::floorDialogue(host, 110, d) < 0) return -1;
    return seconds(Clock::now() - t0);
}

// The floor of an SMTP session over the transactions a server stored
// (N.env, N.eml): EHLO, then MAIL, RCPT, DATA and the text of each, and
// QUIT, all sent at once.
double smtpFloor(const char* host, const fs::path& copy) {
    std::vector<fs::path> emls;
    for (const auto& e : fs::directory_iterator(copy))
        if (e.path().extension() == ".eml") emls.push_back(e.path());
    std::sort(emls.begin(), emls.end());
    std::string d = "EHLO example.org\r\n";
    for (const fs::path& eml : emls) {
        fs::path envPath = eml;
        envPath.replace_extension(".env");
        std::istringstream env(tp::readAll(envPath));
        std::string line;
        while (std::getline(env, line)) {
            if (line.rfind("from ", 0) == 0) d += "MAIL FROM:<" + line.substr(5) + ">\r\n";
            if (line.rfind("to ", 0) == 0) d += "RCPT TO:<" + line.substr(3) + ">\r\n";
        }
        d += "DATA\r\n";
        const std::string text = tp::readAll(eml);
        bool lineStart = true;
        for (const char c : text) {
            if (lineStart && c == '.') d += '.';
            d += c;
            lineStart = c == '\n';
        }
        if (!lineStart) d += "\r\n";
        d += ".\r\n";
    }
    d += "QUIT\r\n";
    const auto t0 = Clock::now();
    if (netbench::floorDialogue(host, 25, d) < 0) return -1;
    return seconds(Clock::now() - t0);
}

void fillMailArea(int count) {
    cfg.cleanImpExp();
    fs::remove_all("areas");
    fs::create_directories("areas");
    for (int n = 0; n < count; ++n) {
        const std::string text = bench::bodyLines(n, 10 + n % 30);
        std::string cr;
        for (char c : text) cr += c == '\n' ? '\r' : c;
        squishmsg("areas/email", cr.c_str(), "Fred Tester", "2:240/5.1",
                  ("user" + std::to_string(n % 97) + "@example.com").c_str(),
                  ("Message number " + std::to_string(n)).c_str(), nullptr, nullptr, 0);
    }
    scanMailAreas();
}

struct Leg {
    const char* host;
    std::string name;
};

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const long bigMb = argc > 2 ? std::max(0L, std::atol(argv[2])) : 50;
    const int smtpCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 500;
    const int delayMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 10;
    const int slowCount = argc > 5 ? std::max(1, std::atoi(argv[5])) : 300;
    const bench::WorkFolder work = bench::workFolder(nullptr, "bench-pop3smtp");
    if (work.path.empty()) return 1;
    fs::current_path(work.path);
    fs::create_directories("areas");

    initmapi();
    cfg.name = "Fred Tester";
    cfg.iAddress = "fred@example.org";
    cfg.fAddress = "2:240/5.1";
    cfg.attachments = "Files";
    cfg.emailArea.name = "Email";
    cfg.emailArea.path = "areas/email";
    cfg.timeout = 30000;
    cfg.maxCharsPerLine = 79;
    int rc = 0;
    const std::string delayName = std::to_string(delayMs) + " ms each way";

    // ---- POP3 ----
    {
        tp::Pop3Server pop;
        if (std::string why = pop.start(); !why.empty()) {
            std::printf("bench_pop3smtp: skipped, Dovecot not started: %s\n", why.c_str());
            return 0;
        }
        netbench::DelayProxy proxy("127.0.0.2", 110, std::chrono::milliseconds(delayMs));
        std::vector<Leg> legs = {{"127.0.0.1", "no added latency"}};
        if (proxy.ok()) legs.push_back({"127.0.0.2", delayName});
        for (const Leg& leg : legs) {
            const int n = leg.host == legs[0].host ? count : slowCount;
            std::printf("\n== POP3, %s, %d mails\n", leg.name.c_str(), n);
            fs::remove_all("areas");
            fs::create_directories("areas");
            cfg.POP3server = leg.host;
            cfg.POP3ip.clear();
            cfg.POP3user = pop.user();
            cfg.POP3pass = pop.password();
            for (int i = 0; i < n; ++i) pop.addMessage(mail(i));
            const ChildRun ours = inChild([] { return importPop3Mail(); });
            if (!ours.ok || ours.result != n || !waitEmpty(pop)) {
                std::fprintf(stderr, "POP3 import: %d of %d stored\n", ours.result, n);
                rc = 1;
            }
            for (int i = 0; i < n; ++i) pop.addMessage(mail(i));
            int pyN = 0;
            double pyT = 0;
            if (!python(kPoplib, {pop.user(), pop.password(), leg.host}, pyN, pyT)) return 1;
            for (int i = 0; i < n; ++i) pop.addMessage(mail(i));
            const double floorT = pop3Floor(leg.host, pop, n);
            waitEmpty(pop);
            std::printf("POP3 import: %d mails in %.3f s = %.0f mails/s (stored into the areas)\n", ours.result,
                        ours.time, ours.result / ours.time);
            std::printf("poplib:      %d mails in %.3f s = %.0f mails/s (retrieve and delete)\n", pyN, pyT,
                        pyN / pyT);
            std::printf("floor:       %d mails in %.3f s (every command at once)\n", n, floorT);
            std::printf("ratio ours/poplib time: %.2f, ours/floor: %.2f\n", ours.time / pyT, ours.time / floorT);
            if (leg.host == legs[0].host)
                std::printf("memory: %ld KB at the start, %ld KB at the peak\n", ours.startKb, ours.peakKb);
        }
        cfg.POP3server = "127.0.0.1";
        cfg.POP3ip.clear();

        // One large mail.
        if (bigMb > 0) {
            fs::remove_all("areas");
            fs::create_directories("areas");
            std::string big = mail(1);
            big.reserve(static_cast<std::size_t>(bigMb) << 20);
            const std::string line = std::string(75, 'x') + "\r\n";
            while (big.size() < (static_cast<std::size_t>(bigMb) << 20)) big += line;
            pop.addMessage(big);
            const std::size_t size = big.size();
            big = std::string();
            const ChildRun large = inChild([] { return importPop3Mail(); });
            long stored = 0;
            _msgapi* a = MsgOpenArea("areas/email", MSGAREA_NORMAL, MSGTYPE_SQUISH);
            if (a) {
                if (_msgh* m = MsgOpenMsg(a, MOPEN_READ, MsgGetHighMsg(a))) {
                    stored = static_cast<long>(MsgGetTextLen(m));
                    MsgCloseMsg(m);
                }
                MsgCloseArea(a);
            }
            std::printf("large mail: %.1f MB in %.3f s, text stored %.1f MB; memory %ld KB at the start, "
                        "%ld KB at the peak (%.1f times the mail)\n",
                        size / 1048576.0, large.time, stored / 1048576.0, large.startKb, large.peakKb,
                        (large.peakKb - large.startKb) / (size / 1024.0));
            if (large.result != 1) rc = 1;
        }
    }

    // ---- SMTP ----
    // Each server straight and through the proxy: ours, smtplib, the floor.
    // aiosmtpd announces neither PIPELINING nor CHUNKING; Postfix once with
    // PIPELINING alone and once with both.
    const fs::path copy = "sent";
    auto smtpLegs = [&](const std::string& server, const std::function<fs::path()>& spool) {
        netbench::DelayProxy proxy("127.0.0.2", 25, std::chrono::milliseconds(delayMs));
        std::vector<Leg> legs = {{"127.0.0.1", "no added latency"}};
        if (proxy.ok()) legs.push_back({"127.0.0.2", delayName});
        for (const Leg& leg : legs) {
            std::printf("\n== SMTP to %s, %s, %d mails\n", server.c_str(), leg.name.c_str(), smtpCount);
            fillMailArea(smtpCount);
            cfg.SMTPserver = leg.host;
            cfg.SMTPip.clear();
            const auto t0 = Clock::now();
            const int sent = exportSmtpMail();
            const double ourT = seconds(Clock::now() - t0);
            if (sent != smtpCount) rc = 1;
            if (!fs::exists(copy)) bench::copyFiles(spool(), copy);
            int pyN = 0;
            double pyT = 0;
            if (!python(kSmtplib, {copy.string(), leg.host}, pyN, pyT)) {
                rc = 1;
                return;
            }
            const double floorT = smtpFloor(leg.host, copy);
            std::printf("SMTP export: %d mails in %.3f s = %.0f mails/s (read, built, sent, marked)\n", sent, ourT,
                        sent / ourT);
            std::printf("smtplib:     %d mails in %.3f s = %.0f mails/s (the same messages)\n", pyN, pyT, pyN / pyT);
            std::printf("floor:       %d mails in %.3f s (every command at once)\n", smtpCount, floorT);
            std::printf("ratio ours/smtplib time: %.2f, ours/floor: %.2f", ourT / pyT, ourT / floorT);
            if (leg.host != legs[0].host) {
                const double rtt = netbench::roundTrip(leg.host, 25, "NOOP\r\n");
                std::printf(", round trip %.1f ms, round trips per mail: %.2f", rtt * 1000,
                            (ourT - floorT) / (smtpCount * rtt));
            }
            std::printf("\n");
        }
    };
    {
        tp::SmtpServer smtp;
        if (std::string why = smtp.start(); !why.empty()) {
            std::printf("bench_pop3smtp: SMTP skipped, aiosmtpd not started: %s\n", why.c_str());
            return rc;
        }
        smtpLegs("aiosmtpd", [&] { return smtp.spool(); });
    }
    for (const bool chunking : {false, true}) {
        tp::PostfixServer postfix;
        if (std::string why = postfix.start(chunking); !why.empty()) {
            std::printf("bench_pop3smtp: Postfix skipped: %s\n", why.c_str());
            break;
        }
        smtpLegs(chunking ? "Postfix (PIPELINING, CHUNKING)" : "Postfix (PIPELINING)", [] { return fs::path(); });
    }
    deinitmapi();
    fs::current_path("/");
    if (work.own) fs::remove_all(work.path);
    return rc;
}
