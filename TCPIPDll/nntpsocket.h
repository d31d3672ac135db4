#pragma once
// The NNTP connection: opened with its greeting and "mode reader", a few
// commands with their reply tests, closed with QUIT.

#include <ctime>

#include "TCPIPDll/socket.h"

// How an AUTHINFO exchange ended.
enum class NntpAuth { accepted, refused, noUser, noPassword };

// How asking the server for its time ended. notSent and noAnswer: the DATE
// exchange broke off (a stop, a time-out), so its reply may still come.
enum class ServerDate { ok, notSent, noAnswer, refused, unreadable, outOfRange };

class NNTPSocket : public Socket {
public:
    NNTPSocket(const char* host, int timeoutMs, int port = 0);
    ~NNTPSocket();
    // Reads one reply line into reply(); its code, as replyCode().
    int readReply();
    // The three-digit code of reply(); 0 when it starts with none.
    int replyCode() const;
    void selectGroup(const char* group, int& count, int& first, int& last);
    NntpAuth authInfo(const char* user, const char* password);
    int slave();
    ServerDate getDate(char* buffer, int size);
    ServerDate getServerDate(std::time_t& result);
    void closeNNTP();

    // How this server names the articles of a range, learned on this
    // connection: 0 LISTGROUP, 1 XOVER, 2 neither (numbers are walked).
    int rangeCommand = 0;

private:
    void openNNTP(const char* host, int port);
};
