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
    const std::string from = storedName(header.fromName);
    std::uint32_t attr = MSGPRIVATE;
    if (isOwnName(from)) attr |= MSGSCANNED;

    if (rules.fullMime) {
        if (header.contentType == MsgHeader::typeMultipart) {
            ensureAttachmentDir();
            // The tear and Origin lines added above are no part of the MIME body.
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
    defuseControlLines(text);

    const std::string control = makeControl(header, 0);
    const std::string& fido = header.xMailer.empty() ? cfg.fAddress : header.xMailer;
    AreaBatch single;
    const long n = (areas ? *areas : single)
                       .store(route.areaPath, text.c_str(), from.c_str(), fido.c_str(),
                              storedName(route.addressee).c_str(), storedSubject(header.subject).c_str(),
                              control.c_str(), header.date ? &*header.date : nullptr, attr, &out.uid);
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
    const std::string from = storedName(header.fromName);
    const bool ownName = isOwnName(from);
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
    const std::string& fido = header.xMailer.empty() ? cfg.fAddress : header.xMailer;
    std::uint32_t uid = 0;
    const long n = openArea_.store(body.c_str(), from.c_str(), fido.c_str(), storedName(addressee).c_str(),
                                   storedSubject(header.subject).c_str(), control.c_str(),
                                   header.date ? &*header.date : nullptr, attr, &uid);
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
