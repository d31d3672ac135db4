// SMTP as an output of the mail export loop.

#include "TCPIPDll/smtpexport.h"

#include <memory>
#include <string_view>
#include <utility>

#include "TCPIPDll/commandmails.h"
#include "TCPIPDll/smtpsocket.h"
#include "core/config.h"
#include "core/log.h"

namespace {

// Transactions in flight at once with CHUNKING: enough to fill a slow line,
// few enough that their replies never fill a socket buffer.
constexpr std::size_t window = 64;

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

SmtpOutput::SmtpOutput() = default;
SmtpOutput::~SmtpOutput() { close(); }

bool SmtpOutput::putMail(const std::string& header, const std::string& body, const std::string& recipient) {
    if (broken_ || ending_) return false;
    if (!sock_ && !connect()) return false;
    if (!sock_->pipelining) return putPlain(header, body, recipient);
    // A line break in an address would make commands of its own in a group:
    // the connection refuses that command alone, before anything goes.
    if (!oneLine(cfg.iAddress) || !oneLine(recipient)) {
        try {
            if (!oneLine(cfg.iAddress)) sock_->soPuts("MAIL FROM:<" + cfg.iAddress + ">");
            sock_->soPuts("RCPT TO:<" + recipient + ">");
        } catch (const SocketException& e) {
            return stopAfter(e);
        }
    }
    if (!sock_->chunking) return putGrouped(header, body, recipient);
    return putChunked(header, body, recipient);
}

// One command, one reply.
bool SmtpOutput::putPlain(const std::string& header, const std::string& body, const std::string& recipient) {
    bool senderTaken = false;
    try {
        sock_->soPrintf("MAIL FROM:<%s>\r\n", cfg.iAddress.c_str());
        sock_->getReply("250");
        senderTaken = true;
        sock_->soPrintf("RCPT TO:<%s>\r\n", recipient.c_str());
        sock_->getReply("250");
        sock_->soPuts("DATA");
        sock_->getReply("354");
        const std::string data = smtpData(header, body);
        sock_->soWrite(data.data(), static_cast<int>(data.size()));
        sock_->getReply("250");
        settled_.push_back({});
        return true;
    } catch (const SocketException& e) {
        // A 5xx for this record (its recipient or its text) will come every
        // time: the loop goes on without it. MAIL names only our own address,
        // the same for every mail, so a refusal there ends the export.
        if (senderTaken && e.errorId() == sockerr::smtpWrongReply && threeDigitCode(sock_->reply()) / 100 == 5) {
            std::string why = sock_->replyForLog();
            try {
                sock_->soPuts("RSET");
                sock_->getReply("250");
                settled_.push_back({std::move(why)});
                return true;
            } catch (const SocketException&) {
            }
        }
        return stop();
    }
}

// MAIL, RCPT and DATA in one group, whose replies come after the final
// reply to the text before; the text once DATA is answered.
bool SmtpOutput::putGrouped(const std::string& header, const std::string& body, const std::string& recipient) {
    try {
        // The text before goes with this group, so that the server answers
        // both at once. The addresses were checked to be one line each.
        std::string group = std::exchange(heldText_, {});
        group += "MAIL FROM:<" + cfg.iAddress + ">\r\nRCPT TO:<" + recipient + ">\r\nDATA\r\n";
        sock_->soWrite(group.data(), static_cast<int>(group.size()));
        inFlight_.push_back({});
        owed_.push_back(Owed::mail);
        owed_.push_back(Owed::rcpt);
        while (!owed_.empty()) readOwed();
        Transaction& t = inFlight_.back();
        const int code = sock_->readReply("354");
        if (code / 100 == 3 && !t.refused && !t.failed) {
            heldText_ = smtpData(header, body);
            owed_.push_back(Owed::final);
            return true;
        }
        if (code / 100 == 3) {
            // DATA taken although no recipient was: an empty text ends it.
            sock_->soPuts(".");
            sock_->readReply("250");
        } else if (!t.refused && !t.failed) {
            if (code / 100 == 5) {
                t.refused = true;
                t.why = sock_->replyForLog();
            } else {
                fail(t);
            }
        }
        if (t.failed) {
            inFlight_.pop_back();
            return false;
        }
        sock_->soPuts("RSET");
        sock_->getReply("250");
        settled_.push_back({std::move(t.why)});
        inFlight_.pop_back();
        return true;
    } catch (const SocketException& e) {
        return stopAfter(e);
    }
}

// A whole transaction sent without waiting; replies are taken as they come
// and whenever the window is full.
bool SmtpOutput::putChunked(const std::string& header, const std::string& body, const std::string& recipient) {
    try {
        while (inFlight_.size() >= window) readOwed();
        while (!owed_.empty() && sock_->replyWaiting()) readOwed();
        if (ending_) return false;
        // One write: the addresses were checked to be one line each.
        const std::string text = smtpChunk(header, body);
        std::string out = "MAIL FROM:<" + cfg.iAddress + ">\r\nRCPT TO:<" + recipient + ">\r\nBDAT " +
                          std::to_string(text.size()) + " LAST\r\n";
        out += text;
        inFlight_.push_back({});
        owed_.push_back(Owed::mail);
        owed_.push_back(Owed::rcpt);
        owed_.push_back(Owed::final);
        sock_->soWrite(out.data(), static_cast<int>(out.size()));
        return true;
    } catch (const SocketException& e) {
        return stopAfter(e);
    }
}

// The oldest reply owed, for the oldest transaction in flight. A refusal of
// our own sender, or one that may pass (4xx), fails that record and ends the
// export; a 5xx for the recipient or the text refuses it for good. Either
// way the replies of the transactions behind it are still read.
void SmtpOutput::readOwed() {
    const Owed kind = owed_.front();
    owed_.pop_front();
    Transaction& t = inFlight_.front();
    const int code = sock_->readReply("250");
    const bool open = !t.refused && !t.failed;
    switch (kind) {
    case Owed::mail:
        if (code / 100 != 2) fail(t);
        return;
    case Owed::rcpt:
        if (!open || code / 100 == 2) return;
        if (code / 100 != 5) {
            fail(t);
            return;
        }
        t.refused = true;
        t.why = sock_->replyForLog();
        return;
    case Owed::final:
        if (open && code / 100 != 2) {
            if (code / 100 == 5) {
                t.refused = true;
                t.why = sock_->replyForLog();
            } else {
                fail(t);
            }
        }
        settled_.push_back({std::move(t.why), t.failed});
        inFlight_.pop_front();
        return;
    }
}

void SmtpOutput::fail(Transaction& t) {
    // Logged by the connection.
    t.failed = true;
    ending_ = true;
    cfg.addError(errMailExport);
}

std::vector<MailOutput::Outcome> SmtpOutput::settled(bool wait) {
    if (!broken_ && sock_) {
        try {
            if (wait && !heldText_.empty()) {
                const std::string text = std::exchange(heldText_, {});
                sock_->soWrite(text.data(), static_cast<int>(text.size()));
            }
            while (!owed_.empty() && (wait || sock_->replyWaiting())) readOwed();
        } catch (const SocketException& e) {
            stopAfter(e);
        }
    }
    return std::exchange(settled_, {});
}

// The connection is gone: what is in flight never settles and stays unmarked.
bool SmtpOutput::stop() {
    // Logged by the connection.
    cfg.addError(errMailExport);
    broken_ = true;
    inFlight_.clear();
    owed_.clear();
    heldText_.clear();
    return false;
}

// A command refused before it went leaves the connection as it was: what
// is in flight may still settle.
bool SmtpOutput::stopAfter(const SocketException& e) {
    if (e.errorId() == sockerr::sendFailed && sock_->isOpen() && !cfg.abbruch) {
        cfg.addError(errMailExport);
        ending_ = true;
        return false;
    }
    return stop();
}

void SmtpOutput::close() {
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
