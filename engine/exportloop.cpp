// Export loops over the outgoing lists.

#include "engine/exportloop.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>
#include <string_view>

#include "core/ascii.h"
#include "core/config.h"
#include "core/export.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "engine/mailareas.h"
#include "engine/msgidindex.h"
#include "engine/outgoingscan.h"

namespace {

int countNodes(const NumberList* l) {
    int n = 0;
    for (; l; l = l->next) ++n;
    return n;
}

// Closes the message the variable holds when the scope ends, whatever
// branch leaves it: the builders close and reopen the message as they rewrite
// it, and the command handler closes it before deleting it.
class OpenMessage {
public:
    explicit OpenMessage(_msgh* m) : msg(m) {}
    ~OpenMessage() {
        if (msg) MsgCloseMsg(msg);
    }
    OpenMessage(const OpenMessage&) = delete;
    OpenMessage& operator=(const OpenMessage&) = delete;
    _msgh* msg;
};

bool readHeader(_msgh* msg, _xmsg& xmsg) {
    return MsgReadMsg(msg, &xmsg, 0, 0, nullptr, 0, nullptr) >= 0;
}

// MSGSCANNED written back, header only. False (logged, export bit set) when
// that failed: the message went out but will be offered again next run, and
// the export of its area has to stop so that no more do.
bool markSent(_msgh* msg, _xmsg& xmsg, std::uint32_t number, std::uint32_t errorBit) {
    xmsg.attr |= MSGSCANNED;
    if (msg && MsgWriteMsg(msg, 0, &xmsg, nullptr, 0, 0, 0, nullptr) == 0) return true;
    printfLog(0, txt::exportMarkFailed, number);
    putsLog(MsgErrorDetail(), 1);
    cfg.addError(errorBit);
    return false;
}

// A mail that went out: deleted when it carries MSGKILL and every record of
// it was built, otherwise marked. A deletion that fails falls back to the
// mark. False when the mail could be neither deleted nor marked.
bool markMailSent(_msgapi* area, _msgh* msg, _xmsg& xmsg, std::uint32_t number, bool wholeMail,
                  std::uint32_t& killed) {
    if (!wholeMail || !(xmsg.attr & MSGKILL)) return markSent(msg, xmsg, number, errMailExport);
    putsLog(txt::messageKilled, 1);
    if (MsgKillMsg(area, number) == 0) {
        ++killed;
        return true;
    }
    printfLog(0, txt::exportKillFailed, number);
    putsLog(MsgErrorDetail(), 1);
    return markSent(msg, xmsg, number, errMailExport);
}

bool isMailToProgram(const _xmsg& xmsg) {
    return ascii::toUpper(std::string_view(xmsg.to, strnlen(xmsg.to, sizeof xmsg.to))) == "QUORVANE";
}

enum class AreaEnd { done, stopExport };

// What becomes of a message once its records settled. A record or the
// builder can only make it worse, so a message takes the greatest state it
// met; a new one goes where it ranks.
enum class MailState : std::uint8_t {
    sent,      // every record built and taken: marked, or deleted with MSGKILL
    marked,    // marked, never deleted: a record refused for good
    held,      // not marked: a record PGP failed for, or one that must not go in clear while PGP is off
    unmarked,  // tried again next run: a record failed, or the text could not be read
};

// The messages of a mail area whose records are in flight, oldest first,
// and what became of their records. A message is marked once its last
// record settled and every older one is marked.
class MailInFlight {
public:
    struct Message {
        std::uint32_t uid = 0;
        std::uint32_t number = 0;             // as logged: its number when it was read
        std::vector<std::string> recipients;  // of the records not settled yet
        MailState state = MailState::sent;
        void worsen(MailState s) { state = std::max(state, s); }
    };
    std::deque<Message> messages;
    int count = 0;

