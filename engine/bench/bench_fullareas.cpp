// The same SOUP packet imported and reply-linked into fresh areas and into
// areas that already hold many messages, as a user's areas do after months:
// the import and the linking should cost the same in both.
//
//   bench_fullareas [messages per group in the full areas] [rounds] [folder]
// Defaults: 20000 (five groups: 100,000 messages), 3 rounds; the median
// round counts. The packet: 1,000 mails and 1,000 articles in five groups;
// every third article answers an article of its group (every other one an
// article of the full area, the rest one of the packet) and names first the
// root of its thread, which is in no area (expired long ago), as real
// References do. The full areas were filled and linked by the same import
// beforehand; "full, first run" takes away what the linking keeps beside the
// areas, so it shows the run that has to read the areas once.

#include <algorithm>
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
#include "engine/replylinks.h"
#include "engine/soup/soupimport.h"
#include "platform/msgapi/msgapi.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int groups = 5;
constexpr long packetMails = 1000;
constexpr long packetArticles = 1000;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string groupName(int g) { return "alt.bench.g" + std::to_string(g); }

std::string articleId(const std::string& batch, int g, long n) {
    return "<" + std::to_string(n) + "." + batch + ".g" + std::to_string(g) + "@example.com>";
}

std::string message(const std::string& id, const std::string& group, const std::string& refs, long n) {
    std::string h = "From: Sender " + std::to_string(n % 97) + " <user" + std::to_string(n % 97) +
                    "@example.com>\nSubject: Message number " + std::to_string(n) + "\nMessage-ID: " + id +
                    "\nDate: Mon, 5 Jun 1995 12:34:56 +0100\n";
    if (!group.empty()) h += "Newsgroups: " + group + "\n";
    else h += "To: Fred Tester <fred@example.org>\n";
    if (!refs.empty()) h += "References: " + refs + "\n";
    const int lines = 10 + static_cast<int>(n % 30);
    if (!group.empty()) h += "Lines: " + std::to_string(lines) + "\n";
    return h + "\n" + bench::bodyLines(n, lines);
}

void writeAreasFile(const fs::path& dir, bool mail) {
    std::ofstream areas(dir / "AREAS", std::ios::binary);
    if (mail) areas << "0000000\tEmail\tbn\tmail\n";
    for (int g = 0; g < groups; ++g) areas << "000000" << g + 1 << "\t" << groupName(g) << "\tun\n";
}

// perGroup articles per group (batch "old"), every third a reply within the
// batch behind an expired root.
void writePrefill(const fs::path& dir, long perGroup) {
    fs::create_directories(dir);
    writeAreasFile(dir, false);
    for (int g = 0; g < groups; ++g) {
        std::ofstream out(dir / ("000000" + std::to_string(g + 1) + ".MSG"), std::ios::binary);
        for (long n = 0; n < perGroup; ++n) {
            std::string refs;
            if (n % 3 == 2) refs = "<root" + std::to_string(n) + ".old@example.net> " + articleId("old", g, n - 2);
            const std::string m = message(articleId("old", g, n), groupName(g), refs, n);
            out << "#! rnews " << m.size() << "\n" << m;
        }
    }
}

void writePacket(const fs::path& dir, long perGroup) {
    fs::create_directories(dir);
    writeAreasFile(dir, true);
    {
        std::ofstream mail(dir / "0000000.MSG", std::ios::binary);
        for (long n = 0; n < packetMails; ++n)
            bench::putLengthRecord(mail, message("<" + std::to_string(n) + ".mail@example.com>", "",
                                                 n % 3 == 2 ? "<" + std::to_string(n - 2) + ".mail@example.com>" : "",
                                                 n));
    }
    const long perPacketGroup = packetArticles / groups;
    for (int g = 0; g < groups; ++g) {
        std::ofstream out(dir / ("000000" + std::to_string(g + 1) + ".MSG"), std::ios::binary);
        for (long n = 0; n < perPacketGroup; ++n) {
            std::string refs;
            if (n % 3 == 2) {
                // Every other reply answers an old article somewhere in the full area.
                const std::string parent = (n / 3) % 2 == 0 ? articleId("new", g, n - 2)
                                                            : articleId("old", g, (n * 7919) % perGroup);
                refs = "<root" + std::to_string(n) + ".new@example.net> " + parent;
            }
            const std::string m = message(articleId("new", g, n), groupName(g), refs, n);
            out << "#! rnews " << m.size() << "\n" << m;
        }
    }
}

void setAreas(const fs::path& areas) {
    cfg.emailArea.path = (areas / "email").string();
    for (int g = 0; g < groups; ++g) cfg.areaTable[g]->path = (areas / groupName(g)).string();
}

struct Times {
    double store = 0;
    double link = 0;
    int stored = 0;
};

