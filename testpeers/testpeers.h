// Real servers for the protocol tests: Dovecot (POP3), aiosmtpd (SMTP) and
// INN (NNTP), each in a temporary folder, on the standard ports of a private
// network namespace the test process enters first. See docs/testpeers.md.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qv::testpeers {

namespace fs = std::filesystem;

// True when CI is set: a missing server or missing rights then fail a test.
bool inCI();

// Moves the process into a new network namespace with lo up (once; later
// calls return the first result). Empty on success, else the reason.
std::string enterNetNamespace();

// The whole file; empty when it cannot be read.
std::string readAll(const std::filesystem::path& p);

// A folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
private:
    fs::path path_;
};

struct RunResult {
    int status = -1;          // exit code, 128+signal, -1 when it could not run
    bool timedOut = false;
    std::string output;       // standard output and error together
};

// Runs a program (no shell) with `input` on its standard input, killing it
// after `timeout`. `env` entries are added to the current environment.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {},
              const std::string& input = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A server process in its own process group; the group is killed when the
// object goes, and by a watchdog when the test process dies first.
class Daemon {
public:
    Daemon() = default;
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    // `removeOnCrash`: a folder the watchdog removes when the test process died.
    std::string start(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      const fs::path& logFile, const fs::path& removeOnCrash = {});
    void stop();
    bool running();
    pid_t pid() const { return pid_; }
private:
    pid_t pid_ = -1;
    pid_t watchdog_ = -1;
    int watchFd_ = -1;
};

// Waits until 127.0.0.1:port accepts a connection.
bool waitForPort(int port, std::chrono::milliseconds timeout);

// A plain line client for the smoke tests and for checking a server by hand.
class LineClient {
public:
    explicit LineClient(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~LineClient();
    bool connect(int port, const std::string& host = "127.0.0.1");
    bool send(const std::string& text);            // sent as it is
    bool sendLine(const std::string& line);        // with CRLF
    std::string readLine();                        // without CRLF; "" with failed() set on error
    std::string command(const std::string& line);  // sendLine, then the first reply line
    // Lines of a dot-terminated block, un-stuffed, without the final ".".
    std::vector<std::string> readBlock();
    bool failed() const { return failed_; }
    void close();
private:
    int fd_ = -1;
    bool failed_ = false;
    std::chrono::milliseconds timeout_;
    std::string buf_;
};

// Dovecot with POP3 only; the user's mailbox is a Maildir under the folder.
class Pop3Server {
public:
    Pop3Server() = default;
    ~Pop3Server() { stop(); }
    std::string start();
    void stop();
    int port() const { return 110; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    fs::path maildir() const;
    // Puts a message (CRLF or LF lines) into the mailbox; call before a session.
    void addMessage(const std::string& text);
    // Messages left in the mailbox, oldest first.
    std::vector<std::string> messages() const;
    fs::path logFile() const;
    const fs::path& dir() const { return tmp_.path(); }
private:
    TempDir tmp_;
    Daemon daemon_;
    std::string user_ = "qvtest";
    std::string password_ = "pop3-Secret";
    int serial_ = 0;
};

// aiosmtpd with a handler that stores each transaction in a folder.
struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string data;  // as received, line ends as sent
};

class SmtpServer {
public:
    SmtpServer() = default;
    ~SmtpServer() { stop(); }
    std::string start();
    void stop();
    int port() const { return 25; }
    fs::path spool() const;
    std::vector<ReceivedMail> received() const;  // in the order received
    fs::path logFile() const;
    const fs::path& dir() const { return tmp_.path(); }
private:
    TempDir tmp_;
    Daemon daemon_;
};

// Debian's Postfix (announces PIPELINING and CHUNKING) with its own
// configuration, queue and log under the folder. Every recipient of any
// domain but one named unknown@... (refused, 550) is delivered into one
// Maildir, maildir().
class PostfixServer {
public:
    PostfixServer() = default;
    ~PostfixServer() { stop(); }
    // chunking false: CHUNKING is not announced (PIPELINING still is).
    std::string start(bool chunking = true);
    void stop();
    int port() const { return 25; }
    fs::path maildir() const;
    fs::path logFile() const;
    // The delivered mails, in no particular order.
    std::vector<std::string> delivered() const;
    // True when nothing waits in the queue for delivery.
    bool queueEmpty() const;
    // delivered() once the queue is empty (or the time is up).
    std::vector<std::string> deliveredWhenDone(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    const fs::path& dir() const { return tmp_.path(); }
private:
    TempDir tmp_;
    Daemon daemon_;
};

// INN with a private configuration, spool and databases under the folder.
class NntpServer {
public:
    struct Options {
        std::vector<std::string> groups = {"test.one", "test.two"};
        bool requireAuth = false;  // readers must give AUTHINFO user/password
        // The readers' rights: read, post, approve, ihave, newnews (Debian's
        // RPA refuses NEWNEWS); without P a POST gets 440.
        std::string readerAccess = "RPAIN";
    };
    NntpServer() = default;
    ~NntpServer() { stop(); }
    std::string start() { return start(Options{}); }
    std::string start(const Options& options);
    void stop();
    int port() const { return 119; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Environment that points INN's programs (rnews, ctlinnd, ...) at this server.
    std::map<std::string, std::string> env() const;
    fs::path inncnf() const;
    // Creates a group through ctlinnd; empty on success.
    std::string newGroup(const std::string& name);
    // Feeds articles (one, or an rnews batch) through INN's rnews; empty on success.
    std::string rnews(const std::string& articleOrBatch);
    // Feeds each group its count of articles, subjects "article 1" up, dated
    // a few seconds ago; empty on success.
    std::string feedNumbered(const std::vector<std::pair<std::string, int>>& groups);
    RunResult ctlinnd(const std::vector<std::string>& args);
    fs::path logDir() const;
    const fs::path& dir() const { return tmp_.path(); }
private:
    std::string setUp(const Options& options);
    TempDir tmp_;
    Daemon daemon_;
    std::string user_ = "qvreader";
    std::string password_ = "nntp-Secret";
};

// Ends the test as failed (CI set) or skipped when `why` is not empty.
#define QV_PEER_REQUIRE(expr)                                                       \
    do {                                                                            \
        const std::string qvPeerWhy_ = (expr);                                      \
        if (!qvPeerWhy_.empty()) {                                                  \
            if (::qv::testpeers::inCI()) GTEST_FAIL() << qvPeerWhy_;                \
            else GTEST_SKIP() << qvPeerWhy_;                                        \
        }                                                                           \
    } while (0)

}  // namespace qv::testpeers
