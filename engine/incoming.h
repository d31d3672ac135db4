#pragma once
// Storage of incoming mail and articles into the Squish areas of `cfg`: kill
// lists, own messages, PGP, MIME, tear line and Origin, and the message
// itself. Where a mail goes is decided by routeMail (engine/mailroute.h).
//
// The storage of one mail takes a parsed header and its body text, so every
// importer shares it: the readers of message files (through SquishStore) and
// the mail transfers, which read their mails from elsewhere and enter the
// reply link of each stored mail themselves from the routing result.
//
// No Qt here: the run control calls these from its worker threads.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/msgheader.h"
#include "core/records.h"
#include "engine/framing.h"
#include "engine/mailroute.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"

// ---- mail storage -----------------------------------------------------------

// What differs between the mail storages of the importers.
struct MailRules {
    bool fromLists;       // the From mailing lists are tried
    bool fullMime;        // multipart and single attachments, else quoted-printable only
    bool namedFilterLog;  // filter-area log line names the area
};
MailRules mailRules(const ReaderVariant& v);
// From lists, full MIME, the filter area named: the length-prefixed and UUCP
// mail readers, and the mail transfers.
extern const MailRules fullMailRules;

struct StoredMail {
    StoreResult result = StoreResult::dropped;  // dropped: killed, or holding nothing
    MailRouting routing;
    long number = 0;  // the new message's number in routing.areaPath when stored
    std::uint32_t uid = 0;  // and its UMSGID
};

// Mail storage of one mail: the "Mail from" log line and progress text,
// routing, kill list, Reply-To, PGP, tear line and Origin, attribute, MIME,
// control information, the message. An empty body is stored as an empty
// text. A failure is logged by the writer; the caller
// applies its own error bit and stop rule. The header's From and body may be
// changed. With areas the mail joins that batch's run (the caller lets the
// lock go when it waits or ends); without, the area is opened for this mail
// alone.
StoredMail storeIncomingMail(MsgHeader& header, std::string& body, const MailRules& rules,
                             AreaBatch* areas = nullptr);

// The end of a mail file's reading: the count line, and with an echotoss
// file the e-mail area's name in it when anything was stored (also when the
// mail went to list or filter areas), so a tosser that scans by it sees the
// new mail.
void logMailsStored(int count);

// ---- the stored fields -------------------------------------------------------

// Whether a stored From field is the user's own name (`name`, taken as it
// would be stored): such a mail or article is stored as already sent.
bool isOwnName(std::string_view storedFrom);

// A line of a stored text that begins with 0x01 is read by FidoNet programs
// as control information: the 0x01 becomes "@".
void defuseControlLines(std::string& text);

// ---- SquishStore ------------------------------------------------------------

// The storage behind the readers of message files. A mail that cannot be
// stored sets the mail import bit and the stop flag. Mails are stored in
// runs (AreaBatch); a SOUP news batch keeps its area open from the first
// article to store until finish() or destruction.
class SquishStore : public MessageStore {
public:
    SquishStore() = default;
    ~SquishStore() override;
    SquishStore(const SquishStore&) = delete;
    SquishStore& operator=(const SquishStore&) = delete;

    StoreResult mail(MsgHeader& header, std::string& body, const ReaderVariant& v) override;
    StoreResult article(MsgHeader& header, std::string& body, int areaIndex,
                        const ReaderVariant& v) override;
    // Unlocks and closes an area kept open, and ends the mails' run.
    void finish();

private:
    AreaBatch mailAreas_;
    LockedArea openArea_;
    int openIndex_ = -1;
    MsgIdList* linkTail_ = nullptr;  // last node of the open area's replyLinks
};
