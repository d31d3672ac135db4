// POP3 import: RETR, the packet framing over the mail's bytes, the engine's
// mail storage, the reply link, DELE; the areas flushed before QUIT. One
// dialogue: a server that announces PIPELINING gets its RETRs ahead of the
// storing and the DELEs without a wait for each reply, any other one command
// at a time.

#include "TCPIPDll/pop3import.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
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

// The most mails one session takes. STAT's count sizes the work of the
// session and LIST's table, so it is a number from the server to be checked:
// a million mails is far beyond any mailbox fetched over POP3 (days of
// transfer) and holds the table to 8 MB.
constexpr int maxMails = 1000000;

// STAT's count, the first word of its reply: plain digits of at most
// maxMails; -1 when it is no such number.
int mailCount(std::string_view text) {
    const std::string_view word = text.substr(0, text.find_first_of(" \t"));
    if (word.empty()) return -1;
    int n = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
        if (n > maxMails) return -1;
    }
    return n;
}

// RETRs kept in flight with a pipelining server: enough to cover a long
// round trip, few enough (by count and by LIST size) that a refusal or a
// stop reads little in vain.
constexpr int retrsInFlight = 100;
constexpr std::uint64_t bytesInFlight = std::uint64_t{2} << 20;

// With several commands in flight a mail must come with about its LIST size,
// or it may be another command's reply: a server that counts a line end as
// one byte is off by one per line, one that adds or drops a header line as
// it sends (Status:, X-UIDL:) by some bytes more.
constexpr std::uint64_t sizeSlack = 1024;

bool sizeFits(std::uint64_t listed, std::uint64_t received, std::uint64_t lines) {
    const std::uint64_t off = listed > received ? listed - received : received - listed;
    return listed == 0 || off <= lines + sizeSlack;
}

// A command, asked for or sent, whose reply is owed.
struct Command {
    Pop3Command kind = Pop3Command::user;
    int n = 0;
};

// What a reply meant, and for a RETR whether its mail came.
struct Reply {
    Command command;
    Pop3Verdict verdict = Pop3Verdict::taken;  // taken: a RETR's mail is in raw_
    bool dropped = false;  // a RETR whose mail grew past the bound: read to its end and dropped
    bool taken() const { return verdict == Pop3Verdict::taken; }
};

Pop3Status readStatus(POP3Socket& s) {
    try {
        s.checkOK();
        return Pop3Status::ok;
    } catch (const SocketException& e) {
        if (e.errorId() == sockerr::pop3Error) return Pop3Status::err;
        if (e.errorId() == sockerr::pop3Protocol) return Pop3Status::other;
        throw;
    }
}

class Session {
public:
    int run();

private:
    bool connect();
    // One mail; false when the import ends with it.
    bool fetch(int n);
    // DELE of mail n, asked for: it goes with the next commands.
    void deleteOnServer(int n);
    std::uint64_t sizeOf(int n) const;
    // text ends in CR LF. secretFrom: -1 for a command of our own, which
    // goes in one write with the others; else the command holds outside
    // text and goes alone, checked to be one line, its trace cut there.
    void ask(Command c, std::string text, int secretFrom = -1);
    // RETRs from nextRetr_ on, up to the window.
    void askAhead();
    void send();
    // The one reader: sends what the window lets go, then reads the reply of
    // the oldest command in flight.
    Reply readReply();
    bool readMail(int n, bool crowded);
    // LIST's sizes into the table; listed_ counts the mails it named.
    void readSizes(bool listed);
    // STAT's count, checked; false (logged) when it cannot be right.
    bool takeCount();
    // Every reply still due is read before the QUIT; mails not stored are
    // dropped and come again next run.
    void settle();
    void end();

    POP3Socket sock_;
    MsgHeader header_;
    std::string line_, raw_, body_;
    StoredFiles written_;
    // Mails go into their areas in runs; the lock is let go before every
    // wait on the server, so a run holds what arrived without waiting.
    AreaBatch areas_;
    LinkTails tails_;
    std::vector<std::uint64_t> sizes_;  // by mail number; 0: not listed
    int count_ = 0;
    int listed_ = -1;  // mails LIST named; -1: LIST refused or not sent
    int index_ = 0;
    int stored_ = 0;
    // Commands in flight at once: one, or with PIPELINING as many as are asked.
    std::size_t window_ = 1;
    struct Asked {
        Command command;
        std::string text;
        int secretFrom;
    };
    std::deque<Asked> asked_;   // not yet sent
    std::deque<Command> owed_;  // sent, oldest first
    // False once a reply could not be paired with certainty: the session
    // then ends without QUIT, so the server deletes nothing of it.
    bool inStep_ = true;
    bool readingMail_ = false;  // a failure now broke off a mail (the socket layer logs it)
    int nextRetr_ = 1;
    int retrsOut_ = 0;
    std::uint64_t bytesOut_ = 0;
};

std::uint64_t Session::sizeOf(int n) const {
    return static_cast<std::size_t>(n) < sizes_.size() ? sizes_[static_cast<std::size_t>(n)] : 0;
}

