// What the stored newsgroup list (allgrps.txt, as one Retrieve of a full news
// server leaves it) costs the runs that do not show it. In each round, with
// no stored group and with the whole list, one after the other:
//
//   - an empty batch run (`quorvane IN`, SOUP, nothing to fetch);
//   - a batch run with the new-group query: POP3 from Dovecot (an empty
//     mailbox), then NEWGROUPS from INN, which names 10 new groups;
//   - the window program from its start to its main window, and its
//     shut-down when that window closes (Qt's offscreen platform).
//
//   bench_newsgroups [stored groups] [rounds] [program folder]
// Defaults: 100000 groups, 7 rounds, the built program (another folder holds,
// say, an earlier build). The window program is this benchmark itself,
// started again as the program with windows (it is built from the same
// start-up). Medians count; a ratio is the median of each round's pair.
// The query part needs root (a private network namespace for the servers).

#include "app/bench/benchprocess.h"
#include "app/startup.h"
#include "app/tests/apptest_helper.h"
#include "app/windows/newsgroupwindow.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"
#include "platform/posixfile/posixfile.h"
#include "platform/profile/qvprofile.h"
#include "testpeers/testpeers.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::Timed;
using bench::timeProcess;

namespace {

constexpr const char* windowChild = "--window-child";
constexpr int newGroupCount = 10;

// ---- the window program, started again from this file

// The windows' front end, which notes when the main window is up (the first
// turn of its event loop) and then closes it.
class TimedWindows : public FrontEnd {
public:
    void start(int& argc, char** argv) override { inner_->start(argc, argv); }
    bool run(InstanceGuard& guard, const CommandLine& commandLine, int guardFd, int signalFd) override {
        QTimer::singleShot(0, [] {
            QCoreApplication::processEvents();
            const auto now = Clock::now().time_since_epoch();
            if (std::FILE* f = std::fopen(std::getenv("QV_BENCH_SHOWN"), "w")) {
                std::fprintf(f, "%lld\n",
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fclose(f);
            }
            // Asked for: the first newsgroup window, which reads the stored list.
            if (const char* opened = std::getenv("QV_BENCH_GROUPS_OPENED")) {
                const auto before = Clock::now();
                auto* groups = new NewsgroupWindow(nullptr, {});
                groups->show();
                QCoreApplication::processEvents();
                const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
                if (std::FILE* f = std::fopen(opened, "w")) {
                    std::fprintf(f, "%.6f\n", seconds);
                    std::fclose(f);
                }
                delete groups;
            }
            QApplication::closeAllWindows();
        });
        return inner_->run(guard, commandLine, guardFd, signalFd);
    }

private:
    std::unique_ptr<FrontEnd> inner_ = makeWindowFrontEnd();
};

struct WindowRun {
    double start = 0;     // to the main window
    double shutDown = 0;  // from its close to the process's end
    long peakKb = 0;
    bool ok = false;
};

// The first newsgroup window of a window program, from its making to its
// first painted turn; negative when it could not be timed.
double timeGroupsWindow(Sandbox& sb, const fs::path& self, const std::string& ini) {
    const fs::path opened = sb.root() / "opened";
    fs::remove(opened);
    sb.env["QT_QPA_PLATFORM"] = "offscreen";
    sb.env["QV_BENCH_SHOWN"] = (sb.root() / "shown").string();
    sb.env["QV_BENCH_GROUPS_OPENED"] = opened.string();
    const Timed t = timeProcess(sb, self, {windowChild, "-I", ini}, std::chrono::seconds(60));
    for (const char* k : {"QT_QPA_PLATFORM", "QV_BENCH_SHOWN", "QV_BENCH_GROUPS_OPENED"}) sb.env.erase(k);
    std::ifstream in(opened);
    double seconds = -1;
    if (!(in >> seconds) || !t.ok) return -1;
    return seconds;
}

WindowRun timeWindows(Sandbox& sb, const fs::path& self, const std::string& ini) {
    const fs::path shown = sb.root() / "shown";
    fs::remove(shown);
    sb.env["QT_QPA_PLATFORM"] = "offscreen";
    sb.env["QV_BENCH_SHOWN"] = shown.string();
    const Timed t = timeProcess(sb, self, {windowChild, "-I", ini}, std::chrono::seconds(60));
    sb.env.erase("QT_QPA_PLATFORM");
    sb.env.erase("QV_BENCH_SHOWN");
    WindowRun w;
    std::ifstream in(shown);
    long long ns = 0;
    if (!(in >> ns) || !t.ok) return w;
    const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))};
    w.start = std::chrono::duration<double>(at - t.started).count();
    w.shutDown = std::chrono::duration<double>(t.ended - at).count();
    w.peakKb = t.peakKb;
    w.ok = true;
    return w;
}

