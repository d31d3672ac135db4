// Outgoing scan over the mail area order and the news areas.

#include "engine/outgoingscan.h"

#include <cstring>
#include <string_view>

#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"

// Walks from head to the last node on every call, so n appends cost time quadratic in n. An empty
// list gets the node as its head.
void appendNumber(NumberList*& head, std::uint32_t number) {
    auto* node = new NumberList;
    node->number = number;
    NumberList** at = &head;
    while (*at) at = &(*at)->next;
    *at = node;
}

bool isWaitingMessage(const _xmsg& header) {
    // A held message, or one already marked scanned, never counts, whatever its sender.
    if (header.attr & (MSGSCANNED | MSGHOLD)) return false;
    // strnlen keeps the read inside the field, since a From field filled to its size may have no
    // terminating zero.
    const std::string_view from(header.from, strnlen(header.from, sizeof header.from));
    return from == storedName(cfg.name);
}

namespace {

// The message pass over one open area; the number of waiting messages. The
// list is appended through a tail pointer so a long area stays linear.
int messagePass(_msgapi* area, const std::string& name, NumberList*& list, bool progress) {
    int count = 0;
    const std::uint32_t high = MsgGetHighMsg(area);
    // The tail starts behind any numbers already in the list, so a repeated scan appends to them
    // and does not replace them.
    NumberList** tail = &list;
    while (*tail) tail = &(*tail)->next;
    // Message numbers run from 1 to high, so an empty area (high 0) adds nothing. cfg.abbruch is
    // checked before each message.
    for (std::uint32_t n = 1; n <= high && !cfg.abbruch; ++n) {
        if (progress)
            cfg.postProgress(0, n - 1, high);
        const MessageHandle msg(MsgOpenMsg(area, MOPEN_READ, n));
        _xmsg header{};
        if (!msg || MsgReadMsg(msg.get(), &header, 0, 0, nullptr, 0, nullptr) < 0) {
            printfLog(0, txt::scanMessageOpenFailed, n, name);
            // The first message that fails to open or read ends this area's pass, and the numbers
            // found before it stay in the list and in the count.
            break;
        }
        if (isWaitingMessage(header)) {
            auto* node = new NumberList;
            node->number = n;
            *tail = node;
            tail = &node->next;
            ++count;
        }
    }
    return count;
}

}  // namespace

void scanMailAreas() {
    putsLog(txt::scanMailStart, 1);
    int total = 0;
    const int entries = mailAreaCount();
    for (int k = 0; k < entries && !cfg.abbruch; ++k) {
        const MailAreaEntry e = mailAreaEntry(k);
        // An entry without a path is skipped.
        if (!e.path) continue;
        if (e.isList)
            cfg.postText(0, resString(txt::scanningArea) + " " + *e.name);
        else
            cfg.postText(0, resString(txt::scanEmailArea));
        const LockedArea area(*e.path, errMailExport, OnAreaFailure::stopRun);
        // A mail area that cannot be locked ends the whole mail scan, not just this entry.
        if (!area) break;
        total += messagePass(area.get(), *e.name, *e.outgoing, true);
    }
    if (total != 0) printfLog(1, txt::scanMailFound, total);
}

void scanNewsAreas() {
    putsLog(txt::scanNewsStart, 1);
    for (int i = 0; cfg.areaTable && i < cfg.areaCount && !cfg.abbruch; ++i) {
        QVArea* a = cfg.areaTable[i];
        if (!a) continue;
        LockedArea area(a->path, errNewsExport, OnAreaFailure::stopRun);
        // A news area that cannot be locked also ends the scan of all the news areas after it.
        if (!area) break;
        cfg.postProgress(0, i, cfg.areaCount);
        cfg.postText(0, resString(txt::scanningArea) + " " + a->name);
        const int count = messagePass(area.get(), a->name, a->outgoing, false);
        area.close();
        if (count != 0) printfLog(1, txt::scanNewsFound, a->name, count);
    }
}
