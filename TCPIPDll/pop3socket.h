#pragma once
// The POP3 connection: greeting, login, CAPA, STAT, RETR, DELE and QUIT.

#include <string>
#include <string_view>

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
    // USER and PASS as they go, each ending in CR LF: built here alone, for
    // login() and for the import's dialogue, which may send them with
    // others. A trace shows PASS only up to passSecretFrom.
    static std::string userCommand(std::string_view user);
    static std::string passCommand(std::string_view password);
    static constexpr int passSecretFrom = 5;
    // CAPA: true when the server announces PIPELINING. A server that
    // refuses CAPA announces nothing.
    bool capaPipelining();
    void stat(int& count, int& size);
    // A command that holds outside text, ending in CR LF: refused unless it
    // is one line; the trace shows it up to secretFrom.
    void sendAlone(std::string_view command, int secretFrom) {
        writeSecret(command.data(), static_cast<int>(command.size()), secretFrom);
    }
    void retr(int n);
    void dele(int n);
    void closePOP3();
};
