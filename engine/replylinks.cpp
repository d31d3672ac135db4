// Reply linking: pending links resolved against the MSGID entries of an area,
// read newest first, each control text at most once per area.

#include "replylinks.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "config.h"
#include "log.h"
#include "squishmsg.h"
#include "mailareas.h"
#include "records.h"

namespace {

// Mail and news linking never overlap.
std::mutex& linkingLock() {
    static std::mutex lock;
    return lock;
}

void closeMsg(_msgh*& m) {
    if (m) MsgCloseMsg(m);
    m = nullptr;
}

bool writeHeader(_msgh* m, _xmsg& x) {
    return MsgWriteMsg(m, 0, &x, nullptr, 0, 0, 0, nullptr) == 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The Message-IDs of a References or In-Reply-To text, one per call.
bool nextWord(std::string_view& rest, std::string_view& word) {
    std::size_t b = 0;
    while (b < rest.size() && isSpace(rest[b])) ++b;
    std::size_t e = b;
    while (e < rest.size() && !isSpace(rest[e])) ++e;
    if (b == e) return false;
    word = rest.substr(b, e - b);
    rest.remove_prefix(e);
    return true;
}

// One area while it is linked: the Message-IDs read so far and the next
// message the backward scan reads.
class AreaLinker {
public:
    explicit AreaLinker(_msgapi* area) : area_(area), position_(MsgGetNumMsg(area)) {}

    void link(const MsgIdList& node) {
        // A reference to the reply itself links nothing.
        const std::uint32_t self = MsgUidToMsgn(area_, node.uid, UID_EXACT);
        // Nor does a reply that is no longer in the area: the answered
        // message would list a reply that does not exist.
        if (self == 0) return;
        std::string_view rest = node.refs;
        std::string_view word;
        int result = 0;
        while (result == 0 && nextWord(rest, word)) {
            if (const auto known = known_.find(word); known != known_.end()) {
                if (known->second == self) continue;
                linkReply(area_, nullptr, node.uid, known->second);
                return;
            }
            result = scanFor(word, node.uid, self);
        }
    }

private:
    // Reads older messages until one has the id; 0 also when none has it.
    int scanFor(std::string_view word, std::uint32_t replyUid, std::uint32_t self) {
        std::string control;
        long n = position_;
        int result = 0;
        for (; n >= 1; --n) {
            const auto number = static_cast<std::uint32_t>(n);
            _msgh* m = MsgOpenMsg(area_, MOPEN_RW, number);
            if (!m) {
                printfLog(0, txt::replyMessageOpenFailed, number);
                cfg.addError(errLibrary);
                continue;
            }
            const std::uint32_t clen = MsgGetCtrlLen(m);
            if (clen == 0) {
                closeMsg(m);
                continue;
            }
            control.assign(clen, '\0');
            if (MsgReadMsg(m, nullptr, 0, 0, nullptr, clen,
                           reinterpret_cast<std::uint8_t*>(control.data())) < 0) {
                closeMsg(m);
                continue;
            }
            control[clen - 1] = '\0';
            const std::optional<std::string_view> id = extractMsgId(control.c_str());
            if (!id) {
                closeMsg(m);
                continue;
            }
            known_.emplace(std::string(*id), number);  // the newest message keeps the id
            if (*id == word && number != self) {
                result = linkReply(area_, m, replyUid, number);
                break;
            }
            closeMsg(m);
        }
        position_ = n - 1;  // -1 when the scan ran out
        return result;
    }

    _msgapi* area_;
    long position_;
    std::map<std::string, std::uint32_t, std::less<>> known_;
};

void linkArea(const std::string& path, MsgIdList*& links, std::uint32_t openErrorBit,
              const std::string* logName) {
    _msgapi* area = openAreaLocked(path, openErrorBit, OnAreaFailure::goOn);
    if (!area) return;
    if (logName) putsLog(resString(txt::linkingReplies) + " " + *logName, 1);
    {
        AreaLinker linker(area);
        for (const MsgIdList* node = links; node && !cfg.abbruch; node = node->next) linker.link(*node);
    }
    closeAreaLocked(area);
    freeList(links);
}

}  // namespace

std::optional<std::string_view> extractMsgId(std::string_view control) {
    std::size_t start = control.find('\x01');
    while (start != std::string_view::npos) {
        std::size_t end = control.find('\x01', start + 1);
        if (end == std::string_view::npos) end = control.size();
        const std::string_view entry = control.substr(start + 1, end - start - 1);
        if (entry.starts_with("MSGID:")) {
            const std::size_t b = entry.find('[');
            const std::size_t e = entry.find("]QV");
            if (b != std::string_view::npos && e != std::string_view::npos && b < e) {
                std::string_view id = entry.substr(b + 1, e - b - 1);
                if (id.size() > maxLinkMsgIdLength) id = id.substr(0, maxLinkMsgIdLength);
                return id;
            }
        }
        start = end < control.size() ? end : std::string_view::npos;
    }
    return std::nullopt;
}

int linkReply(_msgapi* area, _msgh* answered, std::uint32_t replyUid, std::uint32_t answeredNumber) {
    if (!answered) {
        answered = MsgOpenMsg(area, MOPEN_RW, answeredNumber);
        if (!answered) {
            printfLog(0, txt::replyMessageOpenFailed, answeredNumber);
            cfg.addError(errLibrary);
            return 1;
        }
    }
    _xmsg ax{};
    if (MsgReadMsg(answered, &ax, 0, 0, nullptr, 0, nullptr) < 0) {
        closeMsg(answered);
        return 3;
    }
    // The first free slot; a reply already listed is not listed twice, and
    // with all nine slots taken the answered message stays as it is.
    bool listed = false;
    for (std::uint32_t r : ax.replies) listed = listed || r == replyUid;
    for (int i = 0; !listed && i < MAX_REPLY; ++i) {
        if (ax.replies[i] != 0) continue;
        ax.replies[i] = replyUid;
        if (!writeHeader(answered, ax)) {
            closeMsg(answered);
            return 3;
        }
        break;
    }

    const std::uint32_t answeredUid = MsgMsgnToUid(area, answeredNumber);
    const std::uint32_t replyNumber = MsgUidToMsgn(area, replyUid, UID_EXACT);
    _msgh* reply = replyNumber ? MsgOpenMsg(area, MOPEN_RW, replyNumber) : nullptr;
    if (!reply) {
        closeMsg(answered);
        return 2;
    }
    _xmsg rx{};
    int result = 3;
    if (MsgReadMsg(reply, &rx, 0, 0, nullptr, 0, nullptr) >= 0) {
        rx.replyto = answeredUid;
        std::memcpy(rx.to, ax.from, sizeof rx.to);
        if (writeHeader(reply, rx)) result = 0;
    }
    closeMsg(reply);
    closeMsg(answered);
    return result;
}

void linkMailReplies(int bar) {
    std::lock_guard<std::mutex> hold(linkingLock());
    cfg.postIndicator(bar, 0);
    const std::string title = resString(txt::linkingReplies) + " " + resString(txt::linkEmailArea);
    cfg.postText(bar, title);
    putsLog(title, 1);
    const int entries = mailAreaCount();
    for (int k = 0; k < entries; ++k) {
        cfg.postIndicator(bar, static_cast<unsigned char>(static_cast<double>(k) / entries * 255.0));
        const MailAreaEntry e = mailAreaEntry(k);
        if (!e.path || !*e.replyLinks) continue;
        if (e.isList) cfg.postText(bar, resString(txt::linkingReplies) + " " + *e.name);
        linkArea(*e.path, *e.replyLinks, errMailExport, nullptr);
    }
    cfg.postIndicator(bar, 0);
    cfg.postText(bar, std::string());
}

void linkNewsReplies(int bar) {
    std::lock_guard<std::mutex> hold(linkingLock());
    cfg.postIndicator(bar, 0);
    for (int i = 0; cfg.areaTable && i < cfg.areaCount && !cfg.abbruch; ++i) {
        cfg.postIndicator(bar, static_cast<unsigned char>(static_cast<double>(i) / cfg.areaCount * 255.0));
        QVArea* a = cfg.areaTable[i];
        if (!a || !a->replyLinks) continue;
        cfg.postText(bar, resString(txt::linkingReplies) + " " + a->name);
        linkArea(a->path, a->replyLinks, errLibrary, &a->name);
    }
    cfg.postIndicator(bar, 0);
    cfg.postText(bar, std::string());
}
