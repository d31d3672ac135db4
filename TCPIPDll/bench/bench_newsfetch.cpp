// Articles per second of the news import from INN over 1, 2, 4 and 8
// connections, beside suck pulling the same groups from the same server and
// the floor (a connection per group sending every command at once), once
// straight and once through a proxy on 127.0.0.2 that holds every piece of
// data about 10 ms in each direction.
//
//   bench_newsfetch [articles] [delay-ms] [connections]
// Default 10000 articles in 8 groups, 10 ms, and 1, 2, 4 and 8 connections
// (a number: only that many). Runs as root (network
// namespace; INN switches to its own user); without root, INN or suck it
// says so and measures what it can.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TCPIPDll/bench/netbench.h"
#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/nntpsocket.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "testpeers/testpeers.h"

using Clock = std::chrono::steady_clock;
namespace tp = qv::testpeers;
namespace fs = std::filesystem;

namespace {

// Number of groups. Article n goes to group n % kGroups, and main raises any requested count below
// this to kGroups, so every group gets at least one article.
constexpr int kGroups = 8;

using netbench::seconds;

// Gives the names bench.g0 to bench.g7. The same names are used for INN's group list, the areas,
// the sucknewsrc lines and the floor's GROUP commands.
std::string group(int g) { return "bench.g" + std::to_string(g); }

// Builds article n as one rnews batch entry. The "#! rnews <size>" line carries the byte length of
// the headers and body that follow it, so entries can simply be joined into one batch.
std::string article(int n, const std::string& date) {
    const std::string g = group(n % kGroups);
    std::string body;
    // Writes twelve body lines, which matches the Lines: 12 header below.
    for (int l = 0; l < 12; ++l) body += "Line " + std::to_string(l) + " of article " + std::to_string(n) + ", some text to fill it.\n";
    std::string a = "Path: bench!not-for-mail\nFrom: Bench <bench@example.org>\nNewsgroups: " + g +
                    "\nSubject: article " + std::to_string(n) + "\nMessage-ID: <bench." + std::to_string(n) +
                    "@example.org>\nDate: " + date + "\nLines: 12\n\n" + body;
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

std::string nowRfc() {
    char buf[64];
    // Dates every article one minute before the current time, formatted in UTC.
    const std::time_t t = std::time(nullptr) - 60;
    struct tm g;
    gmtime_r(&t, &g);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &g);
    return buf;
}

// ---- the clients -------------------------------------------------------------

// Our import into fresh areas: the articles stored per second.
double ours(const char* server, int connections, const fs::path& dir, int& stored) {
    // Each run starts from an empty directory, with every area's last number and date reset to
    // zero. Without this, a later connection count would import only what an earlier run left
    // unread. This needs main to have filled cfg.areaTable with kGroups areas first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int g = 0; g < kGroups; ++g) {
        QVArea& a = *cfg.areaTable[g];
        a.lastNum = 0;
        a.lastDate = 0;
        a.typeOfImport = 2;
        a.path = (dir / group(g)).string();
    }
    cfg.NNTPserver = server;
    cfg.NNTPip = "";
    // The connection count under test reaches the import only through cfg.maxThreads.
    cfg.maxThreads = connections;
    const Clock::time_point t0 = Clock::now();
    // The import returns the number of articles stored, and the rate is that number over the
    // elapsed seconds. For example, 10000 articles in 2.5 s give 4000 per second.
    stored = importNNTPNewsAreas();
    return stored / seconds(Clock::now() - t0);
}

