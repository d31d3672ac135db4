// Debian's Postfix as an SMTP server that pipelines and takes BDAT: its own
// configuration, queue and log in the test folder, listening on port 25 of
// the private network namespace, delivering every recipient of any domain
// (but unknown@...) into one Maildir in the folder.
#include "testpeers/testpeers.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qv::testpeers {

namespace {

const char* kPostfix = "/usr/sbin/postfix";

// Postfix's master.cf service table. Every row has n in the chroot column, so the daemons resolve
// the test folder paths as written.
const char* const kMasterCf =
    "smtp      inet  n       -       n       -       -       smtpd\n"
    "pickup    unix  n       -       n       60      1       pickup\n"
    "cleanup   unix  n       -       n       -       0       cleanup\n"
    "qmgr      unix  n       -       n       300     1       qmgr\n"
    "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
    "bounce    unix  -       -       n       -       0       bounce\n"
    "defer     unix  -       -       n       -       0       bounce\n"
    "trace     unix  -       -       n       -       0       bounce\n"
    "verify    unix  -       -       n       -       1       verify\n"
    "flush     unix  n       -       n       1000?   0       flush\n"
    "proxymap  unix  -       -       n       -       -       proxymap\n"
    "smtp      unix  -       -       n       -       -       smtp\n"
    "relay     unix  -       -       n       -       -       smtp\n"
    "showq     unix  n       -       n       -       -       showq\n"
    "error     unix  -       -       n       -       -       error\n"
    "retry     unix  -       -       n       -       -       error\n"
    "discard   unix  -       -       n       -       -       discard\n"
    "local     unix  -       n       n       -       -       local\n"
    "virtual   unix  -       n       n       -       -       virtual\n"
    "anvil     unix  -       -       n       -       1       anvil\n"
    "scache    unix  -       -       n       -       1       scache\n"
    "postlog   unix-dgram n  -       n       -       1       postlogd\n";

}  // namespace

// Matches virtual_mailbox_base (mail) plus the "inbox/" mailbox from the maps file. The trailing
// slash there makes Postfix's virtual agent write a Maildir.
fs::path PostfixServer::maildir() const { return tmp_.path() / "mail" / "inbox"; }
fs::path PostfixServer::logFile() const { return tmp_.path() / "postfix.log"; }

