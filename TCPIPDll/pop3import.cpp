// POP3 import: RETR, the packet framing over the mail's bytes, the engine's
// mail storage, the reply link, DELE; the areas flushed before QUIT. A
// server that announces PIPELINING gets its RETRs ahead of the storing and
// the DELEs without a wait for each reply.

#include "TCPIPDll/pop3import.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "TCPIPDll/pop3socket.h"
#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "core/squishmsg.h"
#include "engine/fileio.h"
#include "engine/framing.h"
#include "engine/incoming.h"
#include "engine/storedfiles.h"

namespace {

Pop3Probe probe_ = nullptr;

void at(Pop3Point point, int n) {
    if (probe_) probe_(point, n);
}

// A mail is framed as one of a packet without separators: whole header
// lines, body lines cut at their line end, trimmed and ended in CR.
const ReaderVariant pop3Mail{
    .separator = "", .news = false, .lengthRecords = false, .consumeSeparator = false, .fromLists = true,
    .fullMime = true, .namedFilterLog = true, .crLfLines = false, .enterReplyLinks = false,
    .keepAreaOpen = false, .filedByNewsgroups = false, .progressBar = 0};

// Appends the next line of the mail with CR LF to raw; false at its end line.
bool readMailLine(POP3Socket& s, std::string& line, std::string& raw) {
    if (!s.readWholeDataLine(line)) return false;
    raw += line;
    raw += "\r\n";
    return true;
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// A buffer that held one large mail gives its memory back, so a session does
// not keep the largest mail's size for all the small ones after it.
void release(std::string& s) {
    constexpr std::size_t keep = std::size_t{1} << 20;
    if (s.capacity() > keep) std::string().swap(s);
}

// The size of every mail from LIST, by number (0 where the server said
// nothing). A server that refuses LIST gives no sizes; each mail is then
// still bounded by the socket layer while it comes.
// sent: the LIST went out already.
std::vector<std::uint64_t> listSizes(POP3Socket& s, int count, bool sent = false) {
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count) + 1, 0);
    if (!sent) s.soPrintf("LIST\r\n");
    try {
        s.checkOK();
    } catch (const SocketException& e) {
        if (e.errorId() == sockerr::pop3Error) return sizes;
        throw;
    }
    std::string line;
    while (s.readWholeDataLine(line)) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || n < 1 || n > static_cast<unsigned long>(count)) continue;
        sizes[n] = std::strtoull(end, nullptr, 10);
    }
    return sizes;
}

// Reply links go to the end of their list; the tails found are kept.
class LinkTails {
public:
    void add(MsgIdList** list, unsigned uid, const std::string& refs) { addLink(*list, tails_[list], uid, refs); }

private:
    std::map<MsgIdList**, MsgIdList*> tails_;
};

// The stored mail's UMSGID came from its append.
void enterReplyLink(const StoredMail& m, const MsgHeader& header, LinkTails& tails) {
    const std::string& refs = header.inReplyTo.empty() ? header.references : header.inReplyTo;
    if (refs.empty() || !m.routing.replyLinks) return;
    tails.add(m.routing.replyLinks, m.uid, refs);
}

// RETRs kept in flight with a pipelining server: enough to cover a long
// round trip, few enough (by count and by LIST size) that a refusal or a
// stop reads little in vain.
constexpr int retrsInFlight = 100;
constexpr std::uint64_t bytesInFlight = std::uint64_t{2} << 20;

// A command sent whose reply is still due.
struct Asked {
    bool retr;
    int n;
};

class Session {
public:
    int run();

private:
    bool connect();
    // One mail; false when the import ends with it.
    bool fetch(int n);
    // DELE of mail n; false (logged, bit set) when it failed. Pipelined it
    // is only queued, its reply read later.
    bool deleteOnServer(int n);
    std::uint64_t sizeOf(int n) const;
    // Pipelined: RETRs from nextRetr_ on up to the window, sent together
    // with the queued DELEs.
    void askAhead();
    void sendAsked();
    // Pipelined: the replies of the DELEs sent before the next RETR; false
    // (logged, bit set) at a refusal, a broken connection throws.
    bool takeDeleReplies();
    // Pipelined: every reply still due is read before the QUIT, mails not
    // stored are dropped and come again next run.
    void finishReplies();
    void end();

    POP3Socket sock_;
    MsgHeader header_;
    std::string line_, raw_, body_;
    StoredFiles written_;
    // Mails go into their areas in runs; the lock is let go before every
    // wait on the server, so a run holds what arrived without waiting.
    AreaBatch areas_;
    LinkTails tails_;
    std::vector<std::uint64_t> sizes_;
    int count_ = 0;
    int index_ = 0;
    int stored_ = 0;
    bool pipelining_ = false;
    // Pipelined: a reply broke off in the middle, the rest cannot be told apart.
    bool lost_ = false;
    std::deque<Asked> asked_;
    std::string out_;  // queued commands, not yet sent
    int nextRetr_ = 1;
    int retrsOut_ = 0;
    std::uint64_t bytesOut_ = 0;
};

