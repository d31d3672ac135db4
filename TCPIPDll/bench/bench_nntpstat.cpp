// Requests per second on one NNTP connection: INN in a private network
// namespace gets a spool of articles through rnews, then each article is
// asked for with STAT, one command at a time, over our NNTPSocket and over a
// plain Python client in the same run. A request that waits for a delayed
// ACK costs about 40 ms; on loopback each should stay well under 2 ms.
//
//   bench_nntpstat [articles]
// Default 10000 articles, or as many as rnews feeds in about 20 seconds.
// Runs as root (network namespace; INN switches to its own user); without
// root or INN it says so and does nothing.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TCPIPDll/nntpsocket.h"
#include "testpeers/testpeers.h"

using Clock = std::chrono::steady_clock;
namespace tp = qv::testpeers;

namespace {

const char* const kGroup = "test.one";
constexpr int kFeedChunk = 1000;
constexpr auto kFeedBudget = std::chrono::seconds(20);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string article(int n, const std::string& date) {
    std::string body = "Line one of article " + std::to_string(n) + ".\nAnd a second line.\n";
    std::string a = "Path: bench!not-for-mail\n"
                    "From: Bench <bench@example.org>\n"
                    "Newsgroups: " + std::string(kGroup) + "\n"
                    "Subject: article " + std::to_string(n) + "\n"
                    "Message-ID: <bench." + std::to_string(n) + "@example.org>\n"
                    "Date: " + date + "\n\n" + body;
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

std::string nowRfc() {
    char buf[64];
    std::time_t t = std::time(nullptr);
    struct tm g;
    gmtime_r(&t, &g);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &g);
    return buf;
}

// The group's first and last number as the reader sees them; waits until the
// number of articles stops growing, since innd files them after rnews ends.
bool groupRange(int want, int& first, int& last) {
    int lastCount = -1;
    for (int tries = 0; tries < 50; ++tries) {
        try {
            NNTPSocket n("127.0.0.1", 5000);
            int count = 0;
            n.selectGroup(kGroup, count, first, last);
            if (count >= want || (count == lastCount && count > 0)) return true;
            lastCount = count;
        } catch (const SocketException& e) {
            std::fprintf(stderr, "GROUP: %s\n", e.what());
            return false;
        }
        struct timespec ts = {0, 200 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return last >= first;
}

const char* const kPython = R"PY(
import socket, sys, time
first, last = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", 119))
f = s.makefile("rb")
f.readline()
for cmd in (b"MODE READER", b"GROUP test.one"):
    s.sendall(cmd + b"\r\n"); f.readline()
ok = 0
t0 = time.perf_counter()
for n in range(first, last + 1):
    s.sendall(b"STAT %d\r\n" % n)
    if f.readline().startswith(b"223"): ok += 1
t = time.perf_counter() - t0
s.sendall(b"QUIT\r\n"); f.readline()
print(ok, t)
)PY";

}  // namespace

int main(int argc, char** argv) {
    const int want = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    tp::NntpServer inn;
    if (std::string why = inn.start(); !why.empty()) {
        // Without root or INN there is nothing to measure; the other benchmarks go on.
        std::printf("bench_nntpstat: skipped, INN not started: %s\n", why.c_str());
        return 0;
    }

    // Feed in batches so that a slow machine still gets a spool within the budget.
    const Clock::time_point feedStart = Clock::now();
    const std::string date = nowRfc();
    int fed = 0;
    while (fed < want && Clock::now() - feedStart < kFeedBudget) {
        std::string batch;
        const int upto = std::min(want, fed + kFeedChunk);
        for (int n = fed + 1; n <= upto; ++n) batch += article(n, date);
        if (std::string why = inn.rnews(batch); !why.empty()) {
            std::fprintf(stderr, "bench_nntpstat: %s\n", why.c_str());
            if (fed == 0) return 2;
            break;
        }
        fed = upto;
    }
    int first = 0, last = -1;
    if (!groupRange(fed, first, last) || last < first) {
        std::fprintf(stderr, "bench_nntpstat: no articles in %s\n", kGroup);
        return 2;
    }
    const int count = last - first + 1;
    std::printf("articles: %d fed in %.1f s, %d in %s (%d-%d)\n", fed, seconds(Clock::now() - feedStart),
                count, kGroup, first, last);

    // Ours: one connection, one STAT at a time.
    double ourTime = 0, slowest = 0;
    int slowestNo = 0, over2ms = 0, over30ms = 0, ourOk = 0;
    std::vector<double> each;
    each.reserve(static_cast<std::size_t>(count));
    try {
        NNTPSocket n("127.0.0.1", 5000);
        int c = 0, f = 0, l = 0;
        n.selectGroup(kGroup, c, f, l);
        const Clock::time_point start = Clock::now();
        for (int no = first; no <= last; ++no) {
            const Clock::time_point t0 = Clock::now();
            n.soPrintf("STAT %d\r\n", no);
            const int code = n.readReply();
            const double d = seconds(Clock::now() - t0);
            if (code == 223) ++ourOk;
            if (d > slowest) {
                slowest = d;
                slowestNo = no;
            }
            if (d > 0.002) ++over2ms;
            if (d > 0.030) ++over30ms;
            each.push_back(d);
        }
        ourTime = seconds(Clock::now() - start);
        n.closeNNTP();
    } catch (const SocketException& e) {
        std::fprintf(stderr, "bench_nntpstat: NNTPSocket: %s\n", e.what());
        return 1;
    }

    // A plain Python client on the same server.
    const std::string py = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    tp::RunResult r = tp::run({py, "-c", kPython, std::to_string(first), std::to_string(last)}, {}, {},
                              std::chrono::seconds(300));
    int pyOk = 0;
    double pyTime = 0;
    if (r.status != 0 || std::sscanf(r.output.c_str(), "%d %lf", &pyOk, &pyTime) != 2 || pyTime <= 0) {
        std::fprintf(stderr, "bench_nntpstat: python client failed (%d): %s\n", r.status, r.output.c_str());
        return 1;
    }

    const double ourRate = count / ourTime, pyRate = count / pyTime;
    std::printf("NNTPSocket: %d STAT (%d found) in %.3f s = %.0f requests/s\n", count, ourOk, ourTime, ourRate);
    std::printf("python:     %d STAT (%d found) in %.3f s = %.0f requests/s\n", count, pyOk, pyTime, pyRate);
    std::printf("ratio ours/python: %.2f\n", ourRate / pyRate);
    std::sort(each.begin(), each.end());
    const auto at = [&](double q) { return each[static_cast<std::size_t>(q * static_cast<double>(each.size() - 1))]; };
    std::printf("slowest request of ours: %.3f ms (STAT %d); median %.3f ms, 99%% under %.3f ms\n",
                slowest * 1000, slowestNo, at(0.5) * 1000, at(0.99) * 1000);
    // A delayed-ACK stall costs some 40 ms; a busy machine gives a few short outliers.
    std::printf("requests over 2 ms: %d; over 30 ms: %d\n", over2ms, over30ms);
    return 0;
}
