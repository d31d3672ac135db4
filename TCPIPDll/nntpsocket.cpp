#include "nntpsocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"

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
    readWholeLine(reply, sizeof reply);
    int code = std::atoi(reply);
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
    readWholeLine(reply, sizeof reply);
}

void NNTPSocket::selectGroup(const char* group, int& count, int& first, int& last) {
    soPrintf("GROUP %s\r\n", group);
    readWholeLine(reply, sizeof reply);
    if (reply[0] == '2') {
        if (std::strlen(reply) >= 4) std::sscanf(reply + 4, "%d %d %d", &count, &first, &last);
        return;
    }
    cutAtLastLineEnd(reply);
    printfLog(0, "%s: %s", group, reply);
    throw NNTPSocketException(std::string("selectGroup(): wrong answer: ") + reply, sockerr::nntpWrongGroup);
}

int NNTPSocket::authInfo(const char* user, const char* password) {
    if (!user || !*user) return 2;
    soPrintf("AUTHINFO USER %s\r\n", user);
    readWholeLine(reply, sizeof reply);
    if (reply[0] == '2') return 0;
    if (std::atoi(reply) != 381) return 1;
    if (!password || !*password) return 3;
    std::string cmd = std::string("AUTHINFO PASS ") + password + "\r\n";
    writeSecret(cmd.data(), static_cast<int>(cmd.size()), 14);
    readWholeLine(reply, sizeof reply);
    return reply[0] == '2' ? 0 : 1;
}

int NNTPSocket::slave() {
    try {
        soPuts("SLAVE");
    } catch (const SocketException&) {
        return 1;
    }
    try {
        readWholeLine(reply, sizeof reply);
    } catch (const SocketException&) {
        return 2;
    }
    return 0;
}

int NNTPSocket::getDate(char* buffer, int size) {
    try {
        soPuts("DATE");
    } catch (const SocketException&) {
        return 1;
    }
    try {
        readWholeLine(reply, sizeof reply);
    } catch (const SocketException&) {
        return 2;
    }
    if (reply[0] != '1') {
        putsLog(reply, 0);
        return 3;
    }
    // The first word after the code, cut to the buffer.
    const char* p = std::strlen(reply) >= 4 ? reply + 4 : "";
    while (*p == ' ') ++p;
    int n = 0;
    while (p[n] && p[n] != ' ' && n < size - 1) ++n;
    if (size > 0) {
        std::memcpy(buffer, p, static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return 0;
}

int NNTPSocket::getServerDate(std::time_t& result) {
    result = 0;
    char word[100];
    if (int rc = getDate(word, sizeof word)) return rc;
    std::tm tm{};
    if (std::sscanf(word, "%04d%02d%02d%02d%02d%02d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) < 6)
        return 4;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The server tells UTC.
    std::time_t t = timegm(&tm);
    if (t == -1) return 5;
    result = t;
    return 0;
}

void NNTPSocket::closeNNTP() {
    if (open) soPuts("QUIT");
    soClose();
}
