// The whole batch IN as cron runs it: builds a SOUP packet of mails and the
// same number of articles (every third one a reply to an earlier message of
// its area, so reply linking has work on both sides), runs `quorvane IN` on
// it as a process with its own profile and XDG folders, and beside it copies
// the packet files, which is the floor any import stands on.
//
//   bench_batchin [messages per side] [rounds]
// Defaults: 2400 mails and 2400 articles, 5 rounds; the median round counts
// (a wait of one stage for another shows in some rounds only, so the slowest
// is printed too).

#include "benchutil.h"
#include "apptest_helper.h"
#include "msgapi.h"
#include "qvprofile.h"
#include "squishmsg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string messageId(long n) { return "<" + std::to_string(n) + ".batchin@example.com>"; }

std::string message(long n, bool news, const std::string& group, long parent) {
    std::string h = "From: Sender " + std::to_string(n % 97) + " <user" + std::to_string(n % 97) +
                    "@example.com>\nSubject: Message number " + std::to_string(n) + "\nMessage-ID: " +
                    messageId(n) + "\nDate: Mon, 5 Jun 1995 12:34:56 +0100\n";
    if (news) h += "Newsgroups: " + group + "\n";
    else h += "To: Fred Tester <fred@example.org>\n";
    if (parent >= 0) h += "References: " + messageId(parent) + "\n";
    const int lines = 10 + static_cast<int>(n % 30);
    const std::string body = bench::bodyLines(n, lines);
    if (news) h += "Lines: " + std::to_string(lines) + "\n";
    return h + "\n" + body;
}

// Mail as length records, news as rnews batches in two groups.
void writePacket(const fs::path& dir, long perSide) {
    fs::create_directories(dir);
    std::ofstream areas(dir / "AREAS", std::ios::binary);
    areas << "0000001\tEmail\tbn\tmail\n0000002\talt.bench.a\tun\n0000003\talt.bench.b\tun\n";
    std::ofstream mail(dir / "0000001.MSG", std::ios::binary);
    std::ofstream newsA(dir / "0000002.MSG", std::ios::binary);
    std::ofstream newsB(dir / "0000003.MSG", std::ios::binary);
    for (long i = 0; i < perSide; ++i) {
        const long n = 2 * i;
        bench::putLengthRecord(mail, message(n, false, "", i % 3 == 2 ? n - 4 : -1));
    }
    for (long i = 0; i < perSide; ++i) {
        const long n = 2 * i + 1;
        const bool a = i % 2 == 0;
        // The parent is an earlier article of the same group.
        const std::string m = message(n, true, a ? "alt.bench.a" : "alt.bench.b", i % 3 == 2 ? n - 8 : -1);
        (a ? newsA : newsB) << "#! rnews " << m.size() << "\n" << m;
    }
}

long count(const fs::path& area) {
    _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return 0;
    const long n = MsgGetNumMsg(a);
    MsgCloseArea(a);
    return n;
}

std::string writeProfile(const fs::path& work, const fs::path& areas) {
    qv::Profile p;
    p.setBytes("common", "name", "Fred Tester");
    p.setBytes("common", "iAddress", "fred@example.org");
    p.setBytes("common", "fAddress", "2:240/5.1");
    p.setBytes("common", "log", "batchin.log");
    for (const char* k : {"importMail", "importNews", "exportMail", "exportNews"}) p.setInteger("common", k, 1);
    p.setBytes("areas", "emailName", "Email");
    p.setBytes("areas", "emailPath", (areas / "email").string());
    p.setInteger("areas", "areas", 2);
    p.setBytes("areas", "area1name", "alt.bench.a");
    p.setBytes("areas", "area1path", (areas / "alt.bench.a").string());
    p.setBytes("areas", "area2name", "alt.bench.b");
    p.setBytes("areas", "area2path", (areas / "alt.bench.b").string());
    const std::string ini = (work / "bench.ini").string();
    p.save(ini);
    return ini;
}

}  // namespace

int main(int argc, char** argv) {
    const long perSide = argc > 1 ? std::atol(argv[1]) : 2400;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (perSide <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [messages per side] [rounds]\n", argv[0]);
        return 2;
    }
    initmapi();
    Sandbox sb;
    const fs::path packet = sb.root() / "packet";
    writePacket(packet, perSide);

    std::vector<double> runs, copies;
    std::uintmax_t bytes = 0;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(sb.work());
        fs::remove_all(sb.root() / "copy");
        fs::create_directories(sb.work());
        const fs::path areas = sb.work() / "areas";
        fs::create_directories(areas);
        const std::string ini = writeProfile(sb.work(), areas);

        const auto c0 = Clock::now();
        bytes = bench::copyFiles(packet, sb.root() / "copy");
        const auto c1 = Clock::now();
        bench::copyFiles(packet, sb.work());

        const auto t0 = Clock::now();
        const ProgramResult res = sb.run({"-I", ini, "IN"}, std::chrono::minutes(5));
        const auto t1 = Clock::now();
        if (!res.exited || res.exitCode != 0) {
            std::fprintf(stderr, "round %d: quorvane IN failed (exit %d)\n%s\n", r + 1, res.exitCode,
                         sb.readFile(sb.work() / "batchin.log").c_str());
            ++failures;
        }
        const long stored = count(areas / "email") + count(areas / "alt.bench.a") + count(areas / "alt.bench.b");
        if (stored != 2 * perSide) {
            std::fprintf(stderr, "round %d: %ld of %ld messages stored\n", r + 1, stored, 2 * perSide);
            ++failures;
        }
        runs.push_back(seconds(t0, t1));
        copies.push_back(seconds(c0, c1));
        std::printf("round %d: quorvane IN %.3f s, copy %.4f s\n", r + 1, seconds(t0, t1), seconds(c0, c1));
    }
    std::printf("packet: %ld mails + %ld articles, %.1f MB\n", perSide, perSide, static_cast<double>(bytes) / 1e6);
    std::sort(runs.begin(), runs.end());
    std::sort(copies.begin(), copies.end());
    const double run = runs[runs.size() / 2], copy = copies[copies.size() / 2];
    std::printf("quorvane IN: %.3f s (median of %d, slowest %.3f s)\n", run, rounds, runs.back());
    std::printf("copy:        %.4f s\n", copy);
    std::printf("ratio IN/copy: %.0f\n", run / copy);
    deinitmapi();
    return failures == 0 ? 0 : 1;
}
