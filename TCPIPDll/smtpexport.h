#pragma once
// Mail export over SMTP: the mail export loop with one SMTP connection as its
// output, opened at the first mail that goes out. Mails to the program's own
// name are passed over.

#include <deque>
#include <memory>
#include <string>

#include "engine/exportloop.h"

class SMTPSocket;
class SocketException;

// One SMTP connection as the output of the mail export loop, opened at the
// first mail and closed with QUIT by close(). A server that announces
// PIPELINING gets MAIL, RCPT and DATA in one group, sent together with the
// text before, whose final reply comes with the group's replies; one that also announces
// CHUNKING gets whole transactions (BDAT) one after another, a window of
// them in flight. Each record settles with its own final reply, in order.
class SmtpOutput : public MailOutput {
public:
    SmtpOutput();
    ~SmtpOutput() override;
    SmtpOutput(const SmtpOutput&) = delete;
    SmtpOutput& operator=(const SmtpOutput&) = delete;
    bool putMail(const std::string& header, const std::string& body, const std::string& recipient) override;
    bool pipelined() const override { return true; }
    std::vector<Outcome> settled(bool wait) override;
    void close() override;

private:
    enum class Owed { mail, rcpt, final };
    struct Transaction {
        bool refused = false;
        bool failed = false;
        std::string why;
    };
    bool connect();
    bool putPlain(const std::string& header, const std::string& body, const std::string& recipient);
    bool putGrouped(const std::string& header, const std::string& body, const std::string& recipient);
    bool putChunked(const std::string& header, const std::string& body, const std::string& recipient);
    void readOwed();
    void fail(Transaction& t);
    bool stop();
    bool stopAfter(const SocketException& e);
    std::unique_ptr<SMTPSocket> sock_;
    std::deque<Transaction> inFlight_;  // oldest first
    std::deque<Owed> owed_;             // replies still to come, each of the oldest transaction not settled
    std::vector<Outcome> settled_;
    std::string heldText_;  // a text answered with 354, sent with the next group or when waited for
    bool broken_ = false;  // the connection is gone: nothing in flight settles
    bool ending_ = false;  // a record failed: no further puts, those in flight settle
};

// The number of SMTP transactions completed.
int exportSmtpMail();

// The HELO name: the domain setting, else the part of iAddress after its at
// sign, else all of iAddress.
std::string smtpHeloName();

// DATA of one transaction as it goes on the wire: header, empty line, body,
// CR LF line ends, leading dots doubled, the end line "." on a line of its own.
std::string smtpData(const std::string& header, const std::string& body);
// The same text for BDAT: CR LF line ends, nothing doubled, no end line.
std::string smtpChunk(const std::string& header, const std::string& body);
