#pragma once
// Mail area order, shared by the outgoing scan, the mail exporters and mail
// reply linking: 0 the e-mail area, then the sender lists, the to lists and
// the from lists, each in table order. Filter areas are not in it.

#include <string>

#include "core/records.h"

struct MailAreaEntry {
    std::string* path = nullptr;
    std::string* name = nullptr;
    NumberList** outgoing = nullptr;
    MsgIdList** replyLinks = nullptr;
    bool isList = false;  // a mailing list (else the e-mail area)
};

// 1 + senderListCount + toListCount + fromListCount.
int mailAreaCount();
// Entry k of the mail area order; all members null for an index out of range
// or a missing table entry.
MailAreaEntry mailAreaEntry(int k);