    // Applies outcomes to the oldest records waiting.
    void apply(std::vector<MailOutput::Outcome>&& outcomes) {
        std::size_t m = 0;
        for (MailOutput::Outcome& o : outcomes) {
            while (m < messages.size() && messages[m].recipients.empty()) ++m;
            if (m == messages.size()) break;
            Message& msg = messages[m];
            if (o.failed) {
                msg.worsen(MailState::unmarked);
            } else if (o.refusal.empty()) {
                ++count;
            } else {
                // Refused for good: trying again would only block the mails behind it.
                printfLog(0, txt::mailRefusedForGood, msg.number, msg.recipients.front(), o.refusal);
                cfg.addError(errMailExport);
                msg.worsen(MailState::marked);
            }
            msg.recipients.erase(msg.recipients.begin());
        }
    }
    bool frontSettled() const { return !messages.empty() && messages.front().recipients.empty(); }
};

// A settled message marked (or deleted) in the area, opened again by its
// unique id. False when that failed (logged, export bit set).
bool markLater(_msgapi* area, const MailInFlight::Message& m, std::uint32_t& killed) {
    if (m.state >= MailState::held || cfg.keepFiles) return true;
    const std::uint32_t number = MsgUidToMsgn(area, m.uid, UID_EXACT);
    const OpenMessage open(number ? MsgOpenMsg(area, MOPEN_RW, number) : nullptr);
    _xmsg xmsg{};
    if (!open.msg || !readHeader(open.msg, xmsg)) {
        printfLog(0, txt::exportMarkFailed, m.number);
        cfg.addError(errMailExport);
        return false;
    }
    return markMailSent(area, open.msg, xmsg, number, m.state == MailState::sent, killed);
}

// The mail of one entry of the mail area order; the area comes open and
// locked.
AreaEnd exportMailArea(_msgapi* area, int k, const NumberList* list, MailOutput& out,
                       CommandMailHandler* commands, int& count) {
    const int n = countNodes(list);
    int i = 0;
    std::uint32_t killed = 0;
    AreaEnd end = AreaEnd::done;
    MailInFlight flight;
    bool markFailed = false;
    // Marks the settled messages from the oldest on; a failed mark lets no
    // further mail go out, but those already sent are still marked.
    auto markSettled = [&] {
        while (flight.frontSettled()) {
            if (!markLater(area, flight.messages.front(), killed)) markFailed = true;
            flight.messages.pop_front();
        }
    };
    for (const NumberList* node = list; node && !cfg.abbruch && !markFailed; node = node->next) {
        // Every deletion in this area moved the later messages down by one.
        const std::uint32_t number = node->number - killed;
        cfg.postProgress(0, i, n);
        OpenMessage open(MsgOpenMsg(area, MOPEN_RW, number));
        _msgh*& msg = open.msg;
        _xmsg xmsg{};
        if (!msg || !readHeader(msg, xmsg)) {
            printfLog(0, txt::messageOpenFailed, number);
            continue;
        }
        if (!isWaitingMessage(xmsg)) continue;
        if (isMailToProgram(xmsg)) {
            if (commands && commands->handle(area, msg, xmsg, number) == CommandMailOutcome::deleted) ++killed;
            continue;
        }
        // The builder gives the mail a new Message-ID where it stands.
        const std::uint32_t uid = MsgMsgnToUid(area, number);
        // A list that names a message twice must not send it again while
        // its first send is still in flight (unmarked).
        if (std::any_of(flight.messages.begin(), flight.messages.end(),
                        [uid](const MailInFlight::Message& m) { return m.uid == uid; }))
            continue;
        if (const std::string* path = mailAreaEntry(k).path) msgidindex::forget(*path, uid);
        flight.messages.push_back({.uid = uid, .number = number, .recipients = {}});
        MailInFlight::Message& m = flight.messages.back();
        std::string header, body, recipient;
        int remaining = 0;
        int result = makeEmail(header, body, area, msg, xmsg, k, remaining, recipient, number);
        bool stopped = false;
        while (result == makeEmailBuilt) {
            cfg.postText(0, recipient);
            m.recipients.push_back(recipient);
            if (!out.send(header, body, recipient)) {
                m.recipients.pop_back();
                stopped = true;
            }
            flight.apply(out.settled(false));
            if (stopped) break;
            header.clear();
            body.clear();
            if (remaining <= 0) break;
            result = makeEmail(header, body, area, msg, xmsg, k, remaining, recipient, number);
        }
        if (stopped) {
            // The mail at hand stays unmarked; those before it that settled
            // are marked.
            flight.messages.pop_back();
            end = AreaEnd::stopExport;
            break;
        }
        // A mail that could not be read was not exported at all (the builder
        // logged why) and stays unmarked: marked, it would never go. One
        // whose PGP step failed, or that would have left in clear, went
        // nowhere or only in part: held unmarked, it goes whole in a run
        // where PGP works (the records already put go again), and the mails
        // after it go on.
        if (result == makeNotBuilt) {
            m.worsen(MailState::unmarked);
        } else if (result != makeEmailBuilt) {
            printfLog(0, result == makeEmailPgpOff ? txt::mailHeldPgpOff : txt::mailHeldPgpFailed, number,
                      recipient);
            cfg.addError(errMailExport);
            m.worsen(MailState::held);
        }
        ++i;
        // Closed before it and the messages before it are opened again to be marked.
        MsgCloseMsg(msg);
        msg = nullptr;
        markSettled();
    }
    if (!flight.messages.empty()) {
        // Marks need the area: whatever is in flight settles before it is closed.
        flight.apply(out.settled(true));
        markSettled();
        if (!flight.messages.empty()) end = AreaEnd::stopExport;
    }
    count += flight.count;
    cfg.postProgress(0, i, n);
    return end;
}

}  // namespace

