#include "TCPIPDll/nntpsocket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"

NNTPSocket::NNTPSocket(const char* host, int timeoutMs, int givenPort) {
    timeout = timeoutMs;
    openNNTP(host, givenPort);
}

NNTPSocket::~NNTPSocket() {
    try {
        if (open) closeNNTP();
    } catch (const SocketException&) {
    }
}

void NNTPSocket::openNNTP(const char* host, int givenPort) {
    int p = givenPort > 0 ? givenPort : servicePort("nntp");
    if (p < 0) throw NNTPSocketException("openNNTP(): unknown server.", sockerr::nntpNoService);
    try {
        openPort(host, p);
    } catch (SocketException& e) {
        printfLog(0, txt::nntpConnectFailed, host);
        rethrowWithLocation(e);
    }
    const int code = readReply();
    if (code == 201) {
        printfLog(0, txt::nntpPostingNotAllowed, host);
    } else if (code == 502) {
        printfLog(0, txt::nntpServiceRefused, host);
        try {
            closeNNTP();
        } catch (const SocketException&) {
            soClose();
        }
        throw NNTPSocketException("openNNTP(): access forbidden.", sockerr::nntpForbidden);
    } else if (code != 200) {
        printfLog(0, txt::nntpBadGreeting, code, host);
        soClose();
        throw NNTPSocketException("openNNTP(): unknown answer " + std::to_string(code) + " from server.",
                                  sockerr::nntpBadGreeting);
    }
    soPuts("mode reader");
    readReply();
}

int NNTPSocket::readReply() {
    readReplyLine();
    return replyCode();
}

int NNTPSocket::replyCode() const { return std::max(0, threeDigitCode(reply())); }

NntpReply nntpReplyClass(int code) {
    switch (code) {
        case 423:
        case 430: return NntpReply::gone;
        case 480: return NntpReply::authWanted;
        default: break;
    }
    switch (code / 100) {
        case 2: return NntpReply::success;
        case 4: return NntpReply::temporary;
        case 5: return NntpReply::refused;
        default: return NntpReply::unexpected;
    }
}

bool nntpNoneInRange(int code) { return code == 420 || code == 423; }

void NNTPSocket::selectGroup(const char* group, int& count, int& first, int& last) {
    soPrintf("GROUP %s\r\n", group);
    if (nntpReplyClass(readReply()) == NntpReply::success) {
        if (std::strlen(reply()) >= 4) std::sscanf(reply() + 4, "%d %d %d", &count, &first, &last);
        return;
    }
    const std::string shown = replyForLog();
    printfLog(0, "%s: %s", group, shown.c_str());
    throw NNTPSocketException("selectGroup(): wrong answer: " + shown, sockerr::nntpWrongGroup);
}

NntpAuth NNTPSocket::authInfo(const char* user, const char* password) {
    if (!user || !*user) return NntpAuth::noUser;
    soPrintf("AUTHINFO USER %s\r\n", user);
    const int code = readReply();
    if (code / 100 == 2) return NntpAuth::accepted;
    if (code != 381) return NntpAuth::refused;
    if (!password || !*password) return NntpAuth::noPassword;
    std::string cmd = std::string("AUTHINFO PASS ") + password + "\r\n";
    writeSecret(cmd.data(), static_cast<int>(cmd.size()), 14);
    return readReply() / 100 == 2 ? NntpAuth::accepted : NntpAuth::refused;
}

int NNTPSocket::slave() {
    try {
        soPuts("SLAVE");
    } catch (const SocketException&) {
        return 1;
    }
    try {
        readReply();
    } catch (const SocketException&) {
        return 2;
    }
    return 0;
}

ServerDate NNTPSocket::getDate(char* buffer, int size) {
    try {
        soPuts("DATE");
    } catch (const SocketException&) {
        return ServerDate::notSent;
    }
    int code;
    try {
        code = readReply();
    } catch (const SocketException&) {
        return ServerDate::noAnswer;
    }
    if (code / 100 != 1) {
        putsLog(reply(), 0);
        return ServerDate::refused;
    }
    // The first word after the code, cut to the buffer.
    const char* p = std::strlen(reply()) >= 4 ? reply() + 4 : "";
    while (*p == ' ') ++p;
    int n = 0;
    while (p[n] && p[n] != ' ' && n < size - 1) ++n;
    if (size > 0) {
        std::memcpy(buffer, p, static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return ServerDate::ok;
}

ServerDate NNTPSocket::getServerDate(std::time_t& result) {
    result = 0;
    char word[100];
    if (const ServerDate rc = getDate(word, sizeof word); rc != ServerDate::ok) return rc;
    std::tm tm{};
    if (std::sscanf(word, "%04d%02d%02d%02d%02d%02d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) < 6)
        return ServerDate::unreadable;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The server tells UTC.
    std::time_t t = timegm(&tm);
    if (t == -1) return ServerDate::outOfRange;
    result = t;
    return ServerDate::ok;
}

void NNTPSocket::closeNNTP() {
    if (open) soPuts("QUIT");
    soClose();
}