void Session::deleteOnServer(int n) {
    if (!cfg.keepFiles) ask({Pop3Command::dele, n}, "DELE " + std::to_string(n) + "\r\n");
}

void Session::ask(Command c, std::string text, int secretFrom) { asked_.push_back({c, std::move(text), secretFrom}); }

void Session::askAhead() {
    const auto window = static_cast<int>(std::min<std::size_t>(window_, retrsInFlight));
    while (nextRetr_ <= count_ && retrsOut_ < window && (retrsOut_ == 0 || bytesOut_ < bytesInFlight)) {
        const int n = nextRetr_++;
        if (sizeOf(n) > replySizeLimit()) continue;  // never asked for
        ask({Pop3Command::retr, n}, "RETR " + std::to_string(n) + "\r\n");
        ++retrsOut_;
        bytesOut_ += sizeOf(n);
    }
}

void Session::send() {
    std::string batch;
    std::size_t inBatch = 0;
    auto write = [&] {
        if (batch.empty()) return;
        sock_.soCommands(batch);
        batch.clear();
        for (; inBatch > 0; --inBatch) {
            owed_.push_back(asked_.front().command);
            asked_.pop_front();
        }
    };
    while (asked_.size() > inBatch && owed_.size() + inBatch < window_) {
        const Asked& a = asked_[inBatch];
        if (a.secretFrom < 0) {
            batch += a.text;
            ++inBatch;
            continue;
        }
        write();
        sock_.sendAlone(a.text, a.secretFrom);
        owed_.push_back(a.command);
        asked_.pop_front();
    }
    write();
}

Reply Session::readReply() {
    // With more than one command in flight, a reply that breaks off or does
    // not fit its command leaves every later one unpaired.
    bool crowded = false;
    try {
        send();
        crowded = owed_.size() > 1;
        Reply r{owed_.front()};
        r.verdict = pop3Verdict(r.command.kind, readStatus(sock_), crowded);
        if (r.verdict == Pop3Verdict::broken || r.verdict == Pop3Verdict::outOfStep)
            throw POP3SocketException("readReply(): a status line of neither form.", sockerr::pop3Protocol);
        if (r.taken() && r.command.kind == Pop3Command::retr) r.dropped = !readMail(r.command.n, crowded);
        if (r.command.kind == Pop3Command::list) readSizes(r.taken());
        if (r.command.kind == Pop3Command::dele && !r.taken()) {
            putsLog(txt::pop3Failed, 0);
            putsLog(sock_.replyForLog(), 0);
            cfg.addError(errMailImport);
        }
        owed_.pop_front();
        return r;
    } catch (const SocketException&) {
        // Nothing after a reply that broke off can be read in step.
        if (crowded) inStep_ = false;
        owed_.clear();
        asked_.clear();
        throw;
    }
}

// The mail's lines into raw_, with CR LF ends, as LIST counts them. False:
// it grew past the bound and was read to its end and dropped.
bool Session::readMail(int n, bool crowded) {
    raw_.clear();
    std::uint64_t lines = 0;
    readingMail_ = true;
    try {
        while (readMailLine(sock_, line_, raw_)) ++lines;
    } catch (const SocketException& e) {
        release(raw_);
        release(line_);
        if (e.errorId() != sockerr::replySkipped) throw;
        readingMail_ = false;
        return false;
    }
    readingMail_ = false;
    if (crowded && !sizeFits(sizeOf(n), raw_.size(), lines)) {
        printfLog(0, txt::pop3SizeOutOfStep, n, static_cast<unsigned long>(raw_.size()),
                  static_cast<unsigned long>(sizeOf(n)));
        release(raw_);
        throw POP3SocketException("readMail(): a mail of another size", sockerr::pop3Protocol);
    }
    return true;
}

// The size of every mail from LIST, by number (0 where the server said
// nothing). The table grows with the lines that name a mail STAT counted,
// so neither a count nor a number from the server sizes it beyond what LIST
// gave. A server that refuses LIST gives no sizes; each mail is then still
// bounded by the socket layer while it comes.
void Session::readSizes(bool listed) {
    sizes_.assign(1, 0);
    listed_ = listed ? 0 : -1;
    std::string line;
    while (listed && sock_.readWholeDataLine(line)) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || n < 1 || n > static_cast<unsigned long>(count_)) continue;
        if (n >= sizes_.size()) sizes_.resize(n + 1, 0);
        sizes_[n] = std::strtoull(end, nullptr, 10);
        ++listed_;
    }
}

bool Session::takeCount() {
    count_ = mailCount(sock_.reply());
    if (count_ >= 0) return true;
    count_ = 0;
    const std::string_view text = sock_.reply();
    printfLog(0, txt::pop3CountUnreadable, cfg.POP3server, text.substr(0, std::min<std::size_t>(text.find_first_of(" \t"), 64)),
              static_cast<unsigned>(maxMails));
    cfg.addError(errMailImport);
    return false;
}

