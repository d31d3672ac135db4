#pragma once
// The NNTP connection: opened with its greeting and "mode reader", a few
// commands with their reply tests, closed with QUIT.

#include <ctime>

#include "socket.h"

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

    // How this server names the articles of a range, learned on this
    // connection: 0 LISTGROUP, 1 XOVER, 2 neither (numbers are walked).
    int rangeCommand = 0;

private:
    void openNNTP(const char* host, int port);
};
