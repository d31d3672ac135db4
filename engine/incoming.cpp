// Storage of incoming mail and articles into the Squish areas.

#include "engine/incoming.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/config.h"
#include "core/control.h"
#include "core/log.h"
#include "core/mime.h"
#include "core/patterns.h"
#include "core/pgp.h"
#include "core/squishmsg.h"
#include "engine/replylinks.h"
#include "platform/posixfile/posixfile.h"

// ---- mail storage -----------------------------------------------------------

namespace {

// Attachments are mail: the folder and any missing folder above it are made
// private (0700). A folder that exists keeps its mode. One that cannot be made
// is logged, so that the user sees why no attachment is saved.
void ensureAttachmentDir() {
    if (cfg.attachments.empty()) return;
    std::string failed;
    if (const int err = qv::makePrivateFolders(cfg.attachments, &failed))
        printfLog(0, txt::attachmentFolderFailed, failed, std::strerror(err));
}

// The log line of where a mail went (none for the e-mail area).
void logRouting(const MailRouting& route, const MailRules& rules) {
    switch (route.target) {
    case MailTarget::senderList:
    case MailTarget::toList:
    case MailTarget::fromList:
        printfLog(1, txt::mailToList, route.areaName);
        break;
    case MailTarget::filterArea:
        if (rules.namedFilterLog)
            printfLog(1, txt::mailToFilterArea, route.areaName);
        else
            putsLog(txt::mailFromFiltered, 1);
        break;
    case MailTarget::emailArea:
        break;
    }
}

// The MIME step of a mail whose tear and Origin lines are already added,
// unless it is a single attachment, whose notice gets them here. Full:
// multipart, quoted-printable or a single attachment; else quoted-printable
// only.
void decodeMime(MsgHeader& header, std::string& text, bool fullMime, bool singleAttachment) {
    if (fullMime) {
        if (header.contentType == MsgHeader::typeMultipart) {
            ensureAttachmentDir();
            // The tear and Origin lines added before are no part of the MIME body.
            if (processMimeMultipart(text, header.boundary, originLength(header)) != 0)
                header.contentType = MsgHeader::typeLatin1Text;
        } else if (header.encoding == MsgHeader::encodingQuotedPrintable) {
            changeFromMimeQuoted(text);
        } else if (singleAttachment) {
            // When the file cannot be written the mail keeps its base64 text
            // (the failure is logged with the bit).
            ensureAttachmentDir();
            const std::string saved = saveMimeAttachment(text, header.fileName);
            if (!saved.empty()) {
                text = formatText(txt::attachmentSaved, saved);
                text += '\r';
            }
            addOrigin(header, text);
        }
    } else if (header.encoding == MsgHeader::encodingQuotedPrintable) {
        changeFromMimeQuoted(text);
    }
}

// An incoming mail's or article's header fields as they are stored: names
// and subject cut as the fields hold them (kept here, the writer only views
// them), the sender's FidoNet address from an X-Mailer of this system, else
// our own, and the date.
struct StoredHeader {
    StoredHeader(const MsgHeader& h, const std::string& addressee)
        : from(storedName(h.fromName)),
          to(storedName(addressee)),
          subject(storedSubject(h.subject)),
          fido(h.xMailer.empty() ? cfg.fAddress : h.xMailer),
          date(h.date ? &*h.date : nullptr) {}

    NewMessage message(const std::string& text, const std::string& control, std::uint32_t attr) const {
        return {.text = text.c_str(),
                .from = from.c_str(),
                .fidoAddress = fido.c_str(),
                .to = to.c_str(),
                .subject = subject.c_str(),
                .control = control.c_str(),
                .date = date,
                .attr = attr};
    }

    const std::string from;
    const std::string to;
    const std::string subject;
    const std::string& fido;
    const _stamp* date;
};

}  // namespace

const MailRules fullMailRules{.fromLists = true, .fullMime = true, .namedFilterLog = true};

MailRules mailRules(const ReaderVariant& v) {
    return {.fromLists = v.fromLists, .fullMime = v.fullMime, .namedFilterLog = v.namedFilterLog};
}

void logMailsStored(int count) {
    if (count == 1)
        putsLog(txt::mailStoredOne, 1);
    else
        printfLog(1, txt::mailsStored, count);
    if (count != 0 && !cfg.echotoss.empty()) cfg.addEchotoss(cfg.emailArea.name);
}

bool isOwnName(std::string_view storedFrom) { return storedFrom == storedName(cfg.name); }

void defuseControlLines(std::string& text) {
    for (std::size_t i = text.find('\x01'); i != std::string::npos; i = text.find('\x01', i + 1))
        if (i == 0 || text[i - 1] == '\r' || text[i - 1] == '\n') text[i] = '@';
}

