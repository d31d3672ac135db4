// The mail area order over the e-mail area and the mailing-list tables.

#include "engine/mailareas.h"

#include "core/config.h"

// Maps a flat index k onto the e-mail area (k 0) or one mailing-list entry, so callers walk every
// mail area with one loop up to mailAreaCount(). The entry holds pointers into the fields of
// `cfg`, so a write through them changes the configuration itself.
int mailAreaCount() {
    return 1 + cfg.senderListCount + cfg.toListCount + cfg.fromListCount;
}

MailAreaEntry mailAreaEntry(int k) {
    MailAreaEntry e;
    if (k == 0) {
        e.path = &cfg.emailArea.path;
        e.name = &cfg.emailArea.name;
        e.outgoing = &cfg.emailArea.outgoing;
        e.replyLinks = &cfg.emailArea.replyLinks;
        return e;
    }
    QVFilterArea* list = nullptr;
    int i = k - 1;
    if (i >= 0 && i < cfg.senderListCount) {
        list = cfg.senderLists ? cfg.senderLists[i] : nullptr;
    } else if ((i -= cfg.senderListCount) >= 0 && i < cfg.toListCount) {
        list = cfg.toLists ? cfg.toLists[i] : nullptr;
    } else if ((i -= cfg.toListCount) >= 0 && i < cfg.fromListCount) {
        list = cfg.fromLists ? cfg.fromLists[i] : nullptr;
    }
    // A null table, a null entry or a k past the last table leaves every member null and isList
    // false.
    if (!list) return e;
    e.path = &list->path;
    e.name = &list->name;
    e.outgoing = &list->outgoing;
    e.replyLinks = &list->replyLinks;
    e.isList = true;
    return e;
}
