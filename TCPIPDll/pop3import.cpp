// POP3 import: RETR, the packet framing over the mail's bytes, the engine's
// mail storage, the reply link, DELE; the areas flushed before QUIT.

#include "TCPIPDll/pop3import.h"

#include <cstdint>
#include <cstdlib>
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
std::vector<std::uint64_t> listSizes(POP3Socket& s, int count) {
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count) + 1, 0);
    s.soPrintf("LIST\r\n");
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

// DELE of mail n; false (logged, bit set) when it failed.
bool deleteOnServer(POP3Socket& s, int n) {
    if (cfg.keepFiles) return true;
    try {
        s.dele(n);
        return true;
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) {
            putsLog(txt::pop3Failed, 0);
            putsLog(s.replyForLog(), 0);
        }
        cfg.addError(errMailImport);
        return false;
    }
}

class Session {
public:
    int run();

private:
    bool connect();
    // One mail; false when the import ends with it.
    bool fetch(int n);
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
};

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
        sock_.login(cfg.POP3user.c_str(), cfg.POP3pass.c_str());
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) printfLog(0, txt::pop3LoginFailed, cfg.POP3server);
        cfg.addError(errMailSession);
        return false;
    }
    int size = 0;
    try {
        sock_.stat(count_, size);
        if (count_ > 0) sizes_ = listSizes(sock_, count_);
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
    const std::uint64_t size = static_cast<std::size_t>(n) < sizes_.size() ? sizes_[static_cast<std::size_t>(n)] : 0;
    if (size > replySizeLimit()) {
        printfLog(0, txt::pop3MailTooLarge, n, static_cast<unsigned long>(size),
                  static_cast<unsigned>(replySizeLimit()));
        cfg.addError(errMailImport);
        return true;
    }
    try {
        sock_.retr(n);
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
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
    if (!scan.fields && isBlank(body_)) return deleteOnServer(sock_, n);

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
    areas_.release();
    return deleteOnServer(sock_, n);
}

void Session::end() {
    areas_.release();
    if (count_ != 0) cfg.postProgress(0, index_, count_);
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
