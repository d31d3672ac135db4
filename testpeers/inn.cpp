// INN with its own configuration, spool, databases and sockets under the test
// folder; INN's programs find it through INNCONF.
#include "testpeers/testpeers.h"

#include <ctime>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qv::testpeers {

namespace {

const std::string kBin = "/usr/lib/news/bin";

// Truncates any existing file. Open or write errors are not reported.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The root is changed with chown, and every entry below it with lchown, so symlinks are re-owned
// rather than their targets. The walk stops quietly at the first failure.
void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
    std::error_code ec;
    if (::chown(root.c_str(), uid, gid) != 0) return;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
        if (::lchown(e.path().c_str(), uid, gid) != 0) return;
}

// For example, status 1 after a timeout with output "x" gives "status 1 (timed out): x".
std::string describe(const RunResult& r) {
    return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") + ": " + r.output;
}

}  // namespace

fs::path NntpServer::inncnf() const { return tmp_.path() / "etc" / "inn.conf"; }
fs::path NntpServer::logDir() const { return tmp_.path() / "log"; }

// Every INN program this class runs gets INNCONF pointing at the test inn.conf, so it reads the
// test folder's paths instead of the system ones.
std::map<std::string, std::string> NntpServer::env() const {
    return {{"INNCONF", inncnf().string()}};
}

// Builds the whole INN tree as root, then hands it to the news user. Returns an empty string on
// success, otherwise the reason.
std::string NntpServer::setUp(const Options& options) {
    const passwd* pw = ::getpwnam("news");
    if (pw == nullptr) return "no user 'news'";
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const fs::path d = tmp_.path();
    // Every path that inn.conf names is created here, before any INN program reads the
    // configuration.
    for (const char* sub : {"etc", "etc/filter", "db", "log", "run", "tmp", "http", "spool/articles",
                            "spool/overview", "spool/incoming/tmp", "spool/incoming/bad",
                            "spool/outgoing", "spool/archive"})
        fs::create_directories(d / sub);
    const auto p = [&](const char* sub) { return (d / sub).string(); };
    // Only the program paths point at the installed INN under /usr/lib/news. Configuration,
    // databases, logs, run files and the spool all lie in the test folder. mta and mailcmd run
    // /bin/true, so no mail leaves the test.
    writeFile(d / "etc/inn.conf",
              "organization: \"Quorvane tests\"\n"
              "pathhost: news.test.invalid\n"
              "domain: test.invalid\n"
              "fromhost: test.invalid\n"
              "server: 127.0.0.1\n"
              "bindaddress: 127.0.0.1\n"
              "port: 119\n"
              "ovmethod: tradindexed\n"
              "hismethod: hisv6\n"
              "enableoverview: true\n"
              "storeonxref: true\n"
              "wireformat: true\n"
              "artcutoff: 0\n"
              "pgpverify: false\n"
              "doinnwatch: false\n"
              "htmlstatus: false\n"
              "status: 0\n"
              "timer: 0\n"
              "logstatus: false\n"
              "nnrpdloadlimit: 0\n"
              "readerswhenstopped: true\n"
              "mta: \"/bin/true %s\"\n"
              "mailcmd: /bin/true\n"
              "pathnews: /usr/lib/news\n"
              "pathbin: /usr/lib/news/bin\n"
              "pathcontrol: /usr/lib/news/bin/control\n"
              "pathfilter: " + p("etc/filter") + "\n"
              "pathetc: " + p("etc") + "\n"
              "pathdb: " + p("db") + "\n"
              "pathlog: " + p("log") + "\n"
              "pathrun: " + p("run") + "\n"
              "pathtmp: " + p("tmp") + "\n"
              "pathhttp: " + p("http") + "\n"
              "pathspool: " + p("spool") + "\n"
              "patharticles: " + p("spool/articles") + "\n"
              "pathoverview: " + p("spool/overview") + "\n"
              "pathincoming: " + p("spool/incoming") + "\n"
              "pathoutgoing: " + p("spool/outgoing") + "\n"
              "patharchive: " + p("spool/archive") + "\n");
    // A newsfeeds file with only the ME entry, so articles are not fed to any other site.
    writeFile(d / "etc/newsfeeds", "ME:*::\n");
    // No feeding peers: 127.0.0.1 is a reader, rnews comes through the local socket.
    writeFile(d / "etc/incoming.conf", "streaming: true\nmax-connections: 8\n");
    writeFile(d / "etc/storage.conf", "method tradspool {\n    newsgroups: *\n    class: 0\n}\n");
    writeFile(d / "etc/expire.ctl", "/remember/:11\n*:A:1:10:never\n");
    // These files are created empty so that they exist in the test folder.
    writeFile(d / "etc/inn-secrets.conf", "");
    writeFile(d / "etc/distributions", "");
    writeFile(d / "etc/moderators", "");
    writeFile(d / "etc/subscriptions", "");
    writeFile(d / "etc/control.ctl", "");
    if (options.requireAuth) {
        // openssl reads the password from stdin, so it never appears in an argument list. The
        // trailing newline of its output is trimmed before the user:hash line is written for
        // ckpasswd.
        RunResult hash = run({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, {}, password_ + "\n");
        if (hash.status != 0) return "openssl passwd: " + describe(hash);
        std::string h = hash.output;
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
        writeFile(d / "etc/readers.passwd", user_ + ":" + h + "\n");
        // Readers from loopback must authenticate through ckpasswd against that file. The access
        // block is keyed on the user name and grants the caller's readerAccess on every group.
        writeFile(d / "etc/readers.conf",
                  "auth \"local\" {\n    hosts: \"127.0.0.1, ::1, localhost\"\n"
                  "    auth: \"ckpasswd -f " + p("etc/readers.passwd") + "\"\n}\n"
                  "access \"local\" {\n    users: \"" + user_ + "\"\n    newsgroups: \"*\"\n"
                  "    access: " + options.readerAccess + "\n}\n");
    } else {
        // Without authentication, loopback readers get the default identity <local>, and access is
        // matched on that identity.
        writeFile(d / "etc/readers.conf",
                  "auth \"local\" {\n    hosts: \"127.0.0.1, ::1, localhost\"\n"
                  "    default: \"<local>\"\n}\n"
                  "access \"local\" {\n    users: \"<local>\"\n    newsgroups: \"*\"\n"
                  "    access: " + options.readerAccess + "\n}\n");
    }
    // Seeds the control, control.cancel and junk groups. Each line is the group name, two
    // ten-digit article numbers and a flag.
    writeFile(d / "db/active",
              "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
              "junk 0000000000 0000000001 n\n");
    writeFile(d / "db/active.times", "");
    writeFile(d / "db/newsgroups", "");
    writeFile(d / "db/history", "");
    // Everything below the test folder goes to the news user, while the folder itself is set back
    // to root ownership.
    chownTree(d, uid, gid);
    ::chown(d.c_str(), 0, 0);
    // makedbz runs as the current user and creates database files in db/. They are handed to news
    // again in the next step.
    RunResult dbz = run({kBin + "/makedbz", "-i", "-o"}, env());
    if (dbz.status != 0) return "makedbz: " + describe(dbz);
    chownTree(d / "db", uid, gid);
    return {};
}

// Returns an empty string once innd answers and every requested group exists. On any failure after
// launch, the server is stopped before returning.
std::string NntpServer::start(const Options& options) {
    if (!fs::exists(kBin + "/innd") || !fs::exists(kBin + "/rnews"))
        return "INN is not installed (scripts/install-deps.sh --tests)";
    if (auto why = enterNetNamespace(); !why.empty()) return why;
    if (auto why = setUp(options); !why.empty()) return "INN set-up failed: " + why;
    // innd -f stays in the foreground, so the Daemon tracks it directly. On a crash, the watchdog
    // removes the whole test folder.
    if (auto why = daemon_.start({kBin + "/innd", "-f"}, env(), tmp_.path() / "innd.out", tmp_.path());
        !why.empty())
        return why;
    // Readiness is checked by asking innd for its mode over the control channel. The loop retries
    // every 50 ms and gives up after 15 s, or as soon as the daemon exits. The port is then
    // checked separately.
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ready && std::chrono::steady_clock::now() < end && daemon_.running()) {
        ready = ctlinnd({"-t", "2", "mode"}).status == 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready || !waitForPort(port(), std::chrono::seconds(5))) {
        std::string log = readAll(tmp_.path() / "innd.out") + readAll(logDir() / "news.err") +
                          readAll(logDir() / "news.notice");
        stop();
        return "innd did not start:\n" + log;
    }
    // Groups are created through the running server, so startup has to succeed first. The first
    // group that fails stops innd.
    for (const auto& g : options.groups)
        if (auto why = newGroup(g); !why.empty()) {
            stop();
            return why;
        }
    return {};
}

