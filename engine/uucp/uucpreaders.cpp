// The reader variants of the UUCP spool files.

#include "engine/framing.h"
#include "engine/uucp/uucpimport.h"

namespace {
// Eight bytes long; the mailbox reader splits the file on it.
constexpr std::string_view uucpSeparator("\x01\x01\x01\x01\x01\x01\x01\x01", 8);
}

// Mail: the separator is consumed between messages, with From lists, full MIME handling and the
// named filter log switched on and no progress bar.
const ReaderVariant uucpMailboxReader{
    .separator = uucpSeparator, .news = false, .lengthRecords = false,
    .consumeSeparator = true, .fromLists = true, .fullMime = true, .namedFilterLog = true,
    .crLfLines = false, .enterReplyLinks = false, .keepAreaOpen = false, .filedByNewsgroups = false,
    .progressBar = 0};
// News: split at each "#! rnews" line, which is not consumed, with reply links entered, filing by
// newsgroups and only whole articles taken.
const ReaderVariant uucpNewsBatchReader{
    .separator = "#! rnews", .news = true, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = false, .enterReplyLinks = true, .keepAreaOpen = false, .filedByNewsgroups = true,
    .progressBar = 1, .wholeArticlesOnly = true};
