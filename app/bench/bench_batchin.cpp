// The whole batch IN as cron runs it: builds a SOUP packet of mails and the
// same number of articles (every third one a reply to an earlier message of
// its area, so reply linking has work on both sides), and in each round runs
// `quorvane IN` with nothing to fetch, `cp -r` of the packet and `quorvane
// IN` on it, each as a process with the program's own profile and XDG
// folders. The copy is the floor any import stands on; the empty run is the
// start-up a cron job pays every few minutes.
//
//   bench_batchin [messages per side] [rounds] [program folder]
// Defaults: 2400 mails and 2400 articles, 7 rounds, the built program (another
// folder holds, say, an earlier build to compare with). Medians count; the
// ratio is the median of each round's IN / copy, so that a machine whose
// speed drifts between rounds still gives a fair figure. Peak memory is the
// largest resident size of the IN process (the operating system's count).
// Each round also times the appends alone: the same number of messages
// stored in runs as IN stores them (two threads, mail and news, each message in its crash-safe
// order of writes), inside this process, with nothing read, converted,
// logged or linked: the part of IN that no faster reading can take away.

#include "app/bench/benchprocess.h"
#include "app/tests/apptest_helper.h"
#include "core/bench/benchutil.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"
#include "platform/profile/qvprofile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::timeProcess;
using bench::Timed;

namespace {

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

// Stores count messages of the packet's kind into each area in turn, in runs.
void appendAlone(const std::vector<fs::path>& areas, long count, bool news) {
    AreaBatch batch;
    long n = news ? 1 : 0;
    for (const fs::path& area : areas) {
        for (long i = 0; i < count; ++i, n += 2) {
            const std::string text = message(n, news, area.filename().string(), -1);
            const std::string control = "\x01MSGID: " + messageId(n) + " 1a2b3c4d";
            batch.store(area.string(), {.text = text.c_str(), .from = "Sender", .fidoAddress = "2:240/5.1",
                                        .to = "Fred Tester", .subject = "Message number", .control = control.c_str()});
        }
        batch.release();
    }
}

double appendsAlone(const fs::path& dir, long perSide) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto t0 = Clock::now();
    std::thread mail(appendAlone, std::vector<fs::path>{dir / "email"}, perSide, false);
    std::thread news(appendAlone, std::vector<fs::path>{dir / "alt.bench.a", dir / "alt.bench.b"}, perSide / 2, true);
    mail.join();
    news.join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long perSide = argc > 1 ? std::atol(argv[1]) : 2400;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (perSide <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [messages per side] [rounds] [program folder]\n", argv[0]);
        return 2;
    }
    initmapi();
    Sandbox sb;
    const fs::path quorvane = fs::path(argc > 3 ? argv[3] : QV_BIN_DIR) / "quorvane";
    const fs::path packet = sb.root() / "packet";
    writePacket(packet, perSide);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(packet)) bytes += e.file_size();

    std::vector<double> runs, copies, ratios, empties, peaks, trues, alone, aloneRatios;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(sb.work());
        fs::remove_all(sb.root() / "copy");
        fs::create_directories(sb.work());
        const fs::path areas = sb.work() / "areas";
        fs::create_directories(areas);
        const std::string ini = writeProfile(sb.work(), areas);
        // Before the packet is there: nothing to fetch. Beside it a process
        // that does nothing, the floor of any start-up on this machine.
        const Timed empty = timeProcess(sb, quorvane, {"-I", ini, "IN"}, std::chrono::seconds(60));
        trues.push_back(timeProcess(sb, "/bin/true", {}, std::chrono::seconds(60)).seconds);
        bench::copyFiles(packet, sb.work());

        const Timed copy = timeProcess(sb, "/bin/cp", {"-r", packet.string(), (sb.root() / "copy").string()},
                                       std::chrono::seconds(60));
        const Timed in = timeProcess(sb, quorvane, {"-I", ini, "IN"}, std::chrono::seconds(300));
        if (!copy.ok || !in.ok || !empty.ok) {
            std::fprintf(stderr, "round %d: a process failed (cp %d, IN %d, empty IN %d)\n%s\n", r + 1, copy.ok,
                         in.ok, empty.ok, sb.readFile(sb.work() / "batchin.log").c_str());
            ++failures;
        }
        const long stored = bench::messageCount(areas / "email") + bench::messageCount(areas / "alt.bench.a") +
                            bench::messageCount(areas / "alt.bench.b");
        if (stored != 2 * perSide) {
            std::fprintf(stderr, "round %d: %ld of %ld messages stored\n", r + 1, stored, 2 * perSide);
            ++failures;
        }
        // In the same round, so that it meets the same state of the page cache.
        alone.push_back(appendsAlone(sb.root() / "alone", perSide));
        aloneRatios.push_back(alone.back() / copy.seconds);
        runs.push_back(in.seconds);
        copies.push_back(copy.seconds);
        ratios.push_back(in.seconds / copy.seconds);
        empties.push_back(empty.seconds);
        peaks.push_back(in.peakKb / 1024.0);
        std::printf("round %d: quorvane IN %.3f s, cp -r %.4f s, ratio %.1f, empty IN %.4f s, peak %.1f MiB\n", r + 1,
                    in.seconds, copy.seconds, in.seconds / copy.seconds, empty.seconds, in.peakKb / 1024.0);
    }
    std::printf("packet: %ld mails + %ld articles, %.1f MB\n", perSide, perSide, static_cast<double>(bytes) / 1e6);
    std::printf("quorvane IN:    %.3f s (median of %d)\n", median(runs), rounds);
    std::printf("cp -r:          %.4f s\n", median(copies));
    std::printf("ratio IN/cp -r: %.1f (median of the rounds' ratios)\n", median(ratios));
    std::printf("empty IN:       %.4f s (start-up with nothing to fetch; /bin/true %.4f s)\n", median(empties),
                median(trues));
    std::printf("peak memory IN: %.1f MiB (median; largest %.1f MiB)\n", median(peaks),
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf("appends alone:  %.4f s (median; the same messages stored in runs, in this process: %.1f x cp -r)\n",
                median(alone), median(aloneRatios));
    deinitmapi();
    return failures == 0 ? 0 : 1;
}