// suck in multifile mode, by article number.
double suck(const char* server, const fs::path& dir, int& got) {
    // Gives suck the same fresh layout for each leg: data holds sucknewsrc, tmp holds suck's
    // working files and msgs gets one file per article.
    fs::remove_all(dir);
    for (const char* sub : {"data", "tmp", "msgs"}) fs::create_directories(dir / sub);
    std::string rc;
    // Writes one sucknewsrc line per group with last-read number 0, so every article in each group
    // is asked for.
    for (int g = 0; g < kGroups; ++g) rc += group(g) + " 0\n";
    FILE* f = std::fopen((dir / "data/sucknewsrc").c_str(), "w");
    std::fputs(rc.c_str(), f);
    std::fclose(f);
    const Clock::time_point t0 = Clock::now();
    // Runs suck with an 1800-second limit. The measured time includes starting the process.
    tp::RunResult r = tp::run({"/usr/bin/suck", server, "-M", "-m", "-H", "-q", "-dd", (dir / "data").string(),
                               "-dt", (dir / "tmp").string(), "-dm", (dir / "msgs").string()},
                              {}, {}, std::chrono::seconds(1800));
    const double t = seconds(Clock::now() - t0);
    // The articles fetched are counted as the regular files in msgs, not read from suck's output.
    got = 0;
    for (const auto& e : fs::directory_iterator(dir / "msgs"))
        if (e.is_regular_file()) ++got;
    // Shows suck's output only when it failed and fetched nothing.
    if (r.status != 0 && got == 0) std::fprintf(stderr, "suck: %s\n", r.output.c_str());
    return got / t;
}

