#pragma once
// UUCP import: the user's mailbox file in the mail spool folder and the news
// batch files in the news spool folder, through the import pipeline.
//
// A spool file is taken away before it is read: under the flock a delivering
// mail system takes on it, it is renamed to a private dot-file name in the
// same folder, so a later delivery makes a new file and nothing appended
// during the import is lost. It is removed only after its messages are stored
// and flushed to disk; after a stop or a store failure it stays under the
// private name and the next run imports it first (again from its start).
// With keepFiles the spool files are read where they are and stay.

#include <string>

struct ReaderVariant;

// The reader variants of the spool files (engine/framing.h): the mailbox and
// the news batches.
extern const ReaderVariant uucpMailboxReader;
extern const ReaderVariant uucpNewsBatchReader;

// The number of mails stored.
int importUucpMail();
// The number of article copies stored, one per receiving area.
int importUucpNews();

// The readers of one file; each returns its count. A file that cannot be
// opened gives 0 without a log line. Neither removes the file.
int readUucpMailbox(const std::string& path);
int readUucpNewsBatch(const std::string& path);

// The mailbox file's name: the local part of iAddress (the whole address
// without an at sign) + ".spb".
std::string uucpMailboxName();
// The private name a spool file is read under (in the same folder).
std::string uucpPrivateName(const std::string& name);
