// SMTP as an output of the mail export loop.

#include "TCPIPDll/smtpexport.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "TCPIPDll/commandmails.h"
#include "TCPIPDll/smtpsocket.h"
#include "core/config.h"
#include "core/log.h"

namespace {

// With CHUNKING every reply owed is a 250, so a reply left out or doubled
// would shift the pairing unseen. DATA's 354 cannot stand in for another
// reply, nor another for it: a transaction sent with DATA shows every reply
// read before it in step. So the transactions go in groups, each ended by
// one with DATA (a round trip), the first of 4, each one twice the one
// before, up to this size: a broken connection sends at most a group again,
// and a server that takes only a few mails in a session still has the
// groups before them settled.
constexpr std::size_t chunkGroup = 256;
constexpr std::size_t firstChunkGroup = 4;

void appendText(std::string& out, const std::string& text, bool stuffDots) {
    bool lineStart = true;
    for (const char c : text) {
        if (stuffDots && lineStart && c == '.') out += '.';
        if (c == '\n') {
            out += "\r\n";
            lineStart = true;
        } else {
            out += c;
            lineStart = false;
        }
    }
    // The end line must never be glued to a last line without a line end.
    if (!lineStart) out += "\r\n";
}

bool oneLine(const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }

}  // namespace

std::string smtpHeloName() {
    if (!cfg.domain.empty()) return cfg.domain;
    const std::size_t at = cfg.iAddress.find('@');
    return at == std::string::npos ? cfg.iAddress : cfg.iAddress.substr(at + 1);
}

std::string smtpData(const std::string& header, const std::string& body) {
    std::string out;
    out.reserve(header.size() + body.size() + body.size() / 32 + 16);
    appendText(out, header, true);
    out += "\r\n";
    appendText(out, body, true);
    out += ".\r\n";
    return out;
}

std::string smtpChunk(const std::string& header, const std::string& body) {
    std::string out;
    out.reserve(header.size() + body.size() + body.size() / 32 + 16);
    appendText(out, header, false);
    out += "\r\n";
    appendText(out, body, false);
    return out;
}

SmtpVerdict smtpVerdict(SmtpStep step, int code) {
    const int positive = step == SmtpStep::data ? 3 : 2;
    switch (code < 0 ? 0 : code / 100) {
    case 2:
    case 3: return code / 100 == positive ? SmtpVerdict::taken : SmtpVerdict::outOfStep;
    case 4: return SmtpVerdict::failed;
    // MAIL names only our own address, the same for every mail: its refusal
    // says nothing about one record, and passing over would mark every
    // waiting mail without sending it.
    case 5: return step == SmtpStep::mail || step == SmtpStep::reset ? SmtpVerdict::failed : SmtpVerdict::refused;
    default: return SmtpVerdict::outOfStep;
    }
}

SmtpOutput::SmtpOutput() = default;
SmtpOutput::~SmtpOutput() { close(); }

bool SmtpOutput::putMail(const std::string& header, const std::string& body, const std::string& recipient) {
    if (state_ != State::open) return false;
    if (!sock_ && !connect()) return false;
    try {
        // A line break in an address would make commands of its own: the
        // connection refuses that command alone, before anything goes, and
        // what is in flight still settles.
        if (!oneLine(cfg.iAddress)) sock_->soPuts("MAIL FROM:<" + cfg.iAddress + ">");
        if (!oneLine(recipient)) sock_->soPuts("RCPT TO:<" + recipient + ">");
    } catch (const SocketException&) {
        cfg.addError(errMailExport);
        state_ = State::ending;
        return false;
    }
    try {
        // Replies that came already are taken.
        while (!owed_.empty() && sock_->replyWaiting()) readOwed();
        if (state_ != State::open) return false;
        if (!bdat_) return transact(header, body, recipient, true);
        // With BDAT the newest record waits for the next one: it goes with
        // BDAT then, or with DATA where it ends a group or the area.
        const std::optional<Record> earlier = std::exchange(held_, Record{header, body, recipient});
        if (!earlier || transact(earlier->header, earlier->body, earlier->recipient, unproven_ + 1 >= group_))
            return true;
        held_.reset();
        return false;
    } catch (const SocketException& e) {
        return broke(e);
    }
}

