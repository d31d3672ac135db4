/*
 * Client side of a POP3 session over Socket: openPOP3 connects and reads the greeting, and login
 * sends USER then PASS. Every command is followed by one status line read in checkOK, which throws
 * pop3Error on -ERR and pop3Protocol on any other line. checkOK passes the text after the status
 * word to setReply, where stat parses it.
 */
#include "TCPIPDll/pop3socket.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include "core/log.h"

// An exception leaving a destructor would end the process, so a failing QUIT is dropped here.
POP3Socket::~POP3Socket() {
    try {
        closePOP3();
    } catch (const SocketException&) {
    }
}

void POP3Socket::openPOP3(const char* host, int givenPort) {
    int p = givenPort > 0 ? givenPort : servicePort("pop3");
    if (p < 0) throw POP3SocketException("openPOP3(): Unknown service: pop3/tcp.", sockerr::pop3NoService);
    openPort(host, p);
    try {
        checkOK();
    } catch (SocketException& e) {
        // A failed greeting still closes the connection; a failing close is dropped so that the
        // greeting's own exception is the one rethrown.
        try {
            closePOP3();
        } catch (const SocketException&) {
        }
        rethrowWithLocation(e);
    }
}

void POP3Socket::checkOK() {
    char line[1024];
    readWholeLine(line, sizeof line);
    if (line[0] != '+' && line[0] != '-')
        throw POP3SocketException("checkOK(): protocol error.", sockerr::pop3Protocol);
    // The status word runs to the first non-letter: for "+OK 2 320" it is cut at the space, and
    // reply() becomes "2 320".
    char* p = line + 1;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    const char* after = "";
    if (*p) {
        *p = '\0';
        after = p + 1;
    }
    setReply(after);
    if (std::strcmp(line, "+OK") == 0) return;
    if (std::strcmp(line, "-ERR") == 0) throw POP3SocketException("checkOK(): got error.", sockerr::pop3Error);
    throw POP3SocketException("checkOK(): protocol error.", sockerr::pop3Protocol);
}

std::string POP3Socket::userCommand(std::string_view user) { return "USER " + std::string(user) + "\r\n"; }

std::string POP3Socket::passCommand(std::string_view password) { return "PASS " + std::string(password) + "\r\n"; }

void POP3Socket::login(const char* user, const char* password) {
    const std::string u = userCommand(user ? user : "");
    sendAlone(u, static_cast<int>(u.size()));
    checkOK();
    // 5 is the length of "PASS ", so the trace keeps the command word and hides the password.
    sendAlone(passCommand(password ? password : ""), passSecretFrom);
    checkOK();
}

bool POP3Socket::capaPipelining() {
    soPrintf("CAPA\r\n");
    try {
        checkOK();
    } catch (const SocketException& e) {
        // Only -ERR means no capabilities; a protocol or connection error still propagates.
        if (e.errorId() == sockerr::pop3Error) return false;
        throw;
    }
    bool found = false;
    std::string line;
    while (readWholeDataLine(line)) {
        const std::size_t end = line.find_first_of(" \t");
        const std::string word = line.substr(0, end);
        // The first word must match exactly, in any case: "pipelining" counts, "PIPELININGX" does
        // not.
        if (word.size() == 10 && strncasecmp(word.c_str(), "PIPELINING", 10) == 0) found = true;
    }
    return found;
}

void POP3Socket::stat(int& count, int& size) {
    soPrintf("STAT\r\n");
    checkOK();
    std::sscanf(reply(), "%d %d", &count, &size);
}

void POP3Socket::retr(int n) {
    soPrintf("RETR %d\r\n", n);
    checkOK();
}

void POP3Socket::dele(int n) {
    soPrintf("DELE %d\r\n", n);
    checkOK();
}

void POP3Socket::closePOP3() {
    if (open) soPuts("QUIT");
    soClose();
}

