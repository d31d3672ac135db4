// POP3 import: RETR, the packet framing over the mail's bytes, the engine's
// mail storage, the reply link, DELE; the areas flushed before QUIT.

#include "pop3import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "fileio.h"
#include "framing.h"
#include "incoming.h"
#include "log.h"
#include "msgheader.h"
#include "pop3socket.h"
#include "squishmsg.h"

namespace fs = std::filesystem;

namespace {

Pop3Probe probe_ = nullptr;

void at(Pop3Point point, int n) {
    if (probe_) probe_(point, n);
}

// A mail is framed as one of a packet without separators: whole header
// lines, body lines cut at their line end, trimmed and ended in CR.
const ReaderVariant pop3Mail{
    .kind = ReaderKind::uucpMailbox, .separator = "", .news = false, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = true, .fullMime = true, .namedFilterLog = true,
    .crLfLines = false, .enterReplyLinks = false, .progressBar = 0};

unsigned char progress(int i, int n) {
    return n > 0 ? static_cast<unsigned char>(static_cast<double>(i) / n * 255.0) : 0;
}

// A line longer than the read buffer comes in pieces; they are one line.
constexpr int pieceSize = 64 * 1024;

// Appends the next line of the mail with CR LF to raw; false at its end line.
bool readMailLine(POP3Socket& s, std::vector<char>& piece, std::string& raw) {
    const std::size_t start = raw.size();
    for (;;) {
        bool cut = false;
        if (!s.readDataLine(piece.data(), static_cast<int>(piece.size()), &cut)) return false;
        const std::size_t n = std::strlen(piece.data());
        // The CR of a CR LF that fell at the end of the previous piece.
        if (!cut && n == 0 && raw.size() > start && raw.back() == '\r') raw.pop_back();
        raw.append(piece.data(), n);
        if (!cut) break;
    }
    raw += "\r\n";
    return true;
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// fdatasync of one file; false with errno set.
bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// The areas written and the attachment files saved since `since` reach the
// disk before the server may forget their mails.
bool flushStored(const std::set<std::string>& areas, std::time_t since) {
    std::vector<std::string> files;
    for (const std::string& a : areas) {
        files.push_back(a + ".sqd");
        files.push_back(a + ".sqi");
    }
    if (!cfg.attachments.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(cfg.attachments, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st{};
            if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime >= since)
                files.push_back(it->path().string());
        }
        if (!ec) files.push_back(cfg.attachments);
    }
    for (const std::string& f : files) {
        if (!syncFile(f)) {
            printfLog(0, txt::pop3FlushFailed, f, errorText(errno));
            cfg.addError(errMailImport);
            return false;
        }
    }
    return true;
}

// Reply links go to the end of their list; the tails found are kept.
class LinkTails {
public:
    void add(MsgIdList** list, unsigned uid, const std::string& refs) { addLink(*list, tails_[list], uid, refs); }

private:
    std::map<MsgIdList**, MsgIdList*> tails_;
};

// False when the area could not be opened (logged).
bool enterReplyLink(const StoredMail& m, const MsgHeader& header, LinkTails& tails) {
    const std::string& refs = header.inReplyTo.empty() ? header.references : header.inReplyTo;
    if (refs.empty() || !m.routing.replyLinks) return true;
    _msgapi* area = openAreaLocked(m.routing.areaPath, 0, OnAreaFailure::goOn);
    if (!area) return false;
    const unsigned uid = MsgMsgnToUid(area, static_cast<std::uint32_t>(m.number));
    closeAreaLocked(area);
    tails.add(m.routing.replyLinks, uid, refs);
    return true;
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
            cutAtLastLineEnd(s.reply);
            putsLog(s.reply, 0);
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
    std::vector<char> piece_ = std::vector<char>(pieceSize);
    std::string raw_, body_;
    std::set<std::string> written_;
    LinkTails tails_;
    std::time_t start_ = std::time(nullptr);
    int count_ = 0;
    int index_ = 0;
    int stored_ = 0;
};

bool Session::connect() {
    if (cfg.POP3ip.empty()) {
        try {
            cfg.POP3ip = Socket::getIP(cfg.POP3server.c_str());
        } catch (const SocketException&) {
            printfLog(0, txt::serverNotFound, cfg.POP3server);
            cfg.addError(errMailSession);
            return false;
        }
    }
    sock_.timeout = cfg.timeout;
    if (cfg.traceFiles) sock_.openTrace("POP3S.trc");
    try {
        sock_.openPOP3(cfg.POP3ip.c_str());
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
    } catch (const SocketException& e) {
        cfg.addError(errMailImport);
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        return false;
    }
    return true;
}

bool Session::fetch(int n) {
    cfg.postIndicator(0, progress(n - 1, count_));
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
        while (readMailLine(sock_, piece_, raw_)) {
        }
    } catch (const SocketException&) {
        // Logged by the socket layer; the mail stays on the server.
        cfg.addError(errMailImport);
        return false;
    }
    if (cfg.abbruch) return false;

    PacketFile file;
    file.openMemory(raw_);
    const HeaderScan scan = scanMessageHeader(file, header_, cfg.mailHeader, {});
    body_.clear();
    if (scan.complete) readMailBody(file, pop3Mail, noRecordEnd, body_);
    // Nothing in it at all: nothing to store, nothing to keep.
    if (!scan.fields && isBlank(body_)) return deleteOnServer(sock_, n);

    at(Pop3Point::storing, n);
    const StoredMail m = storeIncomingMail(header_, body_, fullMailRules);
    if (m.result == StoreResult::failed) {
        // Logged by the writer; the mail stays on the server.
        cfg.addError(errMailImport);
        return false;
    }
    if (m.result == StoreResult::stored) {
        written_.insert(m.routing.areaPath);
        ++stored_;
        if (!enterReplyLink(m, header_, tails_)) return false;
    }
    return deleteOnServer(sock_, n);
}

void Session::end() {
    if (count_ != 0) cfg.postIndicator(0, progress(index_, count_));
    cfg.postText(0, "");
    if (stored_ == 1)
        putsLog(txt::mailStoredOne, 1);
    else
        printfLog(1, txt::mailsStored, stored_);
    if (stored_ != 0 && !cfg.echotoss.empty()) cfg.addEchotoss(cfg.emailArea.name);
    if (!sock_.isOpen()) return;
    at(Pop3Point::beforeQuit, index_);
    // Without QUIT the server deletes nothing.
    if (!flushStored(written_, start_)) {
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