// The floor: one connection per group, each sending every command at once
// (HEAD and BODY of every article) and reading the answers to the end.
double floorRun(const char* server, const std::vector<std::pair<int, int>>& ranges, long long& bytes) {
    // Returns elapsed seconds, not a rate, measured from before the threads start until all of
    // them have finished.
    const Clock::time_point t0 = Clock::now();
    std::vector<long long> got(ranges.size(), 0);
    {
        // The jthreads join when this block ends, so the time taken after it covers every group's
        // whole dialogue.
        std::vector<std::jthread> threads;
        for (std::size_t g = 0; g < ranges.size(); ++g)
            threads.emplace_back([&, g] {
                std::string d = "MODE READER\r\nGROUP " + group(static_cast<int>(g)) + "\r\n";
                // Numbers run from the group's first to its last as GROUP reported them. The n > 0
                // check sends no HEAD or BODY for a group whose first number is 0.
                for (int n = ranges[g].first; n <= ranges[g].second && n > 0; ++n)
                    d += "HEAD " + std::to_string(n) + "\r\nBODY " + std::to_string(n) + "\r\n";
                d += "QUIT\r\n";
                // Sends the whole dialogue to port 119 of the leg's server and keeps the number of
                // bytes read back.
                got[g] = netbench::floorDialogue(server, 119, d);
            });
    }
    bytes = 0;
    for (long long b : got) bytes += b;
    return seconds(Clock::now() - t0);
}

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the whole process's peak in kilobytes since it started. Each printed value is
    // therefore the highest so far across all runs, not the peak of that run alone.
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // A requested count below kGroups becomes kGroups; for example, "3" gives 8.
    const int want = argc > 1 ? std::max(kGroups, std::atoi(argv[1])) : 10000;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    // 0: 1, 2, 4 and 8 connections; else only that many.
    const int onlyConns = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 10) : 0;

    tp::NntpServer inn;
    tp::NntpServer::Options o;
    o.groups.clear();
    for (int g = 0; g < kGroups; ++g) o.groups.push_back(group(g));
    // When INN cannot be started, the run ends with status 0 rather than as an error.
    if (std::string why = inn.start(o); !why.empty()) {
        std::printf("bench_newsfetch: skipped, INN not started: %s\n", why.c_str());
        return 0;
    }
    const Clock::time_point feedStart = Clock::now();
    const std::string date = nowRfc();
    // Feeds articles 0 to want-1 in batches of 1000. The default of 10000 gives 1250 articles per
    // group.
    for (int fed = 0; fed < want;) {
        std::string batch;
        const int upto = std::min(want, fed + 1000);
        for (int n = fed; n < upto; ++n) batch += article(n, date);
        if (std::string why = inn.rnews(batch); !why.empty()) {
            std::fprintf(stderr, "bench_newsfetch: %s\n", why.c_str());
            return 2;
        }
        fed = upto;
    }
    // innd files the articles after rnews ends.
    int onServer = 0;
    std::vector<std::pair<int, int>> ranges(kGroups);
    // Polls up to 100 times, 200 ms apart (about 20 s), until the groups together hold every fed
    // article. Each try counts again from zero.
    for (int tries = 0; tries < 100; ++tries) {
        onServer = 0;
        try {
            NNTPSocket n("127.0.0.1", 5000);
            for (int g = 0; g < kGroups; ++g) {
                int count = 0, first = 0, last = 0;
                n.selectGroup(group(g).c_str(), count, first, last);
                onServer += count;
                // Keeps each group's first and last number for the floor's HEAD and BODY commands.
                ranges[static_cast<std::size_t>(g)] = {first, last};
            }
        } catch (const SocketException&) {
        }
        if (onServer >= want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("articles: %d fed in %.1f s, %d on the server in %d groups\n", want,
                seconds(Clock::now() - feedStart), onServer, kGroups);

    initmapi();
    // The area table holds kGroups areas indexed by group number, in the layout ours() expects.
    cfg.areaTable = new QVArea*[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        cfg.areaTable[g] = new QVArea;
        cfg.areaTable[g]->name = group(g);
    }
    cfg.areaCount = kGroups;
    cfg.timeout = 60000;
    cfg.name = "Bench Reader";
    cfg.iAddress = "reader@example.net";
    cfg.fAddress = "2:240/5.1";
    cfg.strAll = "All";
    const bool haveSuck = fs::exists("/usr/bin/suck");
    tp::TempDir tmp;

    netbench::DelayProxy proxy("127.0.0.2", 119, std::chrono::milliseconds(delayMs));
    struct Leg {
        const char* server;
        const char* name;
    };
    // The straight leg always runs; the latency leg is added only when the proxy managed to bind.
    std::vector<Leg> legs = {{"127.0.0.1", "no added latency"}};
    if (proxy.ok())
        legs.push_back({"127.0.0.2", "latency"});
    else
        std::printf("bench_newsfetch: no proxy on 127.0.0.2:119, latency leg skipped\n");

    for (const Leg& leg : legs) {
        std::printf("\n== %s%s\n", leg.name,
                    std::string(leg.name) == "latency" ? (" (" + std::to_string(delayMs) + " ms each way)").c_str()
                                                       : "");
        double suckRate = 0;
        if (haveSuck) {
            int got = 0;
            suckRate = suck(leg.server, tmp.path() / "suck", got);
            std::printf("suck:            %6d articles, %8.0f articles/s\n", got, suckRate);
        } else {
            std::printf("suck: not installed\n");
        }
        long long floorBytes = 0;
        const double floorT = floorRun(leg.server, ranges, floorBytes);
        std::printf("floor, %d conn.:  %6d articles, %8.3f s, %lld bytes read\n", kGroups, onServer, floorT,
                    floorBytes);
        std::vector<int> conns = {1, 2, 4, 8};
        // A third argument of 0 keeps the list 1, 2, 4 and 8.
        if (onlyConns > 0) conns = {onlyConns};
        for (int c : conns) {
            int stored = 0;
            // Clearing errorFlags before each run makes ", errors" report only that run.
            cfg.errorFlags = 0;
            const Clock::time_point t0 = Clock::now();
            const double rate = ours(leg.server, c, tmp.path() / "areas", stored);
            const double t = seconds(Clock::now() - t0);
            // Prints t / floorT as the import's time against the floor's. For example, 3.0 s
            // against a 1.5 s floor prints 2.00.
            std::printf("ours, %d conn.:   %6d articles, %8.0f articles/s, %.3f s = %.2f x floor time", c, stored,
                        rate, t, t / floorT);
            if (suckRate > 0) std::printf("  = %.2f x suck", rate / suckRate);
            std::printf("  (max RSS %ld kB%s)\n", maxRssKb(), cfg.errorFlags ? ", errors" : "");
        }
    }
    return 0;
}