void Session::settle() {
    // Mails not yet asked for are not asked for now.
    std::erase_if(asked_, [](const Asked& a) { return a.command.kind == Pop3Command::retr; });
    const ReadOnAfterStop readOn(sock_);
    try {
        while (!asked_.empty() || !owed_.empty()) readReply();
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        cfg.addError(errMailImport);
    }
    release(raw_);
    release(line_);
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
    // LIST goes with STAT when it can go at once; one at a time it waits for
    // a count above 0.
    bool listAsked = false;
    try {
        // What the server announced sets the window, here alone.
        if (sock_.capaPipelining()) window_ = std::numeric_limits<std::size_t>::max();
        const std::string user = POP3Socket::userCommand(cfg.POP3user);
        ask({Pop3Command::user}, user, static_cast<int>(user.size()));
        ask({Pop3Command::pass}, POP3Socket::passCommand(cfg.POP3pass), POP3Socket::passSecretFrom);
        ask({Pop3Command::stat}, "STAT\r\n");
        listAsked = window_ > 1;
        if (listAsked) ask({Pop3Command::list}, "LIST\r\n");
        // Refused, the commands after it are never read.
        if (!readReply().taken() || !readReply().taken()) throw POP3SocketException("login refused", sockerr::pop3Error);
    } catch (const SocketException& e) {
        if (e.errorId() != sockerr::stopped) printfLog(0, txt::pop3LoginFailed, cfg.POP3server);
        cfg.addError(errMailSession);
        return false;
    }
    try {
        if (!readReply().taken()) throw POP3SocketException("STAT refused", sockerr::pop3Error);
        if (!takeCount()) return false;
        if (!listAsked && count_ > 0) {
            ask({Pop3Command::list}, "LIST\r\n");
            listAsked = true;
        }
        if (listAsked) readReply();
    } catch (const SocketException& e) {
        cfg.addError(errMailImport);
        if (e.errorId() != sockerr::stopped) putsLog(txt::pop3Failed, 0);
        return false;
    }
    // A count beyond what LIST names cannot be right: the mails are not
    // fetched by a number the server would not stand by.
    if (listed_ >= 0 && listed_ < count_) {
        printfLog(0, txt::pop3CountNotListed, cfg.POP3server, count_, listed_);
        cfg.addError(errMailImport);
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
    Reply r;
    try {
        askAhead();
        // The replies of the DELEs sent before RETR n come first; mails too
        // large were never asked for.
        do {
            r = readReply();
            if (r.command.kind == Pop3Command::dele && !r.taken()) return false;
        } while (r.command.kind != Pop3Command::retr);
        --retrsOut_;
        bytesOut_ -= size;
    } catch (const SocketException& e) {
        // A mail that broke off was logged by the socket layer; the mail
        // stays on the server. A broken connection, or a mail that never
        // ends, has closed it: without QUIT the server deletes nothing of
        // this session.
        if (e.errorId() != sockerr::stopped && !readingMail_) putsLog(txt::pop3Failed, 0);
        readingMail_ = false;
        cfg.addError(errMailImport);
        return false;
    }
    if (!r.taken()) {
        putsLog(txt::pop3Failed, 0);
        cfg.addError(errMailImport);
        return false;
    }
    // Its LIST size lied: read to its end and dropped, it stays on the
    // server and the next mail comes.
    if (r.dropped) {
        printfLog(0, txt::pop3MailGrewTooLarge, n, static_cast<unsigned>(replySizeLimit()));
        cfg.addError(errMailImport);
        return true;
    }
    at(Pop3Point::retrieved, n);
    if (cfg.abbruch) return false;

    PacketFile file;
    file.openMemory(raw_);
    const HeaderScan scan = scanMessageHeader(file, header_, cfg.mailHeader, {});
    body_.clear();
    if (scan.complete) readMailBody(file, pop3Mail, noRecordEnd, body_);
    release(raw_);
    release(line_);
    // Nothing in it at all: nothing to store, nothing to keep.
    if (!scan.fields && isBlank(body_)) {
        deleteOnServer(n);
        return true;
    }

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
    deleteOnServer(n);
    return true;
}

void Session::end() {
    areas_.release();
    if (count_ != 0) cfg.postProgress(0, index_, count_);
    if (sock_.isOpen() && inStep_) settle();
    cfg.postText(0, "");
    logMailsStored(stored_);
    if (!sock_.isOpen()) return;
    // Without QUIT the server deletes nothing.
    if (!inStep_) {
        printfLog(0, txt::pop3OutOfStep, cfg.POP3server);
        sock_.soClose();
        return;
    }
    at(Pop3Point::beforeQuit, index_);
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

Pop3Verdict pop3Verdict(Pop3Command command, Pop3Status status, bool crowded) {
    switch (status) {
    case Pop3Status::ok: return Pop3Verdict::taken;
    case Pop3Status::err: return command == Pop3Command::list ? Pop3Verdict::withoutSizes : Pop3Verdict::refused;
    case Pop3Status::other: break;
    }
    return crowded ? Pop3Verdict::outOfStep : Pop3Verdict::broken;
}

void setPop3Probe(Pop3Probe probe) { probe_ = probe; }

int importPop3Mail() {
    Session s;
    return s.run();
}
