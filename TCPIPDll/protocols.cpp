/*
 * Client sockets for POP3, SMTP and NNTP over Socket: each open takes the given port or the
 * service entry, connects and tests the greeting. Each command is written and then answered by one
 * reply line read into the inherited reply buffer, which the next reply overwrites. POP3 and SMTP
 * report failures as typed exceptions, while NNTP's optional commands return small integer codes.
 * Closing sends QUIT only while the connection is open.
 */
#include "protocols.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace {

// Only a sane number of continuation lines makes one reply.
constexpr int maxReplyLines = 100;

// One whole reply line: the start of a line longer than the buffer is kept
// and its further pieces are dropped, so they are never taken for lines.
void readLine(Socket& s, char* buf, int size) {
    // soGets is asked again with a scratch buffer until it returns true, so buf keeps the first
    // piece.
    if (s.soGets(buf, size)) return;
    char rest[512];
    while (!s.soGets(rest, sizeof rest)) {
    }
}

int port(const char* service, int given) {
    return given > 0 ? given : servicePort(service);
}

// throw; rethrows the exception being handled, so this may only be called inside a catch block,
// with e bound to that exception by reference so that the added location travels with it.
void rethrow(SocketException& e, qv::SourceLocation where = qv::SourceLocation::current()) {
    e.addLocation(e.what(), where);
    throw;
}

}  // namespace

// For "a\nb\r" the last LF is at 1 and the last CR at 3, so s becomes "a"; "abc\r\n" becomes
// "abc".
void cutAtLastLineEnd(char* s) {
    char* cr = std::strrchr(s, '\r');
    char* lf = std::strrchr(s, '\n');
    char* at = cr && lf ? (cr < lf ? cr : lf) : (cr ? cr : lf);
    if (at) *at = '\0';
}

// POP3

POP3Socket::~POP3Socket() {
    try {
        closePOP3();
    } catch (const SocketException&) {
    }
}

void POP3Socket::openPOP3(const char* host, int givenPort) {
    int p = port("pop3", givenPort);
    if (p < 0) throw POP3SocketException("openPOP3(): Unknown service: pop3/tcp.", sockerr::pop3NoService);
    openPort(host, p);
    try {
        checkOK(reply);
    } catch (SocketException& e) {
        try {
            closePOP3();
        } catch (const SocketException&) {
        }
        rethrow(e);
    }
}

void POP3Socket::checkOK(char* rest) {
    char line[1024];
    readLine(*this, line, sizeof line);
    if (line[0] != '+' && line[0] != '-')
        throw POP3SocketException("checkOK(): protocol error.", sockerr::pop3Protocol);
    char* p = line + 1;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    const char* after = "";
    if (*p) {
        *p = '\0';
        after = p + 1;
    }
    // rest must hold sizeof reply bytes: the copy stops one short, and the last byte is always set
    // to end the string. With nullptr no text is kept.
    if (rest) {
        std::strncpy(rest, after, sizeof reply - 1);
        rest[sizeof reply - 1] = '\0';
    }
    if (std::strcmp(line, "+OK") == 0) return;
    if (std::strcmp(line, "-ERR") == 0) throw POP3SocketException("checkOK(): got error.", sockerr::pop3Error);
    throw POP3SocketException("checkOK(): protocol error.", sockerr::pop3Protocol);
}

void POP3Socket::login(const char* user, const char* password) {
    soPrintf("USER %s\r\n", user);
    checkOK(reply);
    std::string cmd = std::string("PASS ") + (password ? password : "") + "\r\n";
    writeSecret(cmd.data(), static_cast<int>(cmd.size()), 5);
    checkOK(reply);
}

void POP3Socket::stat(int& count, int& size) {
    soPrintf("STAT\r\n");
    checkOK(reply);
    std::sscanf(reply, "%d %d", &count, &size);
}

void POP3Socket::retr(int n) {
    soPrintf("RETR %d\r\n", n);
    checkOK(reply);
}

void POP3Socket::dele(int n) {
    soPrintf("DELE %d\r\n", n);
    checkOK(reply);
}

void POP3Socket::closePOP3() {
    if (open) soPuts("QUIT");
    soClose();
}

// SMTP

SMTPSocket::~SMTPSocket() {
    try {
        if (open) closeSMTP();
    } catch (const SocketException&) {
    }
}

void SMTPSocket::openSMTP(const char* host, const char* heloName, int givenPort) {
    int p = port("smtp", givenPort);
    if (p < 0) throw SMTPSocketException("openSMTP(): Unknown service: smtp/tcp.", sockerr::smtpNoService);
    try {
        openPort(host, p);
    } catch (SocketException& e) {
        printfLog(0, txt::smtpConnectFailed, host);
        rethrow(e);
    }
    // Every greeting or HELO failure, whatever its error id, ends as smtpTemporary; a failing QUIT
    // falls back to soClose so the socket is still closed.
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
    // For "250-a", "b", "250 ok", the first line opens a multi-line reply, the code-less "b"
    // belongs to it and "250 ok" ends it. A code-less first line ends the reply at once. After 100
    // lines without an end, the reply is refused.
    for (int lines = 1;; ++lines) {
        readLine(*this, reply, sizeof reply);
        bool code = std::isdigit(static_cast<unsigned char>(reply[0])) &&
                    std::isdigit(static_cast<unsigned char>(reply[1])) &&
                    std::isdigit(static_cast<unsigned char>(reply[2]));
        if (code && reply[3] != '-') break;
        if (code) multi = true;
        else if (!multi) break;
        if (lines >= maxReplyLines) {
            printfLog(0, txt::smtpUnexpectedReply, expected, reply);
            throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
        }
    }
    if (std::strncmp(reply, expected, 3) != 0) {
        cutAtLastLineEnd(reply);
        printfLog(0, txt::smtpUnexpectedReply, expected, reply);
    }
    // Only the first digit decides: with "250" expected, "251" is logged as unexpected but
    // accepted.
    if (reply[0] != expected[0]) throw SMTPSocketException("getReply(): wrong reply.", sockerr::smtpWrongReply);
}

