#pragma once
// Outgoing scan: before a run exports anything, the numbers of the messages
// that wait to be sent go to the `outgoing` list of their area. The scan only
// reads the message bases. The mail area order it walks is in mailareas.h.

#include <cstdint>
#include <string_view>

#include "core/records.h"
#include "engine/mailareas.h"
#include "platform/msgapi/msgapi.h"

// Links a new node with the number at the end of the list.
void appendNumber(NumberList*& head, std::uint32_t number);

// A message waits to be sent when it has neither MSGSCANNED nor MSGHOLD and
// its From field equals `name` as a From field stores it (storedName): the
// editor stores From cut to the field size.
bool isWaitingMessage(const _xmsg& header);

// Fill the outgoing lists of the mail area order and of the news areas.
void scanMailAreas();
void scanNewsAreas();