int exportNewsArea(int areaIndex, ExportOutput& out, NewsLoopStyle style) {
    if (!cfg.areaTable || areaIndex < 0 || areaIndex >= cfg.areaCount || !cfg.areaTable[areaIndex])
        return 0;
    QVArea& a = *cfg.areaTable[areaIndex];
    if (!a.outgoing) return 0;
    if (style == NewsLoopStyle::posting)
        printfLog(1, txt::newsArea, a.name);
    else
        printfLog(1, "Area %s", a.name.c_str());
    LockedArea locked(a.path, errNewsExport, OnAreaFailure::stopRun);
    if (!locked) return 0;
    _msgapi* area = locked.get();
    const int n = countNodes(a.outgoing);
    int i = 0;
    int count = 0;
    for (const NumberList* node = a.outgoing; node && !cfg.abbruch; node = node->next) {
        cfg.postProgress(1, i, n);
        OpenMessage open(MsgOpenMsg(area, MOPEN_RW, node->number));
        _msgh*& msg = open.msg;
        _xmsg xmsg{};
        const bool opened = msg && readHeader(msg, xmsg);
        if (!opened && style == NewsLoopStyle::posting) {
            printfLog(0, txt::messageOpenFailed, node->number);
            break;
        }
        // The scan's test again: the message may have changed since.
        if (!opened || !isWaitingMessage(xmsg)) continue;
        msgidindex::forget(a.path, MsgMsgnToUid(area, node->number));  // it gets a new Message-ID
        std::string header, body;
        if (makeNews(header, body, area, msg, xmsg, areaIndex, node->number) != makeBuilt) continue;
        if (!out.put(header, body)) break;
        const bool marked = cfg.keepFiles || markSent(msg, xmsg, node->number, errNewsExport);
        ++count;
        ++i;
        if (!marked) break;
    }
    locked.close();
    out.close();
    cfg.postProgress(1, i, n);
    if (count == 1)
        putsLog(txt::articleSentOne, 1);
    else
        printfLog(1, txt::articlesSent, count);
    return count;
}

int exportNewsAreas(ExportOutput& out, NewsLoopStyle style) {
    int total = 0;
    // A server that refused POST or the login takes nothing more in this
    // run: the walk ends there. The file exports walk on (each later area
    // ends at once).
    for (int k = 0; cfg.areaTable && k < cfg.areaCount; ++k) {
        if (style == NewsLoopStyle::posting && cfg.abbruch) break;
        const QVArea* a = cfg.areaTable[k];
        if (!a || !a->outgoing) continue;
        cfg.postIndicator(1, 0);
        cfg.postText(1, resString(txt::sendingArea) + " " + a->name);
        total += exportNewsArea(k, out, style);
    }
    return total;
}

int exportMailAreas(MailOutput& out, CommandMailHandler* commands) {
    if (cfg.abbruch) return 0;
    int count = 0;
    const int entries = mailAreaCount();
    for (int k = 0; k < entries && !cfg.abbruch; ++k) {
        const MailAreaEntry e = mailAreaEntry(k);
        if (!e.path || !*e.outgoing) continue;
        const LockedArea area(*e.path, errMailExport, OnAreaFailure::stopRun);
        if (!area) break;
        if (exportMailArea(area.get(), k, *e.outgoing, out, commands, count) == AreaEnd::stopExport) break;
    }
    out.close();
    if (count == 1)
        putsLog(txt::mailSentOne, 1);
    else
        printfLog(1, txt::mailsSent, count);
    return count;
}
