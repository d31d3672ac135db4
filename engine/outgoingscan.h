#pragma once
// Outgoing scan: before a run exports anything, the numbers of the messages
// that wait to be sent go to the `outgoing` list of their area. The scan only
// reads the message bases.
//
// Mail area order, shared by the scan, the mail exporters and mail reply
// linking: 0 the e-mail area, then the sender lists, the to lists and the
// from lists, each in table order. Filter areas are not in it.

#include <cstdint>
#include <string>

#include "msgapi.h"
#include "records.h"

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

// Links a new node with the number at the end of the list.
void appendNumber(NumberList*& head, std::uint32_t number);

// A message waits to be sent when it has neither MSGSCANNED nor MSGHOLD and
// its From field equals `name` byte for byte.
bool isWaitingMessage(const _xmsg& header);

// Fill the outgoing lists of the mail area order and of the news areas.
void scanMailAreas();
void scanNewsAreas();
