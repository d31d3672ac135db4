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
// of it settled, taken or refused for good; one with a refused record is
// marked, never deleted. One with a record that could not be built because
// PGP failed (or is off for an address to be encrypted) is not marked: it
// goes whole in a later run. A mark that cannot be written ends the export of
// that area with its export bit, so at most that one message goes out twice.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/msgapi/msgapi.h"

// Where the mail export loop puts each record, and what became of it. Every
// record is put, then settled: the loop hands it on with send() and learns
// its outcome from settled(), in put order. An output that finishes a record
// inside its put needs nothing more (the default settled()); one that keeps
// records in flight (SMTP) reports each once its reply came.
class MailOutput {
public:
    // What became of one record: taken (refusal empty); refused for good
    // (refusal: the receiver's reply, it would refuse it in every run); or
    // failed (its message stays unmarked for the next run; the output has
    // logged why, set the export bit and takes no further records).
    struct Outcome {
        std::string refusal;
        bool failed = false;
    };
    virtual ~MailOutput() = default;
    // The mail loop puts every record through here.
    bool send(const std::string& header, const std::string& body, const std::string& recipient) {
        if (!putMail(header, body, recipient)) return false;
        ++unreported_;
        return true;
    }
    // One mail record; recipient is the address this record goes to (one
    // record per recipient or per part). True: it is on its way, what becomes
    // of it comes from settled(). False: it did not go and the export ends
    // (the output has logged why and set the export bit); the message at hand
    // stays unmarked.
    virtual bool putMail(const std::string& header, const std::string& body, const std::string& recipient) = 0;
    // What became of the records put, oldest first, each once. wait: first
    // wait for every record still in flight; those that do not settle then
    // never do. By default every record put since the last call was taken.
    virtual std::vector<Outcome> settled(bool wait) {
        (void)wait;
        return std::vector<Outcome>(std::exchange(unreported_, 0));
    }
    // Called when the loop is done (news: after each area; mail: at the end).
    virtual void close() {}

private:
    std::size_t unreported_ = 0;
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
