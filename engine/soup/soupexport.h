#pragma once
// Export of the messages the outgoing scan collected, and the SOUP reply
// packet in the current directory: articles into NEWS.MSG, mails into
// MAIL.MSG (4-byte big-endian length, header, LF, body per record) and one
// line per reply file in REPLIES.
//
// The two export loops (news per area, mail over the mail area order) read
// each message, build it, hand each record to an ExportOutput and mark the
// message afterwards. The SOUP export and the UUCP export share them and
// differ only in their output. A message is marked (MSGSCANNED, or deleted
// when a mail carries MSGKILL) only after every record of it was handed on,
// and never with cfg.keepFiles.

#include <string>

// Where the export loops put each record. put() either hands the record on
// completely or reports false; it then has logged why and set the export
// bit, and the loop ends (news: the area at hand; mail: the whole export)
// leaving the message at hand unmarked.
class ExportOutput {
public:
    virtual ~ExportOutput() = default;
    virtual bool put(const std::string& header, const std::string& body) = 0;
    // Called when the loop is done (news: after each area; mail: at the end).
    virtual void close() {}
};

// News export loop over areaTable[areaIndex]: the articles written.
int exportNewsArea(int areaIndex, ExportOutput& out);
// Every news area with waiting articles, in table order: the articles written.
int exportNewsAreas(ExportOutput& out);
// Mail export loop over the mail area order: the mail records written. Mails
// to the program itself (To "QUORVANE" in any case) are passed over.
int exportMailAreas(ExportOutput& out);

// SOUP export, called by the export threads; the number of articles or mail
// records written.
int exportSoupNews();
int exportSoupNewsArea(int areaIndex);
int exportSoupMail();

// The REPLIES line of a reply file ("NEWS" or "MAIL"), appended unless a
// line starting with the prefix is there. False when REPLIES could not be
// written (logged, export bit set) or the prefix is neither of the two.
bool addSoupRepliesLine(const std::string& prefix);