// ---- files

// A full server's list: a few dozen top hierarchies, thousands of
// sub-hierarchies, about 30 groups in each, every one described.
void writeGroups(const fs::path& file, long n) {
    static const char* const tops[] = {"alt", "comp", "de", "fr", "misc", "news", "rec", "sci", "soc", "talk",
                                       "uk", "it", "nl", "se", "at", "ch", "es", "fi", "no", "pl"};
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < n; ++i) {
        out << tops[i % 20] << ".topic" << (i / 20) % 170 << ".sub" << (i / 3400) % 5 << ".group" << i
            << "\tDiscussion of the subjects of group number " << i << ".\n";
    }
}

std::string writeProfile(const fs::path& dir, const std::string& name, bool tcpip, std::time_t newstime,
                         const qv::testpeers::Pop3Server* pop) {
    // Through the settings object: it scrambles the password as the program
    // reads it.
    cfg.INIpath = (dir / name).string();
    cfg.name = "Fred Tester";
    cfg.iAddress = "fred@example.org";
    cfg.fAddress = "2:240/5.1";
    cfg.log = "bench.log";
    cfg.importMail = cfg.importNews = tcpip ? transportTcpip : transportSoup;
    cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.POP3server = cfg.NNTPserver = tcpip ? "127.0.0.1" : "";
    cfg.POP3user = pop ? pop->user() : "";
    cfg.POP3pass = pop ? pop->password() : "";
    cfg.newGroups = tcpip ? 1 : 0;
    cfg.newstime = newstime;
    cfg.emailArea.name = "Email";
    cfg.emailArea.path = (dir / "areas" / "email").string();
    fs::remove(cfg.INIpath);
    cfg.saveINI();
    return cfg.INIpath;
}

struct Side {
    std::vector<double> empty, emptyPeak, query, queryPeak, start, shutDown, windowPeak, groupsWindow;
};