// One transaction, its commands asked for; false when it failed.
bool SmtpOutput::transact(const std::string& header, const std::string& body, const std::string& recipient,
                          bool withData) {
    inFlight_.push_back({});
    ask("MAIL FROM:<" + cfg.iAddress + ">\r\n", SmtpStep::mail);
    if (going()) ask("RCPT TO:<" + recipient + ">\r\n", SmtpStep::rcpt);
    if (going() && !withData) {
        const std::string text = smtpChunk(header, body);
        inFlight_.back().textSent = true;
        ask("BDAT " + std::to_string(text.size()) + " LAST\r\n", SmtpStep::text, text);
        flush();
        inFlight_.back().putting = false;
        ++unproven_;
        return true;
    }
    if (bdat_) group_ = std::min(group_ * 2, chunkGroup);
    if (going()) {
        ask("DATA\r\n", SmtpStep::data);
        readAll();  // the text waits for its reply
    }
    Transaction& t = inFlight_.back();
    if (going()) {
        t.textSent = true;
        ask(smtpData(header, body), SmtpStep::text);
        // In a group the text goes with the next one, its reply read there.
        if (!owed_.empty()) {
            t.putting = false;
            return true;
        }
    } else if (t.dataOpen) {
        // DATA taken although no recipient was: an empty text ends it.
        ask(".\r\n", SmtpStep::text);
        readAll();
    }
    // The server still holds a transaction it refused before its end.
    if (t.verdict == SmtpVerdict::refused) {
        ask("RSET\r\n", SmtpStep::reset);
        readAll();
    }
    return finishPut();
}

// One at a time, each command waits for its reply before the next goes.
void SmtpOutput::ask(std::string_view command, SmtpStep step, std::string_view data) {
    pending_ += command;
    pending_ += data;
    owed_.push_back(step);
    if (!grouped_) readAll();
}

void SmtpOutput::flush() {
    if (pending_.empty()) return;
    // With another reply owed, a server that left one out would have the
    // next reply read in its place.
    if (owed_.size() > 1) lockstep_ = false;
    sock_->soWrite(pending_.data(), static_cast<int>(pending_.size()));
    pending_.clear();
}

void SmtpOutput::readAll() {
    while (!owed_.empty()) readOwed();
}

// The one reader: the oldest reply owed, for the oldest transaction in
// flight. A refusal for good or a failure is the transaction's first reply
// that was not positive; the replies of the transactions behind it are still
// read. A transaction is read with its final reply; what was read settles
// once the dialogue is known in step after it: at a reply no other could
// stand in for, or once every reply owed came and none went with BDAT since
// the last such point. A reply left out would have left the last one owed
// missing; one doubled shifts only the replies after it, and without BDAT
// no other record's final reply comes before the next DATA shows the shift.
void SmtpOutput::readOwed() {
    flush();
    const SmtpStep step = owed_.front();
    SmtpVerdict verdict = smtpVerdict(step, sock_->readReply(step == SmtpStep::data ? "354" : "250"));
    if (verdict == SmtpVerdict::outOfStep) {
        if (!lockstep_) throw SMTPSocketException("readOwed(): reply out of step.", sockerr::smtpWrongReply);
        // Every command alone since the last point in step: it can only be
        // this command's reply, a wrong one.
        verdict = SmtpVerdict::failed;
    }
    owed_.pop_front();
    Transaction& t = inFlight_.front();
    if (verdict == SmtpVerdict::taken) {
        if (step == SmtpStep::data) t.dataOpen = true;
        // No reply of a neighbour could have taken the place of these: a
        // 354 comes to DATA alone, and RSET goes alone after a refusal,
        // whose DATA or text never gets a 2xx.
        if (step == SmtpStep::data || step == SmtpStep::reset) inStep();
    } else if (verdict == SmtpVerdict::refused && t.verdict == SmtpVerdict::taken) {
        t.verdict = verdict;
        t.why = sock_->replyForLog();
    } else if (verdict == SmtpVerdict::failed && (t.verdict == SmtpVerdict::taken || step == SmtpStep::reset)) {
        // Logged by the connection. A refused transaction whose RSET failed
        // stays for the next run too.
        t.verdict = SmtpVerdict::failed;
        cfg.addError(errMailExport);
        state_ = State::ending;
    }
    if (step == SmtpStep::text && !t.putting) {
        read_.push_back({std::move(t.why), t.verdict == SmtpVerdict::failed});
        inFlight_.pop_front();
    }
    if (owed_.empty() && unproven_ == 0) inStep();
}

bool SmtpOutput::finishPut() {
    Transaction t = std::move(inFlight_.back());
    inFlight_.pop_back();
    if (t.verdict == SmtpVerdict::failed) return false;
    read_.push_back({std::move(t.why), false});
    if (owed_.empty() && unproven_ == 0) inStep();
    return true;
}

// Every reply read so far was paired with its own command.
void SmtpOutput::inStep() {
    confirm();
    lockstep_ = true;
    unproven_ = 0;
}

