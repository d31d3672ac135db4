#pragma once
// Mail export over SMTP: the mail export loop with one SMTP connection as its
// output, opened at the first mail that goes out. Mails to the program's own
// name are passed over.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exportloop.h"

class SMTPSocket;
class SocketException;

// The step of a transaction that a reply answers; text is the final reply
// to the mail's text (after DATA, or to BDAT).
enum class SmtpStep { mail, rcpt, data, text, reset };

// What a reply means for the record whose step it answers.
enum class SmtpVerdict {
    taken,      // the step's positive reply: 3xx to DATA, 2xx to the others
    refused,    // a 5xx to RCPT, DATA or the text: the server will never take this record
    failed,     // a 4xx, or a 5xx to MAIL or RSET: the record stays for the next run, the export ends
    outOfStep,  // no code, or a positive one this step never gets: it may answer another command
};
SmtpVerdict smtpVerdict(SmtpStep step, int code);

// One SMTP connection as the output of the mail export loop, opened at the
// first mail and closed with QUIT by close(). Every transaction takes one
// path; what the server announced sets only how many commands go before
// their replies are read (one, or a group with PIPELINING), whether the
// text goes with BDAT (CHUNKING too) and how many transactions are in
// flight. A record settles with its own final reply, once the dialogue is
// known to be in step after it: at a reply that no other could stand in for
// (DATA's 354, RSET's 250 after a refusal), or where every reply owed came
// and no transaction went with BDAT since such a point.
class SmtpOutput : public MailOutput {
public:
    SmtpOutput();
    ~SmtpOutput() override;
    SmtpOutput(const SmtpOutput&) = delete;
    SmtpOutput& operator=(const SmtpOutput&) = delete;
    bool putMail(const std::string& header, const std::string& body, const std::string& recipient) override;
    std::vector<Outcome> settled(bool wait) override;
    void close() override;

private:
    struct Transaction {
        SmtpVerdict verdict = SmtpVerdict::taken;  // the first reply that was not positive
        std::string why;                           // the refusal
        bool dataOpen = false;                     // DATA was answered: a text must end it
        bool putting = true;                       // its own put is still running and settles it
        bool textSent = false;                     // its text was handed on: the server may have taken it
    };
    struct Record {
        std::string header, body, recipient;
    };
    enum class State { open, ending, broken };
    bool connect();
    bool going() const { return inFlight_.back().verdict == SmtpVerdict::taken; }
    bool transact(const std::string& header, const std::string& body, const std::string& recipient, bool withData);
    void ask(std::string_view command, SmtpStep step, std::string_view data = {});
    void flush();
    void readOwed();
    void readAll();
    bool finishPut();
    void inStep();
    void confirm();
    bool broke(const SocketException& e);
    void dropUnsettled();
    std::unique_ptr<SMTPSocket> sock_;
    std::string server_;
    // Set from what the server announced, in connect() alone.
    bool grouped_ = false;  // commands go in groups, their replies read after
    bool bdat_ = false;     // whole transactions go at once, their texts after BDAT
    std::size_t group_ = 0;       // with BDAT: transactions up to the next with DATA, that one included
    std::size_t unproven_ = 0;    // sent with BDAT since the dialogue was last known in step
    bool lockstep_ = true;        // since then every command went alone
    std::optional<Record> held_;  // with BDAT: the newest record, sent with the next one or at the end
    std::string pending_;         // commands asked for, not yet written
    std::deque<SmtpStep> owed_;            // replies due, oldest first, each of the oldest transaction
    std::deque<Transaction> inFlight_;     // oldest first
    std::vector<Outcome> read_;            // read since the dialogue was last known in step
    std::vector<Outcome> settled_;         // in step, for the loop
    State state_ = State::open;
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