// Returns an empty string once port 25 accepts connections. With chunking off, BDAT is not
// advertised in the EHLO reply.
std::string PostfixServer::start(bool chunking) {
    if (!fs::exists(kPostfix) || !fs::exists("/usr/lib/postfix/sbin/smtpd"))
        return "Postfix is not installed (scripts/install-deps.sh --tests)";
    if (auto why = enterNetNamespace(); !why.empty()) return why;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return "no user 'nobody' for the mailbox";
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const fs::path d = tmp_.path();
    for (const char* sub : {"etc", "queue", "data", "mail"}) fs::create_directories(d / sub);
    // The delivery agent writes as nobody; the daemons keep their data as postfix.
    if (::chown((d / "mail").c_str(), uid, gid) != 0) return "cannot hand the mail folder to nobody";
    // The data folder belongs to the mail_owner account named in main.cf.
    const passwd* owner = ::getpwnam("postfix");
    if (owner == nullptr || ::chown((d / "data").c_str(), owner->pw_uid, owner->pw_gid) != 0)
        return "no user 'postfix' for Postfix's data folder";
    {
        // Regexp maps: every address that does not begin with unknown@ maps to the inbox mailbox,
        // and every domain counts as a virtual mailbox domain. Both streams close at the end of
        // the block, before Postfix starts.
        std::ofstream m(d / "etc" / "maps");
        m << "!/^unknown@/ inbox/\n";
        std::ofstream dom(d / "etc" / "domains");
        dom << "/./ any\n";
    }
    {
        std::ofstream c(d / "etc" / "main.cf");
        // mydestination is empty and local delivery is routed to the error transport, so all mail
        // goes through the virtual agent as nobody into the test Maildir.
        c << "compatibility_level = 3.6\n"
             "queue_directory = " << (d / "queue").string() << "\n"
             "data_directory = " << (d / "data").string() << "\n"
             "maillog_file = " << logFile().string() << "\n"
             "maillog_file_prefixes = " << d.string() << "\n"
             "mail_owner = postfix\n"
             "setgid_group = postdrop\n"
             "inet_interfaces = 127.0.0.1\n"
             "inet_protocols = ipv4\n"
             "myhostname = postfix.qv.test\n"
             "mydomain = qv.test\n"
             "mydestination =\n"
             "mynetworks = 127.0.0.0/8\n"
             "relay_domains =\n"
             "alias_maps =\n"
             "alias_database =\n"
             "local_transport = error:no local delivery\n"
             "smtpd_banner = $myhostname ESMTP\n"
             "smtputf8_enable = no\n"
             "biff = no\n"
             "virtual_mailbox_domains = regexp:" << (d / "etc" / "domains").string() << "\n"
             "virtual_mailbox_base = " << (d / "mail").string() << "\n"
             "virtual_mailbox_maps = regexp:" << (d / "etc" / "maps").string() << "\n"
             "virtual_minimum_uid = 1\n"
             "virtual_uid_maps = static:" << uid << "\n"
             "virtual_gid_maps = static:" << gid << "\n";
        if (!chunking) c << "smtpd_discard_ehlo_keywords = chunking\n";
    }
    {
        std::ofstream c(d / "etc" / "master.cf");
        c << kMasterCf;
    }
    // start-fg keeps the master in the foreground under the Daemon, reading its configuration from
    // the test etc folder.
    if (auto why = daemon_.start({kPostfix, "-c", (d / "etc").string(), "start-fg"}, {}, d / "postfix.out", d);
        !why.empty())
        return why;
    if (!waitForPort(port(), std::chrono::seconds(20))) {
        std::string log = readAll(d / "postfix.out") + readAll(logFile());
        stop();
        return "Postfix did not start listening:\n" + log;
    }
    return {};
}

// If master.pid is missing or empty, atol gives 0 and the direct signal is skipped. Otherwise the
// master gets SIGTERM and up to 250 × 20 ms = 5 s to exit before SIGKILL.
void PostfixServer::stop() {
    // The master leads a process group of its own: it is told to end, and
    // ends its children, before the starter's group goes.
    const std::string pidText = readAll(tmp_.path() / "queue" / "pid" / "master.pid");
    const pid_t master = static_cast<pid_t>(std::atol(pidText.c_str()));
    if (master > 1 && ::kill(master, SIGTERM) == 0) {
        for (int i = 0; i < 250 && ::kill(master, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::kill(master, 0) == 0) ::kill(master, SIGKILL);
    }
    daemon_.stop();
}

// Reads only new/, in directory iteration order, which is not sorted.
std::vector<std::string> PostfixServer::delivered() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(maildir() / "new", ec))
        if (e.is_regular_file()) out.push_back(readAll(e.path()));
    return out;
}

// Any regular file under one of these queue folders means mail is still pending. A missing folder
// only sets ec and counts as empty.
bool PostfixServer::queueEmpty() const {
    std::error_code ec;
    for (const char* q : {"incoming", "active", "deferred", "maildrop", "hold"})
        for (auto& e : fs::recursive_directory_iterator(tmp_.path() / "queue" / q, ec))
            if (e.is_regular_file()) return false;
    return true;
}

std::vector<std::string> PostfixServer::deliveredWhenDone(std::chrono::milliseconds timeout) const {
    // A client that went away may leave whole transactions that the server
    // takes after it: done when every session it logged has ended and the
    // queue is empty.
    auto count = [](const std::string& log, const std::string& what) {
        std::size_t n = 0;
        // Counts non-overlapping and overlapping matches alike, by resuming one byte past each
        // hit. "]: connect from " is not contained in "]: disconnect from ", so the two counts
        // stay apart.
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // A short pause first, so sessions that just ended have time to reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const std::string log = readAll(logFile());
        // For example, two connects and one disconnect keep the loop waiting. After the timeout,
        // whatever has been delivered so far is returned.
        if (queueEmpty() && count(log, "]: connect from ") == count(log, "]: disconnect from ")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return delivered();
}

}  // namespace qv::testpeers
