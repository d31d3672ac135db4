// The routing of an incoming mail, apart from its storage.

#include "engine/mailroute.h"

#include "core/config.h"
#include "core/patterns.h"

// Tests the sender, to and, with fromLists, from list tables in that order and stops at the first
// match; the filter areas are tried only when no list matched. take ignores a result of 0, one
// past the table's count, or one naming a null entry.
MailRouting routeMail(const MsgHeader& header, bool fromLists) {
    MailRouting r;
    QVFilterArea* area = nullptr;
    // A test gives the 1-based number of the entry that matched, 0 for none.
    auto take = [&](QVFilterArea** table, int count, int number, MailTarget target) {
        if (!table || number < 1 || number > count || !table[number - 1]) return;
        area = table[number - 1];
        r.target = target;
        r.index = number;
    };
    if (!header.sender.empty())
        take(cfg.senderLists, cfg.senderListCount, testMLArea(header.sender.c_str()), MailTarget::senderList);
    if (!area && !header.to.empty())
        take(cfg.toLists, cfg.toListCount, testMLTArea(header.to.c_str()), MailTarget::toList);
    if (!area && fromLists && !header.fromAddress.empty())
        take(cfg.fromLists, cfg.fromListCount, testMLFArea(header.fromAddress.c_str()), MailTarget::fromList);
    const bool list = area != nullptr;
    if (!list)
        take(cfg.filterAreaTable, cfg.filterAreaCount,
             testFilterArea(header.fromAddress.c_str(), header.subject.c_str()), MailTarget::filterArea);

    if (area) {
        r.areaPath = area->path;
        r.areaName = area->name;
        r.replyLinks = &area->replyLinks;
    } else {
        r.areaPath = cfg.emailArea.path;
        r.replyLinks = &cfg.emailArea.replyLinks;
    }
    // A filter-area match leaves list false, so such a mail keeps `name` as addressee and never
    // takes Posted-By.
    r.addressee = list ? cfg.strAll : cfg.name;
    r.postedBy = list && !header.postedByAddress.empty();
    const std::string& sender = r.postedBy ? header.postedByAddress : header.fromAddress;
    // The e-mail area's kill list applies to every target; a list mail with Posted-By is tested by
    // that address instead of From.
    r.killed = testKill(sender.c_str(), header.subject.c_str(), &cfg.emailArea) != 0;
    return r;
}
