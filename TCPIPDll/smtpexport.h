#pragma once
// Mail export over SMTP: the mail export loop with one SMTP connection as its
// output, opened at the first mail that goes out. Mails to the program's own
// name are passed over.

#include <memory>
#include <string>

#include "engine/exportloop.h"

class SMTPSocket;

// One SMTP connection as the output of the mail export loop, opened at the
// first mail and closed with QUIT by close().
class SmtpOutput : public MailOutput {
public:
    SmtpOutput();
    ~SmtpOutput() override;
    SmtpOutput(const SmtpOutput&) = delete;
    SmtpOutput& operator=(const SmtpOutput&) = delete;
    bool putMail(const std::string& header, const std::string& body, const std::string& recipient) override;
    std::string refusedForGood() const override { return refusal_; }
    void close() override;

private:
    bool connect();
    std::unique_ptr<SMTPSocket> sock_;
    std::string refusal_;
};

// The number of SMTP transactions completed.
int exportSmtpMail();

// The HELO name: the domain setting, else the part of iAddress after its at
// sign, else all of iAddress.
std::string smtpHeloName();

// DATA of one transaction as it goes on the wire: header, empty line, body,
// CR LF line ends, leading dots doubled, the end line "." on a line of its own.
std::string smtpData(const std::string& header, const std::string& body);