void SmtpOutput::confirm() {
    settled_.insert(settled_.end(), std::make_move_iterator(read_.begin()), std::make_move_iterator(read_.end()));
    read_.clear();
}

std::vector<MailOutput::Outcome> SmtpOutput::settled(bool wait) {
    if (sock_ && state_ != State::broken) {
        try {
            if (wait) {
                const ReadOnAfterStop readOn(*sock_);
                // The record held back goes with DATA: its 354 shows the
                // transactions before it in step. It was put before any
                // failure was read, as the transactions in flight were.
                if (held_) {
                    const Record last = *std::exchange(held_, std::nullopt);
                    transact(last.header, last.body, last.recipient, true);
                }
                readAll();
                // No reply after them can show them in step any more.
                dropUnsettled();
            } else {
                while (!owed_.empty() && sock_->replyWaiting()) readOwed();
            }
        } catch (const SocketException& e) {
            broke(e);
        }
    }
    return std::exchange(settled_, {});
}

// The dialogue cannot go on: nothing read since it was last known in step
// settles, whether the server broke it off or the replies can no longer be
// paired. A reply the server left out would have let the next one be taken
// for it, and a closed connection only cuts that short.
bool SmtpOutput::broke(const SocketException& e) {
    // Logged by the connection.
    const bool crowded = owed_.size() > 1 || !lockstep_;
    const bool gone = e.errorId() == sockerr::recvFailed || e.errorId() == sockerr::sendFailed;
    if (!gone && (crowded || !read_.empty())) {
        // A time-out, a stop inside a reply or a reply out of step.
        printfLog(0, txt::smtpOutOfStep, server_);
        // Without QUIT the server acts on nothing it still holds.
        if (crowded) sock_->soClose();
    }
    dropUnsettled();
    cfg.addError(errMailExport);
    state_ = State::broken;
    return false;
}

// What was read or sent and has not settled never does: it goes again next
// run. The mails the server may have taken are said, as they may arrive twice.
void SmtpOutput::dropUnsettled() {
    const auto taken = [](const Outcome& o) { return !o.failed && o.refusal.empty(); };
    const auto handedOn = [](const Transaction& t) { return t.textSent && t.verdict == SmtpVerdict::taken; };
    const auto again = std::count_if(read_.begin(), read_.end(), taken) +
                       std::count_if(inFlight_.begin(), inFlight_.end(), handedOn);
    if (again > 0) printfLog(0, txt::smtpSentAgain, static_cast<int>(again), server_);
    pending_.clear();
    owed_.clear();
    inFlight_.clear();
    read_.clear();
    held_.reset();
}

void SmtpOutput::close() {
    held_.reset();
    if (!sock_) return;
    try {
        sock_->closeSMTP();
    } catch (const SocketException&) {
        sock_->soClose();
    }
    sock_.reset();
}

bool SmtpOutput::connect() {
    const bool own = !cfg.SMTPserver.empty();
    const std::string& server = own ? cfg.SMTPserver : cfg.POP3server;
    std::string& ip = own ? cfg.SMTPip : cfg.POP3ip;
    sock_ = std::make_unique<SMTPSocket>();
    sock_->timeout = cfg.timeout;
    if (cfg.traceFiles) sock_->openTrace("SMTPS.trc");
    try {
        const std::string host = Socket::hostToConnect(ip, server);
        sock_->openSMTP(host.c_str(), smtpHeloName().c_str());
        if (ip.empty()) ip = sock_->peerAddress();
        server_ = server;
        // What the server announced sets how the dialogue goes, here alone.
        // CHUNKING without PIPELINING stays plain DATA.
        grouped_ = sock_->pipelining;
        bdat_ = grouped_ && sock_->chunking;
        group_ = firstChunkGroup;
        return true;
    } catch (const SocketException& e) {
        switch (e.errorId()) {
        case sockerr::smtpNoService: putsLog(txt::smtpNoService, 0); break;
        case sockerr::recvFailed:
        case sockerr::smtpTemporary:
            // The reply is the server's text: logged as it is, never as a format.
            if (const std::string shown = sock_->replyForLog(); !shown.empty()) putsLog(shown, 0);
            break;
        case sockerr::getIPFailed: printfLog(0, txt::serverNotFound, server); break;
        case sockerr::stopped: break;
        default: printfLog(0, txt::smtpConnectFailed, server); break;
        }
        cfg.addError(errMailSession);
        sock_->soClose();
        sock_.reset();
        return false;
    }
}

int exportSmtpMail() {
    if (cfg.abbruch) return 0;
    SmtpOutput out;
    const auto commands = makeCommandMailHandler();
    return exportMailAreas(out, commands.get());
}