StoredMail storeIncomingMail(MsgHeader& header, std::string& body, const MailRules& rules, AreaBatch* areas) {
    StoredMail out;
    printfLog(1, txt::mailFrom, header.fromAddress);
    cfg.postStepText(0, header.fromAddress);

    out.routing = routeMail(header, rules.fromLists);
    const MailRouting& route = out.routing;
    logRouting(route, rules);
    if (route.postedBy) {
        header.fromAddress = header.postedByAddress;
        header.fromName = header.postedByName;
    }
    if (route.killed) {
        putsLog(txt::mailKilled, 1);
        return out;
    }
    if (header.fromName.empty()) header.fromName = header.fromAddress;
    // A reply written in the area goes to the Reply-To address (also in MSGID).
    if (!header.replyTo.empty()) header.fromAddress = header.replyTo;
    const bool decode = testPGPAdrDecode(header.fromAddress) != 0;

    std::string text = std::move(body);
    if (decode) {
        // PGP runs as a child for as long as it takes: no area waits for it.
        if (areas) areas->release();
        if (std::optional<std::string> plain = decodePGPTxt(text)) text = std::move(*plain);
    }

    const bool singleAttachment = rules.fullMime && header.contentType == MsgHeader::typeNamedFile &&
                                  header.encoding == MsgHeader::encodingBase64 &&
                                  !header.fileName.empty();
    if (!singleAttachment) addOrigin(header, text);

    // Own mail that comes back is never sent again. The test is made on the
    // From field as it is stored, which is what the outgoing scan reads.
    const StoredHeader stored(header, route.addressee);
    std::uint32_t attr = MSGPRIVATE;
    if (isOwnName(stored.from)) attr |= MSGSCANNED;

    decodeMime(header, text, rules.fullMime, singleAttachment);
    defuseControlLines(text);

    const std::string control = makeControl(header, 0);
    AreaBatch single;
    const long n = (areas ? *areas : single).store(route.areaPath, stored.message(text, control, attr), &out.uid);
    if (n == -1) {
        out.result = StoreResult::failed;
        return out;
    }
    out.result = StoreResult::stored;
    out.number = n;
    return out;
}

// ---- SquishStore --------------------------------------------------------------

SquishStore::~SquishStore() { finish(); }

void SquishStore::finish() {
    mailAreas_.release();
    openArea_.close();
    openIndex_ = -1;
    linkTail_ = nullptr;
}

StoreResult SquishStore::mail(MsgHeader& header, std::string& body, const ReaderVariant& v) {
    const StoredMail m = storeIncomingMail(header, body, mailRules(v), &mailAreas_);
    if (m.result == StoreResult::failed) {
        cfg.addError(errMailImport);
        cfg.abbruch = 1;
    }
    return m.result;
}

StoreResult SquishStore::article(MsgHeader& header, std::string& body, int areaIndex,
                                 const ReaderVariant& v) {
    if (!cfg.areaTable || areaIndex < 0 || areaIndex >= cfg.areaCount || !cfg.areaTable[areaIndex])
        return StoreResult::dropped;
    QVArea& area = *cfg.areaTable[areaIndex];

    if (testKillArtikel(header.fromAddress.c_str(), header.subject.c_str(), areaIndex)) {
        printfLog(1, txt::articleKilled, area.name);
        return StoreResult::dropped;
    }
    if (header.fromName.empty()) header.fromName = header.fromAddress;
    if (!header.replyTo.empty()) header.fromAddress = header.replyTo;

    const std::string& addressee = header.xToName.empty() ? cfg.strAll : header.xToName;
    addOrigin(header, body);
    const std::string control = makeControl(header, 1);

    // Own articles come back from the server; they are in the area already.
    // Names are compared as they would be stored, as the outgoing scan does.
    const StoredHeader stored(header, addressee);
    const bool ownName = isOwnName(stored.from);
    if (ownName &&
        (header.fromAddress == cfg.iAddress || (cfg.checkReplyAddress && header.fromAddress == cfg.replyTo)))
        return StoreResult::dropped;

    if (header.encoding == MsgHeader::encodingQuotedPrintable) changeFromMimeQuoted(body);
    defuseControlLines(body);

    if (!openArea_ || openIndex_ != areaIndex) {
        finish();
        openArea_ = LockedArea(area.path, errNewsImport, OnAreaFailure::stopRun);
        if (!openArea_) return StoreResult::failed;
        openIndex_ = areaIndex;
    }

    // An article under the user's name that is not recognised as his own
    // above (another address, a Reply-To while checkReplyAddress is off, a
    // namesake) would pass the outgoing scan and be posted again under the
    // user's address, run after run: it is stored as already sent, as own
    // mail is.
    const std::uint32_t attr = ownName ? MSGSCANNED : 0;
    std::uint32_t uid = 0;
    const long n = openArea_.store(stored.message(body, control, attr), &uid);
    if (n == -1) {
        if (!v.keepAreaOpen) finish();
        cfg.addError(errNewsImport);
        cfg.abbruch = 1;
        return StoreResult::failed;
    }
    if (v.filedByNewsgroups) area.newArticles = 1;

    const std::string& refs = header.inReplyTo.empty() ? header.references : header.inReplyTo;
    if (v.enterReplyLinks) {
        // The linking of this area needs not read the new Message-ID back.
        noteStoredId(area.path, uid, control);
        if (!refs.empty()) addLink(area.replyLinks, linkTail_, uid, refs);
    }
    if (!v.keepAreaOpen) finish();
    return StoreResult::stored;
}
