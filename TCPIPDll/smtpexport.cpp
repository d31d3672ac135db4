// SMTP as an output of the mail export loop.

#include "TCPIPDll/smtpexport.h"

#include <memory>

#include "TCPIPDll/commandmails.h"
#include "TCPIPDll/smtpsocket.h"
#include "core/config.h"
#include "core/log.h"

namespace {

void appendText(std::string& out, const std::string& text) {
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.') out += '.';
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

}  // namespace

std::string smtpHeloName() {
    if (!cfg.domain.empty()) return cfg.domain;
    const std::size_t at = cfg.iAddress.find('@');
    return at == std::string::npos ? cfg.iAddress : cfg.iAddress.substr(at + 1);
}

std::string smtpData(const std::string& header, const std::string& body) {
    std::string out;
    out.reserve(header.size() + body.size() + body.size() / 32 + 16);
    appendText(out, header);
    out += "\r\n";
    appendText(out, body);
    out += ".\r\n";
    return out;
}

SmtpOutput::SmtpOutput() = default;
SmtpOutput::~SmtpOutput() { close(); }

bool SmtpOutput::putMail(const std::string& header, const std::string& body, const std::string& recipient) {
    refusal_.clear();
    if (!sock_ && !connect()) return false;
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
                refusal_ = std::move(why);
                return false;
            } catch (const SocketException&) {
            }
        }
        // Logged by the connection; the mail stays unmarked.
        cfg.addError(errMailExport);
        return false;
    }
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