void printSide(const char* name, const Side& s, bool query) {
    std::printf("%-14s empty IN %.4f s %.1f MiB", name, median(s.empty), median(s.emptyPeak));
    if (query) std::printf(" | new-group query IN %.4f s %.1f MiB", median(s.query), median(s.queryPeak));
    std::printf(" | window: main window %.4f s, shut-down %.4f s, %.1f MiB | first newsgroup window %.4f s\n",
                median(s.start), median(s.shutDown), median(s.windowPeak), median(s.groupsWindow));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], windowChild) == 0) {
        argv[1] = argv[0];
        TimedWindows windows;
        return quorvaneMain(argc - 1, argv + 1, windows);
    }
    const long stored = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (stored <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [stored groups] [rounds] [program folder]\n", argv[0]);
        return 2;
    }
    const fs::path bin = argc > 3 ? argv[3] : QV_BIN_DIR;
    initmapi();
    Sandbox sb;

    // The window program beside its catalogue, as the program is; its
    // libraries are the program folder's (run path $ORIGIN/../bin).
    const fs::path self = sb.root() / "windows" / "bench_newsgroups";
    fs::create_directories(self.parent_path());
    fs::copy_file("/proc/self/exe", self);
    fs::copy_file(bin / "QVaneLEN.txt", self.parent_path() / "QVaneLEN.txt");
    fs::create_directory_symlink(fs::absolute(bin), sb.root() / "bin");

    const fs::path groups = sb.root() / "groups.txt";
    writeGroups(groups, stored);

    // The servers; INN's new groups are the only ones after `since`.
    using namespace qv::testpeers;
    Pop3Server pop;
    NntpServer inn;
    std::string why = enterNetNamespace();
    if (why.empty()) why = pop.start();
    if (why.empty()) why = inn.start();
    std::time_t since = 0;
    if (why.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        since = std::time(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (int i = 0; i < newGroupCount && why.empty(); ++i) why = inn.newGroup("bench.new.group" + std::to_string(i));
    }
    const bool query = why.empty();
    if (!query) std::printf("no new-group query: %s\n", why.c_str());

    Side none, full;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round starts with the other side, so that neither always
        // meets a warmer machine.
        for (int k = 0; k < 2; ++k) {
            const bool withList = (k + r) % 2 == 1;
            Side& side = withList ? full : none;
            fs::remove_all(sb.work());
            fs::create_directories(sb.work() / "areas");
            // On disk before the runs, as a list kept from an earlier day is:
            // a run that flushes the file must not pay for this copy.
            if (withList) {
                fs::copy_file(groups, sb.work() / "allgrps.txt");
                qv::syncPath(sb.work() / "allgrps.txt");
            }
            const std::string soup = writeProfile(sb.work(), "soup.ini", false, 0, nullptr);
            const std::string tcpip = writeProfile(sb.work(), "tcpip.ini", true, since, &pop);

            const Timed empty = timeProcess(sb, bin / "quorvane", {"-I", soup, "IN"}, std::chrono::seconds(60));
            const WindowRun w = timeWindows(sb, self, soup);
            const double groupsWindow = timeGroupsWindow(sb, self, soup);
            Timed q;
            if (query) {
                q = timeProcess(sb, bin / "quorvane", {"-I", tcpip, "IN"}, std::chrono::seconds(120));
                const long reports = bench::messageCount(sb.work() / "areas" / "email");
                if (!q.ok || reports != 1) {
                    std::fprintf(stderr, "round %d: the query run %s, %ld netmails\n%s\n", r + 1,
                                 q.ok ? "ended well" : "failed", reports,
                                 sb.readFile(sb.work() / "bench.log").c_str());
                    ++failures;
                }
            }
            if (!empty.ok || !w.ok || groupsWindow < 0) {
                std::fprintf(stderr, "round %d: empty IN %d, window %d\n%s\n", r + 1, empty.ok, w.ok,
                             sb.readFile(sb.root() / "stderr0").c_str());
                ++failures;
            }
            side.empty.push_back(empty.seconds);
            side.emptyPeak.push_back(empty.peakKb / 1024.0);
            side.query.push_back(q.seconds);
            side.queryPeak.push_back(q.peakKb / 1024.0);
            side.start.push_back(w.start);
            side.shutDown.push_back(w.shutDown);
            side.windowPeak.push_back(w.peakKb / 1024.0);
            side.groupsWindow.push_back(groupsWindow);
            std::printf("round %d, %6ld groups: empty IN %.4f s, query IN %.4f s, window %.4f s + %.4f s\n", r + 1,
                        withList ? stored : 0L, empty.seconds, q.seconds, w.start, w.shutDown);
        }
    }

    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
        return median(r);
    };
    std::printf("medians of %d rounds:\n", rounds);
    printSide("0 groups:", none, query);
    const std::string name = std::to_string(stored) + " groups:";
    printSide(name.c_str(), full, query);
    std::printf("ratios %ld / 0: empty IN %.2f x (+%.1f MiB)", stored, ratio(full.empty, none.empty),
                median(full.emptyPeak) - median(none.emptyPeak));
    if (query)
        std::printf(", query IN %.2f x (+%.1f MiB)", ratio(full.query, none.query),
                    median(full.queryPeak) - median(none.queryPeak));
    std::printf(", main window %.2f x, shut-down %.2f x (+%.1f MiB)\n", ratio(full.start, none.start),
                ratio(full.shutDown, none.shutDown), median(full.windowPeak) - median(none.windowPeak));
    std::printf("first newsgroup window (reads the stored list): %.4f s with 0, %.4f s with %ld groups\n",
                median(none.groupsWindow), median(full.groupsWindow), stored);
    deinitmapi();
    return failures == 0 ? 0 : 1;
}
