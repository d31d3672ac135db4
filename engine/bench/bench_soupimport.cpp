// Generates a SOUP packet (mail as length records, news in two batches;
// about a tenth of the messages multipart with a quoted-printable text part
// and a base64 attachment), imports it into fresh areas, and compares the
// time with copying the packet's bytes in the same run.
//
//   bench_soupimport [messages] [folder]
// Defaults: 10000 messages, a new folder under $TMPDIR (removed afterwards).
// BENCH_NO_BACKUP=1 leaves out the Backup folder, so the multipart backup
// copies (whose free-name search grows with their number) are skipped.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bench/benchutil.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "engine/soup/soupimport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Converts the distance between two steady-clock points into seconds as a floating-point value, so
// sub-second timings keep their fraction.
double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Yields bytes characters from the base64 alphabet, chosen by (i * 7 + n) % 64 (n = 10 gives
// indices 10, 17, 24, …), with a newline after every 76 and a closing newline that ends the last
// partial line.
std::string base64Block(long n, std::size_t bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += alphabet[(i * 7 + static_cast<std::size_t>(n)) % 64];
        if (++col == 76) {
            out += '\n';
            col = 0;
        }
    }
    return out + "\n";
}

std::string header(long n, bool news, const std::string& group) {
    std::string h = "From: Sender " + std::to_string(n % 97) + " <user" + std::to_string(n % 97) +
                    "@example.com>\nSubject: Message number " + std::to_string(n) +
                    "\nMessage-ID: <" + std::to_string(n) + ".bench@example.com>\n"
                    "Date: Mon, 5 Jun 1995 12:34:56 +0100\n";
    if (news) h += "Newsgroups: " + group + "\n";
    else h += "To: Fred Tester <fred@example.org>\n";
    if (n % 5 == 1) h += "References: <" + std::to_string(n - 1) + ".bench@example.com>\n";
    return h;
}

// One message: header lines and body (LF line ends); news get Lines.
std::string message(long n, bool news, const std::string& group) {
    std::string h = header(n, news, group);
    std::string body;
    // Only n % 10 == 0 is multipart; such n is always even, so every multipart message lands in
    // the mail file and no news article is multipart.
    if (n % 10 == 0) {
        h += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"=_b" + std::to_string(n) + "\"\n";
        const std::string b = "=_b" + std::to_string(n);
        body = "--" + b + "\nContent-Type: text/plain; charset=ISO-8859-1\n"
               "Content-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe aus der Bench, Nachricht " +
               std::to_string(n) + "=\n.\n" + bench::bodyLines(n, 10) + "--" + b +
               "\nContent-Type: application/octet-stream; name=\"data" + std::to_string(n) +
               ".bin\"\nContent-Transfer-Encoding: base64\n\n" + base64Block(n, 3000) + "--" + b + "--\n";
    } else {
        // Plain bodies take 10 to 39 lines, from n % 30.
        body = bench::bodyLines(n, 10 + static_cast<int>(n % 30));
    }
    if (news) {
        // Lines counts the newline characters of the body as built above, multipart parts
        // included.
        int lines = 0;
        for (char c : body) lines += c == '\n';
        h += "Lines: " + std::to_string(lines) + "\n";
    }
    return h + "\n" + body;
}

