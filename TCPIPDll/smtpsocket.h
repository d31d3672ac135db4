#pragma once
// The SMTP connection: greeting, HELO, whole replies and QUIT.

#include "TCPIPDll/socket.h"

class SMTPSocket : public Socket {
public:
    SMTPSocket() = default;
    ~SMTPSocket();
    void openSMTP(const char* host, const char* heloName, int port = 0);
    void getReply(const char* expected);
    void closeSMTP();
};
