#pragma once
// The SMTP connection: greeting, EHLO (HELO where EHLO is refused), whole
// replies and QUIT.

#include "TCPIPDll/socket.h"

class SMTPSocket : public Socket {
public:
    SMTPSocket() = default;
    ~SMTPSocket();
    void openSMTP(const char* host, const char* heloName, int port = 0);
    // Reads one whole reply: its code (-1 when it has none). A code other
    // than expected is logged, a 5xx only unless quietRefusal.
    int readReply(const char* expected, bool quietRefusal = false);
    // readReply, and smtpWrongReply thrown unless the first digit is the
    // expected one.
    void getReply(const char* expected);
    void closeSMTP();

    // What the EHLO reply announced (both false after HELO).
    bool pipelining = false;  // commands sent in groups
    bool chunking = false;    // BDAT

private:
    void noteKeyword();
    bool collect_ = false;  // readReply notes the keywords of an EHLO reply
};
