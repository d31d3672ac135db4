#pragma once
// The POP3, SMTP and NNTP connections: opening with the greeting, the few
// commands with their reply tests, and closing with QUIT.

#include <ctime>

#include "socket.h"

class POP3Socket : public Socket {
public:
    POP3Socket() = default;
    ~POP3Socket();
    // port 0: the "pop3" service entry.
    void openPOP3(const char* host, int port = 0);
    void checkOK(char* rest);
    void login(const char* user, const char* password);
    void stat(int& count, int& size);
    void retr(int n);
    void dele(int n);
    void closePOP3();
};

class SMTPSocket : public Socket {
public:
    SMTPSocket() = default;
    ~SMTPSocket();
    void openSMTP(const char* host, const char* heloName, int port = 0);
    void getReply(const char* expected);
    void closeSMTP();
};

class NNTPSocket : public Socket {
public:
    NNTPSocket(const char* host, int timeoutMs, int port = 0);
    ~NNTPSocket();
    void selectGroup(const char* group, int& count, int& first, int& last);
    int authInfo(const char* user, const char* password);
    int slave();
    int getDate(char* buffer, int size);
    int getServerDate(std::time_t& result);
    void closeNNTP();

private:
    void openNNTP(const char* host, int port);
};

// Cuts s at its last CR or LF (the earlier of the two when both occur).
void cutAtLastLineEnd(char* s);
