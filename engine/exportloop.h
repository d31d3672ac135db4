#pragma once
// The export loops over the outgoing lists that the outgoing scan filled:
// news per area, mail over the mail area order. Each reads a message, makes
// the scan's waiting test again, builds its records, hands every record to an
// output and marks the message afterwards. Every transport (SOUP reply files,
// SMTP, NNTP POST, the UUCP programs) is an output of these loops, so
// reading, counting, the log lines and the marking exist once.
//
// Marking, unless cfg.keepFiles: MSGSCANNED written back (header only), or
// for a mail with MSGKILL a deletion, after which the later numbers of that
// area's list are lowered by one. A message is marked only after every record
// of it was handed on or refused for good; one with a refused record is
// marked, never deleted. A mark that cannot be written ends the export of that
// area with its export bit, so at most that one message goes out twice.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/msgapi/msgapi.h"

// Where the mail export loop puts each record. A put either hands the record
// on completely or reports false; it then has logged why and set the export
// bit, and the loop ends (news: the area at hand; mail: the whole export)
// leaving the message at hand unmarked.
class MailOutput {
public:
    virtual ~MailOutput() = default;
    // One mail record; recipient is the address this record goes to (one
    // record per recipient or per part).
    virtual bool putMail(const std::string& header, const std::string& body, const std::string& recipient) = 0;
    // After a putMail that returned false: the receiver's reply when it
    // refused that record for good (it would refuse it in every run), else
    // empty. The mail loop then logs it with the message number and the
    // address, sets the mail export bit and goes on with the next record.
    virtual std::string refusedForGood() const { return {}; }
    // An output that keeps records in flight (pipelined() true) returns true
    // from putMail once a record is on its way, and false only when the
    // export must end (the records in flight then stay unsettled). What
    // became of each record comes from settled(), in the order of the puts:
    // refusal empty when it was taken, else the receiver's reply refusing it
    // for good; failed when it did not go for a reason that may pass (its
    // message stays unmarked; the output has logged it, set the export bit
    // and takes no further puts). wait: first wait for every record in
    // flight; the ones that do not settle then never do.
    struct Outcome {
        std::string refusal;
        bool failed = false;
    };
    virtual bool pipelined() const { return false; }
    virtual std::vector<Outcome> settled(bool wait) {
        (void)wait;
        return {};
    }
    // Called when the loop is done (news: after each area; mail: at the end).
    virtual void close() {}
};

// An output for the news loop too: its records carry their addresses in the
// header, so a news article and a mail record are put the same way (SOUP,
// UUCP, NNTP POST).
class ExportOutput : public MailOutput {
public:
    virtual bool put(const std::string& header, const std::string& body) = 0;
    bool putMail(const std::string& header, const std::string& body, const std::string& recipient) override {
        (void)recipient;
        return put(header, body);
    }
};

enum class CommandMailOutcome { kept, deleted };

// Mails To the program's own name (any letter case) are commands to it, never
// sent. A transport that carries commands hands them to its handler; without
// one they are passed over, neither written nor marked.
class CommandMailHandler {
public:
    virtual ~CommandMailHandler() = default;
    // msg is open read-write with its header read; the handler may replace
    // it (null: closed already). deleted: the handler removed the message from
    // the area, so the later numbers of the list move down by one.
    virtual CommandMailOutcome handle(_msgapi* area, _msgh*& msg, _xmsg& header, std::uint32_t number) = 0;
};

// How the news loop names an area and meets a message it cannot open: the
// file exports (SOUP, UUCP) log a plain "Area" line and pass the message
// over; the NNTP export logs the news-area text and ends the area there.
enum class NewsLoopStyle { files, posting };

// News export loop over areaTable[areaIndex]: the articles handed on.
int exportNewsArea(int areaIndex, ExportOutput& out, NewsLoopStyle style = NewsLoopStyle::files);
// Every news area with waiting articles, in table order: the articles handed on.
int exportNewsAreas(ExportOutput& out, NewsLoopStyle style = NewsLoopStyle::files);
// Mail export loop over the mail area order: the mail records handed on.
int exportMailAreas(MailOutput& out, CommandMailHandler* commands = nullptr);