// Runs ctlinnd only while innd is alive; otherwise the call would just wait out its timeout.
void NntpServer::stop() {
    // innd leaves its loop for a control command sooner than for SIGTERM.
    if (daemon_.running()) ctlinnd({"-t", "5", "shutdown", "test ends"});
    daemon_.stop();
}

// Prefixes the binary and -s. For example, {"-t","2","mode"} runs "<bin>/ctlinnd -s -t 2 mode"
// with INNCONF set and a 10 s limit.
RunResult NntpServer::ctlinnd(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kBin + "/ctlinnd", "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env(), {}, std::chrono::seconds(10));
}

std::string NntpServer::newGroup(const std::string& name) {
    // The arguments give the group name, the flag y and qvtest as the creator.
    RunResult r = ctlinnd({"-t", "5", "newgroup", name, "y", "qvtest"});
    return r.status == 0 ? std::string() : "ctlinnd newgroup " + name + ": " + describe(r);
}

std::string NntpServer::rnews(const std::string& articleOrBatch) {
    // -N: no retry files on failure, the caller sees the failure at once.
    RunResult r = run({kBin + "/rnews", "-N"}, env(), articleOrBatch, std::chrono::seconds(20));
    // A timeout counts as a failure even when the exit status is 0.
    if (r.status != 0 || r.timedOut) return "rnews: " + describe(r);
    return {};
}

std::string NntpServer::feedNumbered(const std::vector<std::pair<std::string, int>>& groups) {
    // The Date header is taken five seconds before now, in UTC to match the +0000 zone.
    const std::time_t now = std::time(nullptr) - 5;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string feed;
    for (const auto& [group, count] : groups)
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            const std::string a = "Path: feeder.test.invalid!not-for-mail\nFrom: Ann <ann@example.net>\n"
                                  "Newsgroups: " + group + "\nSubject: article " + n + "\nMessage-ID: <" + group +
                                  "." + n + "@test.invalid>\nDate: " + date + "\nLines: 1\n\nbody " + n + "\n";
            feed += "#! rnews " + std::to_string(a.size()) + "\n" + a;
        }
    return rnews(feed);
}

}  // namespace qv::testpeers
