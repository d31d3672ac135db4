// The reader variants of a SOUP packet's message files.

#include "engine/framing.h"
#include "engine/soup/soupimport.h"

const ReaderVariant soupMailboxReader{
    .separator = "From ", .news = false, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = true, .enterReplyLinks = false, .keepAreaOpen = false, .filedByNewsgroups = false,
    .progressBar = 0};
// No separator and lengthRecords set: the file is a run of length-prefixed records, as record() in
// the test fixture builds them.
const ReaderVariant soupBinaryMailReader{
    .separator = "", .news = false, .lengthRecords = true,
    .consumeSeparator = false, .fromLists = true, .fullMime = true, .namedFilterLog = true,
    .crLfLines = true, .enterReplyLinks = false, .keepAreaOpen = false, .filedByNewsgroups = false,
    .progressBar = 0};
// News batches split at "#! rnews"; this is the only variant with news, enterReplyLinks,
// keepAreaOpen and progressBar set.
const ReaderVariant soupNewsBatchReader{
    .separator = "#! rnews", .news = true, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = true, .enterReplyLinks = true, .keepAreaOpen = true, .filedByNewsgroups = false,
    .progressBar = 1};
