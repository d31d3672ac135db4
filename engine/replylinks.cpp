// Reply linking: pending links resolved against the MSGID entries of an area,
// read newest first, each control text at most once per area, and none that
// the previous linking kept beside the area (msgidindex.h) unless it decides
// a link. docs/replylinks.md tells how the links stay the same.

#include "engine/replylinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/records.h"
#include "core/squishmsg.h"
#include "engine/mailareas.h"
#include "engine/msgidindex.h"

namespace {

// Mail and news linking never overlap.
std::mutex& linkingLock() {
    static std::mutex lock;
    return lock;
}

// The Message-ID hashes of messages stored since their area was last linked,
// by area path, in the order stored. Appends give consecutive UMSGIDs, so a
// run of them is kept as its first UMSGID and the hashes (8 bytes a message).
struct StoredRun {
    std::uint32_t firstUid;
    std::vector<std::uint64_t> hashes;
};
using StoredIds = std::vector<StoredRun>;
std::mutex storedIdsLock;
std::map<std::string, StoredIds> storedIds;

StoredIds takeStoredIds(const std::string& path) {
    std::lock_guard<std::mutex> hold(storedIdsLock);
    const auto it = storedIds.find(path);
    if (it == storedIds.end()) return {};
    StoredIds ids = std::move(it->second);
    storedIds.erase(it);
    return ids;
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

// What linkReply looks up in the area's index, when the caller has it at hand.
struct KnownNumbers {
    std::uint32_t answeredUid;
    std::uint32_t replyNumber;
};

int linkReplyTo(_msgapi* area, _msgh* answered, std::uint32_t replyUid, std::uint32_t answeredNumber,
                const KnownNumbers* known) {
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

    const std::uint32_t answeredUid = known ? known->answeredUid : MsgMsgnToUid(area, answeredNumber);
    const std::uint32_t replyNumber = known ? known->replyNumber : MsgUidToMsgn(area, replyUid, UID_EXACT);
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

// Message-ID hash -> the newest message number passed, for the set of
// Message-IDs read so far. The slots hold message numbers only (4 bytes
// each); the hash of a number is the linker's, since an area's whole set is
// built whenever a scan runs out.
class KnownIds {
public:
    // hashOf: the hash of each message number, at number - 1; expected: how
    // many the set may come to hold (the table is sized for it at first use).
    KnownIds(const std::vector<std::uint64_t>& hashOf, std::size_t expected) : hashOf_(hashOf), expected_(expected) {}

    // The first number entered for a hash stays.
    void add(std::uint64_t h, std::uint32_t number) {
        if ((used_ + 1) * 10 > slots_.size() * 7) {
            std::size_t capacity = std::max<std::size_t>(16, slots_.size() * 2);
            while (capacity * 7 < expected_ * 10) capacity *= 2;
            expected_ = 0;
            rehash(capacity);
        }
        std::uint32_t& at = slots_[slot(h)];
        if (at != 0) return;
        at = number;
        ++used_;
    }
    std::uint32_t find(std::uint64_t h) const { return slots_.empty() || h == 0 ? 0 : slots_[slot(h)]; }
    void clear() {
        std::fill(slots_.begin(), slots_.end(), 0);
        used_ = 0;
    }

private:
    // Where h is, or the empty slot (0) where it goes.
    std::size_t slot(std::uint64_t h) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = static_cast<std::size_t>(h) & mask;
        while (slots_[at] != 0 && hashOf_[slots_[at] - 1] != h) at = (at + 1) & mask;
        return at;
    }
    void rehash(std::size_t capacity) {
        std::vector<std::uint32_t> old(capacity, 0);
        old.swap(slots_);
        for (const std::uint32_t number : old)
            if (number != 0) slots_[slot(hashOf_[number - 1])] = number;
    }

    const std::vector<std::uint64_t>& hashOf_;
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
    std::size_t expected_;
};

// One area while it is linked: the Message-IDs read so far (by hash, the
// newest message of each), the next message the backward scan reads, and
// what an earlier linking kept of the area's Message-IDs. A kept entry
// stands in for reading its message; every message that decides a link is
// read, so a kept entry that proves wrong turns all kept entries into
// messages to read.
class AreaLinker {
public:
    AreaLinker(_msgapi* area, const std::string& path, StoredIds stored)
        : area_(area), count_(MsgGetNumMsg(area)), known_(hashes_, count_) {
        position_ = count_;
        hashes_.assign(count_, 0);
        states_.assign(count_, unread);
        if (MsgReadIndex(area, places_) != 0 || places_.size() != count_ || !ascending(places_)) {
            places_.clear();  // the area's own index is in doubt: read every message, keep nothing
            return;
        }
        file_ = msgidindex::filePath(path);
        // An entry holds while its message keeps its UMSGID and its frame.
        std::size_t i = 0;
        loaded_ = msgidindex::load(file_, header_, [&](std::uint32_t position, const msgidindex::Record& r) {
            lastUid_ = r.uid;
            while (i < places_.size() && places_[i].umsgid < r.uid) ++i;
            if (i == places_.size() || places_[i].umsgid != r.uid) {
                ++gone_;
                return;
            }
            if (r.frame != 0 && r.frame == places_[i].frame && valid(places_[i])) {
                states_[i] = keptEntry;
                hashes_[i] = r.idHash;
            } else {
                filed_.push_back({static_cast<std::uint32_t>(i), position, r});
            }
        });
        // Messages this run stored count as kept entries: their ids came
        // with them, and whatever decides a link is read all the same.
        bool seeded = false;
        std::size_t j = 0;
        for (const StoredRun& run : stored) {
            for (std::size_t k = 0; k < run.hashes.size(); ++k) {
                const std::uint32_t uid = run.firstUid + static_cast<std::uint32_t>(k);
                while (j < places_.size() && places_[j].umsgid < uid) ++j;
                if (j == places_.size()) break;
                if (places_[j].umsgid != uid || states_[j] != unread || !valid(places_[j])) continue;
                states_[j] = keptEntry;
                hashes_[j] = run.hashes[k];
                seeded = true;
            }
        }
        StoredIds().swap(stored);
        if (loaded_ || seeded) checkNewestKept();
    }

    void link(const MsgIdList& node) {
        // A reference to the reply itself links nothing.
        const std::uint32_t self = numberOf(node.uid);
        // Nor does a reply that is no longer in the area: the answered
        // message would list a reply that does not exist.
        if (self == 0) return;
        std::string_view rest = node.refs;
        std::string_view word;
        int result = 0;
        while (result == 0 && nextWord(rest, word)) {
            Outcome o;
            while ((o = tryWord(word, node.uid, self, result)) == Outcome::again) {
            }
            if (o == Outcome::done) return;
        }
    }

    // What this linking read, for the next one. Messages the file has are
    // changed where they stand and newer ones added behind; the file is
    // written anew when it is missing or damaged, when kept entries proved
    // wrong, when a message would go between others, or when the records of
    // messages gone outnumber the others.
    void keepIds() {
        if (file_.empty()) return;
        bool anew = !loaded_ || distrusted_ || gone_ > count_ + 1024;
        std::vector<msgidindex::Change> changes;
        for (const Filed& f : filed_) {
            const msgidindex::Record now = recordOf(f.index);
            if (now != f.was) changes.push_back({f.position, f.was, now});
        }
        // Messages above the last one in the file, in order; a message below
        // it that the file lacks cannot be added in place.
        std::vector<msgidindex::Record> added;
        std::size_t f = 0;
        for (std::size_t i = 0; i < count_ && !anew; ++i) {
            while (f < filed_.size() && filed_[f].index < i) ++f;
            const bool inFile = states_[i] == keptEntry || (f < filed_.size() && filed_[f].index == i);
            if (inFile || !valid(places_[i])) continue;
            if (places_[i].umsgid <= lastUid_) anew = true;
            else added.push_back(recordOf(i));
        }
        if (!anew && msgidindex::update(file_, header_, changes, added)) return;
        std::vector<msgidindex::Record> all;
        for (std::size_t i = 0; i < count_; ++i)
            if (valid(places_[i])) all.push_back(recordOf(i));
        if (!msgidindex::write(file_, all)) printfLog(1, txt::messageIdsNotKept, file_, std::strerror(errno));
    }

private:
    enum State : std::uint8_t {
        unread,
        keptEntry,   // from the earlier linking, not read
        read,        // read by this linking
        unreadable,  // could not be opened (logged when the scan passed it)
        readFailed,  // opened, but its control information could not be read
    };
    enum class Outcome { next, done, again };
    enum class Check { same, differs, openFailed };

    msgidindex::Record recordOf(std::size_t i) const {
        if ((states_[i] == keptEntry || states_[i] == read) && valid(places_[i]))
            return {places_[i].umsgid, places_[i].frame, hashes_[i]};
        return {places_[i].umsgid, 0, 0};
    }

    static bool valid(const MsgIndexRecord& r) { return r.frame != 0 && r.umsgid != 0xFFFFFFFFu; }
    static bool ascending(const std::vector<MsgIndexRecord>& places) {
        for (std::size_t i = 1; i < places.size(); ++i)
            if (places[i - 1].umsgid >= places[i].umsgid) return false;
        return true;
    }

    std::uint32_t numberOf(std::uint32_t uid) {
        if (places_.empty()) return MsgUidToMsgn(area_, uid, UID_EXACT);
        const auto at = std::lower_bound(places_.begin(), places_.end(), uid,
                                         [](const MsgIndexRecord& r, std::uint32_t u) { return r.umsgid < u; });
        return at != places_.end() && at->umsgid == uid ? static_cast<std::uint32_t>(at - places_.begin() + 1) : 0;
    }

    // Reads message n's control information: its state becomes read,
    // readFailed or unreadable.
    void readId(std::uint32_t n) {
        hashes_[n - 1] = 0;
        _msgh* m = MsgOpenMsg(area_, MOPEN_RW, n);
        if (!m) {
            states_[n - 1] = unreadable;
            return;
        }
        std::string_view id;
        const Control c = readControl(m, id);
        states_[n - 1] = c == Control::unreadable ? readFailed : read;
        if (c == Control::id) hashes_[n - 1] = msgidindex::idHash(id);
        closeMsg(m);
    }

    enum class Control { unreadable, noId, id };
    // The Message-ID of an open message's MSGID entry; id views control_.
    Control readControl(_msgh* m, std::string_view& id) {
        const std::uint32_t clen = MsgGetCtrlLen(m);
        if (clen == 0) return Control::unreadable;
        control_.assign(clen, '\0');
        if (MsgReadMsg(m, nullptr, 0, 0, nullptr, clen, reinterpret_cast<std::uint8_t*>(control_.data())) < 0)
            return Control::unreadable;
        control_[clen - 1] = '\0';
        const std::optional<std::string_view> found = extractMsgId(control_.c_str());
        if (!found) return Control::noId;
        id = *found;
        return Control::id;
    }

    // The hash of message n as the backward scan passes it (0: no id).
    std::uint64_t pass(std::uint32_t n) {
        if (states_[n - 1] == unread) {
            readId(n);
            if (states_[n - 1] == unreadable) {
                printfLog(0, txt::replyMessageOpenFailed, n);
                cfg.addError(errLibrary);
            }
        }
        const State s = states_[n - 1];
        return s == keptEntry || s == read ? hashes_[n - 1] : 0;
    }

    // Whether message n really carries the word; when it does, m is the
    // message, open.
    Check confirm(std::uint32_t n, std::string_view word, _msgh*& m) {
        m = MsgOpenMsg(area_, MOPEN_RW, n);
        if (!m) return Check::openFailed;
        std::string_view id;
        if (readControl(m, id) == Control::id && id == word) return Check::same;
        closeMsg(m);
        return Check::differs;
    }

    // A kept entry proved wrong: none of them is trusted any more, and the
    // set is read again from the messages above the scan position.
    void distrust() {
        dropKept();
        known_.clear();
        for (long n = static_cast<long>(states_.size()); n > position_; --n) {
            const std::uint64_t h = pass(static_cast<std::uint32_t>(n));
            if (h != 0) known_.add(h, static_cast<std::uint32_t>(n));
        }
    }

    void dropKept() {
        for (State& s : states_)
            if (s == keptEntry) s = unread;
        distrusted_ = true;
    }

    // The newest kept entry is read: an area that was put back from a copy
    // and then grew again gives its UMSGIDs to other messages, and the
    // newest of them shows it.
    void checkNewestKept() {
        for (std::size_t i = states_.size(); i > 0; --i) {
            if (states_[i - 1] != keptEntry) continue;
            const std::uint64_t recorded = hashes_[i - 1];
            readId(static_cast<std::uint32_t>(i));
            if (states_[i - 1] == read && hashes_[i - 1] == recorded) {
                states_[i - 1] = keptEntry;  // as the file has it
                return;
            }
            if (states_[i - 1] == unreadable) states_[i - 1] = unread;  // the scan logs it when it passes
            dropKept();
            return;
        }
    }

    // The newest message above the scan position that carries the word,
    // when the newest one with its hash carries another: 0 when none, -1
    // when a kept entry proved wrong.
    long newestKnown(std::string_view word, std::uint64_t h, _msgh*& m) {
        for (long n = static_cast<long>(states_.size()); n > position_; --n) {
            const State s = states_[n - 1];
            if ((s != keptEntry && s != read) || hashes_[n - 1] != h) continue;
            if (confirm(static_cast<std::uint32_t>(n), word, m) == Check::same) return n;
            if (s == keptEntry) return -1;
        }
        return 0;
    }

    Outcome tryWord(std::string_view word, std::uint32_t replyUid, std::uint32_t self, int& result) {
        // A word longer than any id compared has hash 0 and matches nothing.
        const std::uint64_t h = word.size() <= maxLinkMsgIdLength ? msgidindex::idHash(word) : 0;
        if (const std::uint32_t known = known_.find(h); known != 0) {
            long n = known;
            _msgh* m = nullptr;
            const Check c = confirm(static_cast<std::uint32_t>(n), word, m);
            if (c != Check::same) {
                if (states_[n - 1] == keptEntry) {
                    distrust();
                    return Outcome::again;
                }
                // Another Message-ID with the same hash, or (read a moment
                // ago) a message that no longer opens: linkReply reports it.
                if (c == Check::differs) n = newestKnown(word, h, m);
                if (n < 0) {
                    distrust();
                    return Outcome::again;
                }
            }
            if (n > 0) {
                if (static_cast<std::uint32_t>(n) == self) {
                    closeMsg(m);
                    return Outcome::next;
                }
                linkAt(m, replyUid, self, static_cast<std::uint32_t>(n));
                return Outcome::done;
            }
        }
        return scanFor(word, h, replyUid, self, result);
    }

    // Reads older messages until one has the id; result 0 also when none has it.
    Outcome scanFor(std::string_view word, std::uint64_t h, std::uint32_t replyUid, std::uint32_t self,
                    int& result) {
        long n = position_;
        result = 0;
        for (; n >= 1; --n) {
            const auto number = static_cast<std::uint32_t>(n);
            const std::uint64_t id = pass(number);
            if (id == 0) continue;
            known_.add(id, number);  // the newest message keeps the id
            if (id != h || number == self) continue;
            _msgh* m = nullptr;
            if (confirm(number, word, m) == Check::same) {
                result = linkAt(m, replyUid, self, number);
                break;
            }
            if (states_[n - 1] == keptEntry) {
                distrust();
                return Outcome::again;
            }
        }
        position_ = n - 1;  // -1 when the scan ran out
        return Outcome::next;
    }

    int linkAt(_msgh* answered, std::uint32_t replyUid, std::uint32_t replyNumber, std::uint32_t answeredNumber) {
        if (places_.empty()) return linkReply(area_, answered, replyUid, answeredNumber);
        const std::uint32_t uid = places_[answeredNumber - 1].umsgid;
        const KnownNumbers known{uid == 0xFFFFFFFFu ? 0 : uid, replyNumber};
        return linkReplyTo(area_, answered, replyUid, answeredNumber, &known);
    }

    _msgapi* area_;
    std::size_t count_;  // messages in the area
    long position_ = 0;
    std::vector<MsgIndexRecord> places_;  // number n at n - 1; empty when not read
    std::vector<std::uint64_t> hashes_;
    std::vector<State> states_;
    KnownIds known_;
    // A record of the file that does not hold as it stands: its message's
    // index, its position in the file, and what it says.
    struct Filed {
        std::uint32_t index;
        std::uint32_t position;
        msgidindex::Record was;
    };
    std::vector<Filed> filed_;  // ascending by index
    std::size_t gone_ = 0;      // records whose messages are no longer in the area
    std::uint32_t lastUid_ = 0;  // the highest UMSGID in the file
    std::string file_;           // empty: nothing is kept
    bool loaded_ = false;
    bool distrusted_ = false;
    msgidindex::Header header_;
    std::string control_;
};

void linkArea(const std::string& path, MsgIdList*& links, std::uint32_t openErrorBit,
              const std::string* logName) {
    StoredIds stored = takeStoredIds(path);
    {
        const LockedArea area(path, openErrorBit, OnAreaFailure::goOn);
        if (!area) return;
        if (logName) putsLog(resString(txt::linkingReplies) + " " + *logName, 1);
        AreaLinker linker(area.get(), path, std::move(stored));
        for (const MsgIdList* node = links; node && !cfg.abbruch; node = node->next) linker.link(*node);
        linker.keepIds();
    }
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

void noteStoredId(const std::string& path, std::uint32_t uid, std::string_view control) {
    const std::optional<std::string_view> id = extractMsgId(control);
    if (!id) return;
    const std::uint64_t hash = msgidindex::idHash(*id);
    std::lock_guard<std::mutex> hold(storedIdsLock);
    StoredIds& runs = storedIds[path];
    if (runs.empty() || uid != runs.back().firstUid + runs.back().hashes.size()) runs.push_back({uid, {}});
    runs.back().hashes.push_back(hash);
}

int linkReply(_msgapi* area, _msgh* answered, std::uint32_t replyUid, std::uint32_t answeredNumber) {
    return linkReplyTo(area, answered, replyUid, answeredNumber, nullptr);
}

void linkMailReplies(int bar) {
    std::lock_guard<std::mutex> hold(linkingLock());
    cfg.postIndicator(bar, 0);
    const std::string title = resString(txt::linkingReplies) + " " + resString(txt::linkEmailArea);
    cfg.postText(bar, title);
    putsLog(title, 1);
    const int entries = mailAreaCount();
    for (int k = 0; k < entries; ++k) {
        cfg.postProgress(bar, k, entries);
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
        cfg.postProgress(bar, i, cfg.areaCount);
        QVArea* a = cfg.areaTable[i];
        if (!a || !a->replyLinks) continue;
        cfg.postText(bar, resString(txt::linkingReplies) + " " + a->name);
        linkArea(a->path, a->replyLinks, errLibrary, &a->name);
    }
    {
        // What no linking took (an area without replies, a stopped run).
        std::lock_guard<std::mutex> hold(storedIdsLock);
        storedIds.clear();
    }
    cfg.postIndicator(bar, 0);
    cfg.postText(bar, std::string());
}
