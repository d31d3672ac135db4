#pragma once
// SOUP import: a packet that lies unpacked in the current directory, an
// AREAS file naming the message file of each area, and the message files.
// The packet is only read; nothing in it is written or removed.
//
// The mail import thread calls importSoupMail and the news import thread
// importSoupNews at the same time; the AREAS reading and every use of the
// prefixes it sets take one lock, so neither thread sees the other's
// half-written area records.

#include <string>

struct ReaderVariant;

// The reader variants of the packet's files (engine/framing.h): the mailbox
// ("From " lines), the binary mail records and the news batches.
extern const ReaderVariant soupMailboxReader;
extern const ReaderVariant soupBinaryMailReader;
extern const ReaderVariant soupNewsBatchReader;

// 0 when AREAS could be opened (also when lines in it were rejected), 1
// when it cannot be opened.
int readSoupAreas();

// The number of mails stored.
int importSoupMail();
// The number of articles stored in all areas.
int importSoupNews();

// The readers of the e-mail area's file and of one news area's file; each
// returns the number of messages stored. A file that cannot be opened gives
// 0 without a log line.
int readSoupMailbox();
int readSoupBinaryMail();
int readSoupNewsBatch(int areaIndex);

// A prefix names a plain file in the packet's folder: no directory parts,
// not "..", no NUL byte.
bool isPlainSoupPrefix(const std::string& prefix);
