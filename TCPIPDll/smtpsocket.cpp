#include "TCPIPDll/smtpsocket.h"


#include <cstring>
#include <string_view>

#include "core/ascii.h"
#include "core/log.h"

namespace {

// Only a sane number of continuation lines makes one reply.
constexpr int maxReplyLines = 100;

}  // namespace

SMTPSocket::~SMTPSocket() {
    try {
        if (open) closeSMTP();
    } catch (const SocketException&) {
    }
}

void SMTPSocket::openSMTP(const char* host, const char* heloName, int givenPort) {
    int p = givenPort > 0 ? givenPort : servicePort("smtp");
    if (p < 0) throw SMTPSocketException("openSMTP(): Unknown service: smtp/tcp.", sockerr::smtpNoService);
    try {
        openPort(host, p);
    } catch (SocketException& e) {
        printfLog(0, txt::smtpConnectFailed, host);
        rethrowWithLocation(e);
    }
    auto refused = [&] {
        if (open) {
            printfLog(0, txt::smtpGreetingFailed, host);
            try {
                closeSMTP();
            } catch (const SocketException&) {
                soClose();
            }
        }
        throw SMTPSocketException("temporary exception.", sockerr::smtpTemporary);
    };
    try {
        getReply("220");
    } catch (const SocketException&) {
        refused();
    }
    pipelining = chunking = false;
    soPrintf("EHLO %s\r\n", heloName);
    int code = -1;
    try {
        collect_ = true;
        code = readReply("250", true);
        collect_ = false;
    } catch (const SocketException&) {
        collect_ = false;
        refused();
    }
    if (code / 100 == 2) return;
    // A server that knows no EHLO says so with a 5xx; it gets HELO.
    pipelining = chunking = false;
    if (code / 100 != 5) refused();
    soPrintf("HELO %s\r\n", heloName);
    try {
        getReply("250");
    } catch (const SocketException&) {
        refused();
    }
}

int SMTPSocket::readReply(const char* expected, bool quietRefusal) {
    // A reply ends at a line with a code and no hyphen; lines without a code
    // inside a multi-line reply belong to it. Its lines share one deadline.
    bool multi = false;
    int code;
    for (int lines = 1;; ++lines) {
        readReplyLine(lines > 1);
        code = threeDigitCode(reply());
        if (collect_ && code >= 0 && lines > 1) noteKeyword();
        if (code >= 0 && reply()[3] != '-') break;
        if (code >= 0) multi = true;
        else if (!multi) break;
        if (lines >= maxReplyLines) {
            printfLog(0, txt::smtpUnexpectedReply, expected, reply());
            throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
        }
    }
    if (code != threeDigitCode(expected) && !(quietRefusal && code / 100 == 5))
        printfLog(0, txt::smtpUnexpectedReply, expected, replyForLog());
    return code;
}

void SMTPSocket::getReply(const char* expected) {
    const int code = readReply(expected);
    if (code < 0 || code / 100 != threeDigitCode(expected) / 100)
        throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
}

// An EHLO reply line after the first names one extension.
void SMTPSocket::noteKeyword() {
    if (std::strlen(reply()) < 5) return;
    std::string_view k(reply() + 4);
    k = k.substr(0, k.find_first_of(" \r\n"));
    if (ascii::equalsNoCase(k, "PIPELINING")) pipelining = true;
    if (ascii::equalsNoCase(k, "CHUNKING")) chunking = true;
}

void SMTPSocket::closeSMTP() {
    if (open) soPuts("QUIT");
    soClose();
}