std::uint64_t Session::sizeOf(int n) const {
    return static_cast<std::size_t>(n) < sizes_.size() ? sizes_[static_cast<std::size_t>(n)] : 0;
}

bool Session::deleteOnServer(int n) {
    if (cfg.keepFiles) return true;
    if (pipelining_) {
        out_ += "DELE " + std::to_string(n) + "\r\n";
        asked_.push_back({false, n});
        return true;
    }
    try {
        sock_.dele(n);
        return true;
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) {
            putsLog(txt::pop3Failed, 0);
            putsLog(sock_.replyForLog(), 0);
        }
        cfg.addError(errMailImport);
        return false;
    }
}

void Session::askAhead() {
    while (nextRetr_ <= count_ && retrsOut_ < retrsInFlight && (retrsOut_ == 0 || bytesOut_ < bytesInFlight)) {
        const int n = nextRetr_++;
        if (sizeOf(n) > replySizeLimit()) continue;  // never asked for
        out_ += "RETR " + std::to_string(n) + "\r\n";
        asked_.push_back({true, n});
        ++retrsOut_;
        bytesOut_ += sizeOf(n);
    }
    sendAsked();
}

void Session::sendAsked() {
    if (out_.empty()) return;
    std::string commands;
    commands.swap(out_);
    sock_.soCommands(commands);
}

bool Session::takeDeleReplies() {
    while (!asked_.empty() && !asked_.front().retr) {
        asked_.pop_front();
        try {
            sock_.checkOK();
        } catch (const SocketException& e) {
            if (e.errorId() != sockerr::pop3Error) throw;
            putsLog(txt::pop3Failed, 0);
            putsLog(sock_.replyForLog(), 0);
            cfg.addError(errMailImport);
            return false;
        }
    }
    return true;
}

void Session::finishReplies() {
    // A server still writing replies to a closed connection would never
    // read the QUIT; so they are all read first, even after a stop.
    sock_.ignoreStop = true;
    if (cfg.abbruch && (sock_.timeout == 0 || sock_.timeout > 10000)) sock_.timeout = 10000;
    try {
        sendAsked();
        // The QUIT goes out as without pipelining: the server may see it or not.
        if (lost_) asked_.clear();
        while (!asked_.empty()) {
            if (!asked_.front().retr) {
                takeDeleReplies();
                continue;
            }
            asked_.pop_front();
            try {
                sock_.checkOK();
            } catch (const SocketException& e) {
                if (e.errorId() != sockerr::pop3Error) throw;
                continue;
            }
            try {
                while (sock_.readWholeDataLine(line_)) {
                }
            } catch (const SocketException& e) {
                if (e.errorId() != sockerr::replySkipped) throw;
            }
        }
    } catch (const SocketException& e) {
        // Without QUIT the server deletes nothing of this session.
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        cfg.addError(errMailImport);
        sock_.soClose();
    }
    release(line_);
    sock_.ignoreStop = false;
}

bool Session::connect() {
    std::string host;
    try {
        host = Socket::hostToConnect(cfg.POP3ip, cfg.POP3server);
    } catch (const SocketException&) {
        printfLog(0, txt::serverNotFound, cfg.POP3server);
        cfg.addError(errMailSession);
        return false;
    }
    sock_.timeout = cfg.timeout;
    if (cfg.traceFiles) sock_.openTrace("POP3S.trc");
    try {
        sock_.openPOP3(host.c_str());
        if (cfg.POP3ip.empty()) cfg.POP3ip = sock_.peerAddress();
    } catch (const SocketException& e) {
        if (e.errorId() == sockerr::pop3NoService)
            putsLog(txt::pop3NoService, 0);
        else if (e.errorId() != sockerr::recvFailed && e.errorId() != sockerr::stopped)
            printfLog(0, txt::pop3ConnectFailed, cfg.POP3server);
        cfg.addError(errMailSession);
        return false;
    }
    try {
        pipelining_ = sock_.capaPipelining();
        if (pipelining_) {
            // STAT and LIST go with the login; refused with it, they are never read.
            sock_.sendLogin(cfg.POP3user.c_str(), cfg.POP3pass.c_str());
            sock_.soCommands("STAT\r\nLIST\r\n");
            sock_.readLogin();
        } else {
            sock_.login(cfg.POP3user.c_str(), cfg.POP3pass.c_str());
        }
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) printfLog(0, txt::pop3LoginFailed, cfg.POP3server);
        cfg.addError(errMailSession);
        return false;
    }
    int size = 0;
    try {
        if (pipelining_) {
            sock_.readStat(count_, size);
            sizes_ = listSizes(sock_, std::max(count_, 0), true);
        } else {
            sock_.stat(count_, size);
            if (count_ > 0) sizes_ = listSizes(sock_, count_);
        }
    } catch (const SocketException& e) {
        cfg.addError(errMailImport);
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        return false;
    }
    return true;
}

