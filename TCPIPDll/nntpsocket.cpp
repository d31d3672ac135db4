/*
 * Opens an NNTP session by connecting, checking the greeting code and sending "mode reader", then
 * offers commands that each write one line and read one reply line through readReply, whose
 * three-digit code decides each method's outcome. Free functions classify reply codes and parse
 * GROUP numbers without touching the socket. getServerDate builds on getDate, and closeNNTP and
 * the destructor send QUIT only while the connection is open.
 */
#include "TCPIPDll/nntpsocket.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/log.h"

// The time-out is set before openNNTP, so the connection and the greeting read use it; a failed
// open throws out of the constructor.
NNTPSocket::NNTPSocket(const char* host, int timeoutMs, int givenPort) {
    timeout = timeoutMs;
    openNNTP(host, givenPort);
}

// The destructor swallows SocketException from QUIT, so destroying a broken connection does not
// throw.
NNTPSocket::~NNTPSocket() {
    try {
        if (open) closeNNTP();
    } catch (const SocketException&) {
    }
}

void NNTPSocket::openNNTP(const char* host, int givenPort) {
    // A port of 0 or less means the port looked up for the "nntp" service; a negative lookup
    // result throws.
    int p = givenPort > 0 ? givenPort : servicePort("nntp");
    if (p < 0) throw NNTPSocketException("openNNTP(): unknown server.", sockerr::nntpNoService);
    try {
        openPort(host, p);
    } catch (SocketException& e) {
        printfLog(0, txt::nntpConnectFailed, host);
        rethrowWithLocation(e);
    }
    const int code = readReply();
    // 201 (no posting) is logged and accepted. 502 closes with QUIT, or with a plain close if QUIT
    // fails. Any code other than 200 closes without QUIT and throws.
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
    // The reply is read and its code ignored, keeping the next command's reply in step.
    soPuts("mode reader");
    readReply();
}

int NNTPSocket::readReply() {
    readReplyLine();
    return replyCode();
}

// A negative result from threeDigitCode comes back as 0.
int NNTPSocket::replyCode() const { return std::max(0, threeDigitCode(reply())); }

NntpReply nntpReplyClass(int code) {
    // The named codes are tested before the hundreds: 430 gives gone, 411 temporary, 381
    // unexpected.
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

int parseGroupNumbers(std::string_view reply, std::uint64_t numbers[3]) {
    numbers[0] = numbers[1] = numbers[2] = 0;
    // A reply shorter than three characters has nothing after the code, so 0 fields are read.
    std::size_t i = std::min<std::size_t>(reply.size(), 3);  // past the code
    int read = 0;
    for (; read < 3; ++read) {
        while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
        if (i == reply.size() || reply[i] < '0' || reply[i] > '9') break;
        std::uint64_t v = 0;
        for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
            const unsigned digit = static_cast<unsigned>(reply[i] - '0');
            // Rejects v when v*10+digit would pass UINT64_MAX; the fields read so far are returned
            // and this one stays 0.
            if (v > (UINT64_MAX - digit) / 10) return read;
            v = v * 10 + digit;
        }
        numbers[read] = v;
    }
    return read;
}

void NNTPSocket::selectGroup(const char* group, int& count, int& first, int& last) {
    soPrintf("GROUP %s\r\n", group);
    if (nntpReplyClass(readReply()) == NntpReply::success) {
        std::uint64_t numbers[3];
        const int read = parseGroupNumbers(reply(), numbers);
        int* const out[3] = {&count, &first, &last};
        // Values above INT_MAX arrive as INT_MAX.
        for (int k = 0; k < read; ++k) *out[k] = static_cast<int>(std::min<std::uint64_t>(numbers[k], INT_MAX));
        return;
    }
    const std::string shown = replyForLog();
    printfLog(0, "%s: %s", group, shown.c_str());
    throw NNTPSocketException("selectGroup(): wrong answer: " + shown, sockerr::nntpWrongGroup);
}

NntpAuth NNTPSocket::authInfo(const char* user, const char* password) {
    // Nothing is sent when there is no user.
    if (!user || !*user) return NntpAuth::noUser;
    soPrintf("AUTHINFO USER %s\r\n", user);
    const int code = readReply();
    // A 2xx to USER needs no password; only 381 goes on to PASS, and any other code is refused.
    if (code / 100 == 2) return NntpAuth::accepted;
    if (code != 381) return NntpAuth::refused;
    if (!password || !*password) return NntpAuth::noPassword;
    std::string cmd = std::string("AUTHINFO PASS ") + password + "\r\n";
    // 14 equals the length of the "AUTHINFO PASS " prefix, where the secret part begins.
    writeSecret(cmd.data(), static_cast<int>(cmd.size()), 14);
    return readReply() / 100 == 2 ? NntpAuth::accepted : NntpAuth::refused;
}

// 0 when SLAVE was sent and a reply read, 1 when sending failed, 2 when reading failed; the reply
// code itself is not checked.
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
    // DATE answers with a 1xx code, so class 1 is the success test here.
    if (code / 100 != 1) {
        putsLog(reply(), 0);
        return ServerDate::refused;
    }
    // The first word after the code, cut to the buffer.
    const char* p = std::strlen(reply()) >= 4 ? reply() + 4 : "";
    while (*p == ' ') ++p;
    int n = 0;
    while (p[n] && p[n] != ' ' && n < size - 1) ++n;
    // With size 100 and a 14-character word, 14 bytes and a NUL are written; a size of 0 or less
    // writes nothing.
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
    // The word is yyyymmddhhmmss; fewer than six fields give unreadable. The zeroed tm leaves the
    // other fields at 0.
    std::tm tm{};
    if (std::sscanf(word, "%04d%02d%02d%02d%02d%02d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) < 6)
        return ServerDate::unreadable;
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The server tells UTC.
    std::time_t t = timegm(&tm);
    // timegm returns -1 for a time it cannot represent.
    if (t == -1) return ServerDate::outOfRange;
    result = t;
    return ServerDate::ok;
}

void NNTPSocket::closeNNTP() {
    // QUIT is written without reading its reply; the socket is closed either way.
    if (open) soPuts("QUIT");
    soClose();
}
