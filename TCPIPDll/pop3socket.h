#pragma once
// The POP3 connection: greeting, login, CAPA, STAT, RETR, DELE and QUIT.

#include "TCPIPDll/socket.h"

class POP3Socket : public Socket {
public:
    // A mail's end line cannot be mistaken, so one over the bound is read
    // to it and dropped, and the mails after it still come.
    POP3Socket() { skipOversizedReplies = true; }
    ~POP3Socket();
    // port 0: the "pop3" service entry.
    void openPOP3(const char* host, int port = 0);
    // Reads a status line: +OK returns, -ERR throws pop3Error, anything
    // else pop3Protocol. The text after the status word becomes reply(); a
    // line without a status word leaves reply() as it was.
    void checkOK();
    void login(const char* user, const char* password);
    // USER and PASS without a wait for the first reply, for a server that
    // announces PIPELINING; readLogin() reads both replies.
    void sendLogin(const char* user, const char* password);
    void readLogin();
    // CAPA: true when the server announces PIPELINING. A server that
    // refuses CAPA announces nothing.
    bool capaPipelining();
    void stat(int& count, int& size);
    // The reply of a STAT already sent.
    void readStat(int& count, int& size);
    void retr(int n);
    void dele(int n);
    void closePOP3();
};