bool Session::fetch(int n) {
    cfg.postProgress(0, n - 1, count_);
    // Too large to take into memory: it stays on the server, the next come.
    const std::uint64_t size = sizeOf(n);
    if (size > replySizeLimit()) {
        printfLog(0, txt::pop3MailTooLarge, n, static_cast<unsigned long>(size),
                  static_cast<unsigned>(replySizeLimit()));
        cfg.addError(errMailImport);
        return true;
    }
    try {
        if (pipelining_) {
            askAhead();
            if (!takeDeleReplies()) return false;
            asked_.pop_front();  // RETR n: mails too large were never asked for
            --retrsOut_;
            bytesOut_ -= size;
            sock_.checkOK();
        } else {
            sock_.retr(n);
        }
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        if (e.errorId() != sockerr::pop3Error) lost_ = true;
        cfg.addError(errMailImport);
        return false;
    }
    at(Pop3Point::retrieved, n);
    raw_.clear();
    try {
        while (readMailLine(sock_, line_, raw_)) {
        }
    } catch (const SocketException& e) {
        cfg.addError(errMailImport);
        release(raw_);
        release(line_);
        // Its LIST size lied: read to its end and dropped, it stays on the
        // server and the next mail comes.
        if (e.errorId() == sockerr::replySkipped) {
            printfLog(0, txt::pop3MailGrewTooLarge, n, static_cast<unsigned>(replySizeLimit()));
            return true;
        }
        lost_ = true;
        // Logged by the socket layer; the mail stays on the server. A broken
        // connection, or a mail that never ends, has closed it: without QUIT
        // the server deletes nothing of this session.
        return false;
    }
    if (cfg.abbruch) return false;

    PacketFile file;
    file.openMemory(raw_);
    const HeaderScan scan = scanMessageHeader(file, header_, cfg.mailHeader, {});
    body_.clear();
    if (scan.complete) readMailBody(file, pop3Mail, noRecordEnd, body_);
    release(raw_);
    release(line_);
    // Nothing in it at all: nothing to store, nothing to keep.
    if (!scan.fields && isBlank(body_)) return deleteOnServer(n);

    at(Pop3Point::storing, n);
    const StoredMail m = storeIncomingMail(header_, body_, fullMailRules, &areas_);
    if (m.result == StoreResult::failed) {
        // Logged by the writer; the mail stays on the server.
        cfg.addError(errMailImport);
        return false;
    }
    release(body_);
    if (m.result == StoreResult::stored) {
        written_.addArea(m.routing.areaPath);
        at(Pop3Point::stored, n);
        enterReplyLink(m, header_, tails_);
        ++stored_;
    }
    return deleteOnServer(n);
}

void Session::end() {
    areas_.release();
    if (count_ != 0) cfg.postProgress(0, index_, count_);
    if (pipelining_ && sock_.isOpen()) finishReplies();
    cfg.postText(0, "");
    if (stored_ == 1)
        putsLog(txt::mailStoredOne, 1);
    else
        printfLog(1, txt::mailsStored, stored_);
    if (stored_ != 0 && !cfg.echotoss.empty()) cfg.addEchotoss(cfg.emailArea.name);
    if (!sock_.isOpen()) return;
    at(Pop3Point::beforeQuit, index_);
    // Without QUIT the server deletes nothing.
    std::string failed;
    int err = 0;
    if (!written_.flush(failed, err)) {
        printfLog(0, txt::pop3FlushFailed, failed, errorText(err));
        cfg.addError(errMailImport);
        sock_.soClose();
        return;
    }
    try {
        sock_.closePOP3();
    } catch (const SocketException&) {
        sock_.soClose();
    }
}

int Session::run() {
    header_.initHeader();
    sock_.beforeWait = [this] { areas_.release(); };
    try {
        if (!connect()) return 0;
        if (count_ <= 0) {
            putsLog(txt::pop3NoMail, 1);
            sock_.closePOP3();
            return 0;
        }
        if (count_ == 1)
            putsLog(txt::pop3OneMail, 1);
        else
            printfLog(1, txt::pop3Mails, count_);
        for (index_ = 0; index_ < count_ && !cfg.abbruch; ++index_) {
            header_.testHeader(nullptr, cfg.mailHeader);
            if (!fetch(index_ + 1)) break;
            at(Pop3Point::done, index_ + 1);
        }
        end();
    } catch (...) {
        // Whatever went wrong, no QUIT may delete mails not yet on disk.
        sock_.soClose();
        throw;
    }
    return stored_;
}

}  // namespace

void setPop3Probe(Pop3Probe probe) { probe_ = probe; }

int importPop3Mail() {
    Session s;
    return s.run();
}
