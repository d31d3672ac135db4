#pragma once
// Where an incoming mail goes and why: a mailing list (by its Sender, To or
// From address), a filter area (by From and Subject), or else the e-mail
// area; and whether the e-mail area's kill list drops it. Only reads the
// tables of `cfg`: the storage (engine/incoming.h) logs what was decided,
// changes the header and stores.

#include <string>

#include "core/msgheader.h"
#include "core/records.h"

enum class MailTarget { emailArea, senderList, toList, fromList, filterArea };

struct MailRouting {
    MailTarget target = MailTarget::emailArea;
    // 1-based index into cfg.senderLists, toLists, fromLists or
    // filterAreaTable; 0 for the e-mail area.
    int index = 0;
    std::string areaPath;
    std::string addressee;
    // The list that takes the mail's reply link: that of the list, the
    // filter area or the e-mail area.
    MsgIdList** replyLinks = nullptr;
    // The list's or filter area's name, for the log; empty for the e-mail area.
    std::string areaName;
    // A list mail with a Posted-By address: that person is its sender.
    bool postedBy = false;
    // Dropped by the e-mail area's kill list, whatever the target; tested
    // with the sender the mail would be stored under.
    bool killed = false;
};

// The first that matches: the sender lists (Sender), the to lists (To), with
// fromLists the from lists (From), the filter areas (From and Subject); else
// the e-mail area. A list mail is addressed to `strAll`, any other to `name`.
MailRouting routeMail(const MsgHeader& header, bool fromLists);
