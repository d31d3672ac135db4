#include "TCPIPDll/smtpsocket.h"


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
    soPrintf("HELO %s\r\n", heloName);
    try {
        getReply("250");
    } catch (const SocketException&) {
        refused();
    }
}

void SMTPSocket::getReply(const char* expected) {
    // A reply ends at a line with a code and no hyphen; lines without a code
    // inside a multi-line reply belong to it.
    bool multi = false;
    int code;
    for (int lines = 1;; ++lines) {
        readReplyLine();
        code = threeDigitCode(reply());
        if (code >= 0 && reply()[3] != '-') break;
        if (code >= 0) multi = true;
        else if (!multi) break;
        if (lines >= maxReplyLines) {
            printfLog(0, txt::smtpUnexpectedReply, expected, reply());
            throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
        }
    }
    const int wanted = threeDigitCode(expected);
    if (code != wanted) printfLog(0, txt::smtpUnexpectedReply, expected, replyForLog());
    if (code < 0 || code / 100 != wanted / 100)
        throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
}

void SMTPSocket::closeSMTP() {
    if (open) soPuts("QUIT");
    soClose();
}