void SMTPSocket::closeSMTP() {
    if (open) soPuts("QUIT");
    soClose();
}

// NNTP

NNTPSocket::NNTPSocket(const char* host, int timeoutMs, int givenPort) {
    timeout = timeoutMs;
    // If openNNTP throws, construction fails and ~NNTPSocket never runs, so openNNTP closes the
    // socket itself on a refused or unknown greeting.
    openNNTP(host, givenPort);
}

NNTPSocket::~NNTPSocket() {
    try {
        if (open) closeNNTP();
    } catch (const SocketException&) {
    }
}

void NNTPSocket::openNNTP(const char* host, int givenPort) {
    int p = port("nntp", givenPort);
    if (p < 0) throw NNTPSocketException("openNNTP(): unknown server.", sockerr::nntpNoService);
    try {
        openPort(host, p);
    } catch (SocketException& e) {
        printfLog(0, txt::nntpConnectFailed, host);
        rethrow(e);
    }
    readLine(*this, reply, sizeof reply);
    // A greeting without digits gives 0 and counts as a bad greeting. 201 is only logged, 502
    // closes with QUIT, and any code but 200, 201 and 502 closes without it.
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
    // The reply to mode reader is read, not tested, so that it is not taken for the reply to the
    // next command.
    soPuts("mode reader");
    readLine(*this, reply, sizeof reply);
}

void NNTPSocket::selectGroup(const char* group, int& count, int& first, int& last) {
    soPrintf("GROUP %s\r\n", group);
    readLine(*this, reply, sizeof reply);
    if (reply[0] == '2') {
        // For "211 1234 3000 4233 misc", count is 1234, first is 3000 and last is 4233; fields
        // missing from the reply leave their outputs unchanged.
        if (std::strlen(reply) >= 4) std::sscanf(reply + 4, "%d %d %d", &count, &first, &last);
        return;
    }
    cutAtLastLineEnd(reply);
    printfLog(0, "%s: %s", group, reply);
    throw NNTPSocketException(std::string("selectGroup(): wrong answer: ") + reply, sockerr::nntpWrongGroup);
}

// Returns 0 when accepted, 1 when refused, 2 without a user name and 3 when the server asks for a
// password and none is given. A 2xx to USER alone succeeds.
int NNTPSocket::authInfo(const char* user, const char* password) {
    if (!user || !*user) return 2;
    soPrintf("AUTHINFO USER %s\r\n", user);
    readLine(*this, reply, sizeof reply);
    if (reply[0] == '2') return 0;
    if (std::atoi(reply) != 381) return 1;
    if (!password || !*password) return 3;
    std::string cmd = std::string("AUTHINFO PASS ") + password + "\r\n";
    // 14 is the length of "AUTHINFO PASS ", so the trace hides the password.
    writeSecret(cmd.data(), static_cast<int>(cmd.size()), 14);
    readLine(*this, reply, sizeof reply);
    return reply[0] == '2' ? 0 : 1;
}

// Returns 0 when the command is sent and a line is read, 1 when sending fails and 2 when reading
// fails; the reply's content is not tested.
int NNTPSocket::slave() {
    try {
        soPuts("SLAVE");
    } catch (const SocketException&) {
        return 1;
    }
    try {
        readLine(*this, reply, sizeof reply);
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
        readLine(*this, reply, sizeof reply);
    } catch (const SocketException&) {
        return 2;
    }
    // Only a reply starting with '1' carries the date; any other reply is logged and gives 3.
    if (reply[0] != '1') {
        putsLog(reply, 0);
        return 3;
    }
    // The first word after the code, cut to the buffer.
    const char* p = std::strlen(reply) >= 4 ? reply + 4 : "";
    while (*p == ' ') ++p;
    // At most size - 1 characters are copied: with size 5 and the word "abcdefgh", buffer gets
    // "abcd". A size of 0 or less writes nothing.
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
    // The word must give six fields, four digits and then five times two, or 4 is returned. struct
    // tm counts years from 1900 and months from 0, hence the two corrections.
    if (std::sscanf(word, "%04d%02d%02d%02d%02d%02d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) < 6)
        return 4;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The server tells UTC.
    std::time_t t = timegm(&tm);
    // timegm reads tm as UTC; -1 means the time could not be converted, which gives 5, and result
    // stays 0.
    if (t == -1) return 5;
    result = t;
    return 0;
}

void NNTPSocket::closeNNTP() {
    if (open) soPuts("QUIT");
    soClose();
}