// Imports the packet in `packet` into the areas of cfg and links the replies.
Times importAndLink(const fs::path& packet) {
    const fs::path old = fs::current_path();
    fs::current_path(packet);
    const auto t0 = Clock::now();
    Times t;
    t.stored = importSoupMail() + importSoupNews();
    const auto t1 = Clock::now();
    linkMailReplies(0);
    linkNewsReplies(1);
    const auto t2 = Clock::now();
    fs::current_path(old);
    cfg.cleanImpExp();
    t.store = seconds(t0, t1);
    t.link = seconds(t1, t2);
    return t;
}

// The area files alone: what this program keeps beside them is left out.
void copyAreaFiles(const fs::path& from, const fs::path& to, bool keepOwnFiles) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string ext = e.path().extension().string();
        if (!keepOwnFiles && std::find(std::begin(MsgAreaFileEndings), std::end(MsgAreaFileEndings), ext) ==
                                 std::end(MsgAreaFileEndings))
            continue;
        fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long perGroup = argc > 1 ? std::atol(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (perGroup < 10 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [messages per group, at least 10] [rounds] [folder]\n", argv[0]);
        return 2;
    }
    const bench::WorkFolder work = bench::workFolder(argc > 3 ? argv[3] : nullptr, "bench-fullareas");
    if (work.path.empty()) return 1;
    const fs::path dir = fs::absolute(work.path);
    for (const char* sub : {"prefill", "packet", "template", "areas"}) fs::remove_all(dir / sub);
    writePrefill(dir / "prefill", perGroup);
    writePacket(dir / "packet", perGroup);

    initmapi();
    cfg.name = "Fred Tester";
    cfg.iAddress = "fred@example.org";
    cfg.fAddress = "2:240/5.1";
    cfg.attachments = (dir / "Files").string();
    cfg.emailArea.name = "Email";
    cfg.areaTable = new QVArea*[groups];
    for (int g = 0; g < groups; ++g) {
        cfg.areaTable[g] = new QVArea;
        cfg.areaTable[g]->name = groupName(g);
    }
    cfg.areaCount = groups;

    // The full areas, filled and linked as earlier runs would have.
    const auto p0 = Clock::now();
    fs::create_directories(dir / "template");
    setAreas(dir / "template");
    const Times fill = importAndLink(dir / "prefill");
    std::printf("full areas: %d articles in %d groups, filled in %.1f s\n", fill.stored, groups,
                seconds(p0, Clock::now()));
    long packetBytes = 0;
    for (const auto& e : fs::directory_iterator(dir / "packet")) packetBytes += static_cast<long>(e.file_size());

    std::vector<double> freshStore, freshLink, fullStore, fullLink, firstStore, firstLink;
    int failures = fill.stored == perGroup * groups ? 0 : 1;
    const long expected = packetMails + packetArticles;
    auto round = [&](const char* what, bool full, bool keepOwnFiles, std::vector<double>& store,
                     std::vector<double>& link, int r) {
        fs::remove_all(dir / "areas");
        if (full) copyAreaFiles(dir / "template", dir / "areas", keepOwnFiles);
        else fs::create_directories(dir / "areas");
        setAreas(dir / "areas");
        cfg.errorFlags = 0;
        const Times t = importAndLink(dir / "packet");
        if (t.stored != expected || cfg.errorFlags != 0) {
            std::fprintf(stderr, "%s round %d: %d of %ld stored, error bits 0x%x\n", what, r, t.stored, expected,
                         cfg.errorFlags.load());
            ++failures;
        }
        store.push_back(t.store);
        link.push_back(t.link);
        std::printf("round %d %-16s store %.3f s, link %.3f s, together %.3f s\n", r, what, t.store, t.link,
                    t.store + t.link);
    };
    for (int r = 1; r <= rounds; ++r) {
        round("fresh", false, false, freshStore, freshLink, r);
        round("full", true, true, fullStore, fullLink, r);
        round("full, first run", true, false, firstStore, firstLink, r);
    }
    const double fresh = median(freshStore) + median(freshLink);
    const double full = median(fullStore) + median(fullLink);
    const double first = median(firstStore) + median(firstLink);
    std::printf("packet: %ld mails + %ld articles in %d groups, %.1f MB\n", packetMails, packetArticles, groups,
                static_cast<double>(packetBytes) / 1e6);
    std::printf("fresh areas:              %.3f s (store %.3f s, link %.3f s)\n", fresh, median(freshStore),
                median(freshLink));
    std::printf("areas of %ld messages:    %.3f s (store %.3f s, link %.3f s)\n", perGroup * groups, full,
                median(fullStore), median(fullLink));
    std::printf("  the same, first run:    %.3f s (store %.3f s, link %.3f s)\n", first, median(firstStore),
                median(firstLink));
    std::printf("ratio full/fresh: %.2f (first run %.2f)\n", full / fresh, first / fresh);

    freeTable(cfg.areaTable, cfg.areaCount);
    deinitmapi();
    if (work.own) fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
