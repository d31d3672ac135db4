// Dovecot serving POP3 only, for one user with a Maildir in the test folder.
#include "testpeers/testpeers.h"

#include <algorithm>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace qv::testpeers {

namespace {

const char* kDovecot = "/usr/sbin/dovecot";

// The mail user: Dovecot will not serve mail as root.
bool mailUser(uid_t& uid, gid_t& gid) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
    std::error_code ec;
    if (::chown(root.c_str(), uid, gid) != 0) return;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
        if (::chown(e.path().c_str(), uid, gid) != 0) return;
}

}  // namespace

fs::path Pop3Server::maildir() const { return tmp_.path() / "Maildir"; }
fs::path Pop3Server::logFile() const { return tmp_.path() / "dovecot.log"; }

// Returns an empty string on success, otherwise the reason the server could not be brought up. The
// steps run in order: check the install, enter the namespace, build the folders, write the
// password and configuration files, launch, then wait for the port.
std::string Pop3Server::start() {
    if (!fs::exists(kDovecot) || !fs::exists("/usr/lib/dovecot/pop3"))
        return "Dovecot's POP3 server is not installed (scripts/install-deps.sh --tests)";
    if (auto why = enterNetNamespace(); !why.empty()) return why;
    uid_t uid;
    gid_t gid;
    if (!mailUser(uid, gid)) return "no user 'nobody' for the mailbox";
    const fs::path d = tmp_.path();
    // Dovecot's Maildir storage uses the new, cur and tmp subfolders, so all three are created
    // before the daemon starts.
    for (const char* sub : {"run", "state", "Maildir/new", "Maildir/cur", "Maildir/tmp"})
        fs::create_directories(d / sub);
    // Only the Maildir is handed to the mail user, because the server writes and moves messages
    // there as that user; run and state stay with the starting user.
    chownTree(d / "Maildir", uid, gid);
    {
        // The passwd-file line is the user, the {PLAIN} scheme with the password, then empty
        // remaining fields. The inner block closes the stream so the file is complete before
        // Dovecot reads it.
        std::ofstream pw(d / "passwd");
        pw << user_ << ":{PLAIN}" << password_ << "::::::\n";
    }
    {
        // The block scope flushes and closes the configuration before the daemon is launched on
        // it. The IMAP and POP3S listeners are set to port 0 so that they do not bind.
        std::ofstream c(d / "dovecot.conf");
        c << "protocols = pop3\n"
             "listen = 127.0.0.1\n"
             "base_dir = " << (d / "run").string() << "\n"
             "state_dir = " << (d / "state").string() << "\n"
             "log_path = " << logFile().string() << "\n"
             "ssl = no\n"
             "disable_plaintext_auth = no\n"
             "auth_mechanisms = plain\n"
             "mail_location = maildir:" << maildir().string() << "\n"
             "mail_uid = " << uid << "\n"
             "mail_gid = " << gid << "\n"
             "first_valid_uid = 1\n"
             "pop3_uidl_format = %08Xu%08Xv\n"
             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
          << (d / "passwd").string() << "\n}\n"
             "userdb {\n  driver = static\n  args = home=" << d.string() << "\n}\n"
             "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
             "  inet_listener imaps {\n    port = 0\n  }\n}\n"
             "service pop3-login {\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
    }
    // -F keeps Dovecot in the foreground, so the Daemon holds the real server process and its
    // group. Output goes to dovecot.out, and the folder is removed by the watchdog if the test
    // process dies without stopping.
    if (auto why = daemon_.start({kDovecot, "-F", "-c", (d / "dovecot.conf").string()}, {},
                                 d / "dovecot.out", d);
        !why.empty())
        return why;
    if (!waitForPort(port(), std::chrono::seconds(10))) {
        // The logs are read before stop() so the failure message still carries them.
        std::string log = readAll(d / "dovecot.out") + readAll(logFile());
        stop();
        return "Dovecot did not start listening:\n" + log;
    }
    return {};
}

void Pop3Server::stop() { daemon_.stop(); }

// Can be called before start(), since it creates the Maildir subfolders itself.
void Pop3Server::addMessage(const std::string& text) {
    // Maildir delivery: write in tmp/, then move into new/.
    const std::string name = std::to_string(1700000000 + serial_) + ".M" + std::to_string(serial_) +
                             "P" + std::to_string(::getpid()) + ".qvtest";
    // The serial makes each name unique and ordered. For example, serial 0 gives
    // 1700000000.M0P<pid>.qvtest and serial 1 gives 1700000001.M1P<pid>.qvtest. The prefix stays
    // ten digits, so string order matches delivery order.
    ++serial_;
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir() / sub);
    const fs::path tmp = maildir() / "tmp" / name;
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
    }
    uid_t uid;
    gid_t gid;
    // A failed chown is ignored. If there is no 'nobody' user, the file keeps the test user's
    // owner.
    if (mailUser(uid, gid) && ::chown(tmp.c_str(), uid, gid) != 0) {
    }
    // The rename stays within one folder tree, so the server never sees a half-written message in
    // new/.
    fs::rename(tmp, maildir() / "new" / name);
}

// Both new and cur are read, because a message the server has already seen may have been moved out
// of new/.
std::vector<std::string> Pop3Server::messages() const {
    std::vector<fs::path> files;
    for (const char* sub : {"new", "cur"}) {
        // A missing subfolder only sets ec and yields no entries; it does not throw.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(maildir() / sub, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    // Names start with the delivery time and serial, so the name order is the delivery order.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(readAll(f));
    return out;
}

}  // namespace qv::testpeers