// Peak resident set size of this process so far, as getrusage reports it (kilobytes on Linux).
long peakKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atol return 0, which falls into the usage message.
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [messages] [folder]\n", argv[0]);
        return 2;
    }
    const bench::WorkFolder work = bench::workFolder(argc > 2 ? argv[2] : nullptr, "bench-soupimport");
    if (work.path.empty()) return 1;
    fs::path dir = work.path;
    const bool own = work.own;
    // Made absolute because the import later changes the current directory to the packet, and
    // every cfg path below is built from dir.
    dir = fs::absolute(dir);
    const fs::path packet = dir / "packet";
    // Leftovers of an earlier run in a given folder are removed so areas start fresh and the copy
    // measures only this packet.
    fs::remove_all(packet);
    fs::remove_all(dir / "areas");
    fs::remove_all(dir / "copy");
    fs::create_directories(packet);
    fs::create_directories(dir / "areas");

    // Half mail, half news in two groups.
    {
        std::ofstream areas(packet / "AREAS", std::ios::binary);
        areas << "0000001\tEmail\tbn\tmail\n0000002\talt.bench.a\tun\n0000003\talt.bench.b\tun\n";
        std::ofstream mail(packet / "0000001.MSG", std::ios::binary);
        std::ofstream newsA(packet / "0000002.MSG", std::ios::binary);
        std::ofstream newsB(packet / "0000003.MSG", std::ios::binary);
        // Even n go to the mail file as length records; odd n split by n % 4 (1 to alt.bench.a, 3
        // to alt.bench.b), so 10000 messages give 5000 mails and 2500 articles per group.
        for (long n = 0; n < count; ++n) {
            if (n % 2 == 0) {
                bench::putLengthRecord(mail, message(n, false, ""));
            } else {
                const bool a = n % 4 == 1;
                const std::string m = message(n, true, a ? "alt.bench.a" : "alt.bench.b");
                std::ofstream& out = a ? newsA : newsB;
                // Each rnews batch line carries the article's byte size, followed by the article
                // itself.
                out << "#! rnews " << m.size() << "\n" << m;
            }
        }
    }
    // Taken before the import so the report can tell the generator's memory apart from the
    // import's.
    const long afterGenerate = peakKb();

    initmapi();
    cfg.name = "Fred Tester";
    cfg.iAddress = "fred@example.org";
    cfg.fAddress = "2:240/5.1";
    cfg.mailHeader = 1;
    cfg.attachments = (dir / "Files").string();
    cfg.emailArea.name = "Email";
    cfg.emailArea.path = (dir / "areas" / "email").string();
    // Allocated with new here and released by freeTable at the end.
    cfg.areaTable = new QVArea*[2];
    for (int i = 0; i < 2; ++i) {
        cfg.areaTable[i] = new QVArea;
        cfg.areaTable[i]->name = i == 0 ? "alt.bench.a" : "alt.bench.b";
        cfg.areaTable[i]->path = (dir / "areas" / cfg.areaTable[i]->name).string();
    }
    cfg.areaCount = 2;

    const auto c0 = Clock::now();
    // The byte copy of the same packet is timed in the same run as the baseline for the
    // import/copy ratio.
    const std::uintmax_t bytes = bench::copyFiles(packet, dir / "copy");
    const auto c1 = Clock::now();

    const fs::path old = fs::current_path();
    // The import runs with the packet folder as current directory, so Backup is created inside it;
    // the previous directory is restored right after.
    fs::current_path(packet);
    if (!std::getenv("BENCH_NO_BACKUP")) fs::create_directories("Backup");
    const auto t0 = Clock::now();
    const int mails = importSoupMail();
    const auto tm = Clock::now();
    const int articles = importSoupNews();
    const auto t1 = Clock::now();
    fs::current_path(old);

    // importTime spans both mail and news imports; tm splits it for the per-kind line.
    const double copyTime = seconds(c0, c1), importTime = seconds(t0, t1);
    const long stored = mails + articles;
    std::printf("packet: %ld messages, %.1f MB (%d mails, %d articles stored, error bits 0x%x)\n", count,
                static_cast<double>(bytes) / 1e6, mails, articles, cfg.errorFlags.load());
    std::printf("import: %.3f s, %.0f messages/s, %.1f MB/s\n", importTime, stored / importTime,
                static_cast<double>(bytes) / 1e6 / importTime);
    std::printf("        mail %.3f s, news %.3f s\n", seconds(t0, tm), seconds(tm, t1));
    std::printf("copy:   %.3f s, %.1f MB/s\n", copyTime, static_cast<double>(bytes) / 1e6 / copyTime);
    std::printf("ratio import/copy: %.1f\n", importTime / copyTime);
    std::printf("peak memory: %ld KB (after generating the packet: %ld KB)\n", peakKb(), afterGenerate);

    cfg.cleanImpExp();
    freeTable(cfg.areaTable, cfg.areaCount);
    deinitmapi();
    // Only a folder that workFolder created is removed; a folder given on the command line is
    // kept.
    if (own) fs::remove_all(dir);
    // Exit status 1 when fewer or more messages were stored than generated.
    return stored == count ? 0 : 1;
}
