#pragma once
// One new message for a Squish area, and the one writer that every way of
// storing it ends in (squishmsg, squishmsg2, LockedArea::store,
// AreaBatch::store).

#include <cstdint>

#include "platform/msgapi/msgapi.h"

// A new message as its writer takes it: views of the caller's texts, which
// are copied nowhere but into the message base's own buffers. Text and
// control information are stored with their closing NUL.
struct NewMessage {
    const char* text = "";
    const char* from = "";         // cut to 35 bytes
    const char* fidoAddress = "";  // origin and destination alike
    const char* to = "";           // cut to 35 bytes
    const char* subject = "";      // cut to 71 bytes
    const char* control = nullptr;  // null: no control information
    const _stamp* date = nullptr;   // null: now
    std::uint32_t attr = 0;
};

// Writes m as a new message into an area that the caller has opened and
// locked and keeps; its number, or -1 when nothing was stored. A failure is
// logged: text 1468 with areaPath when one is given, else text 1466, then the
// message base's own description. uid, when given, gets the new message's
// UMSGID (no need to read it back).
long writeNewMessage(_msgapi* area, const NewMessage& m, std::uint32_t* uid = nullptr,
                     const char* areaPath = nullptr);

// The message base's own description of its last failure (which file, what
// is wrong with it), logged as an ordinary line under the numbered one.
void logMessageBaseDetail();

// What repairs of damaged areas made on this thread (the message base's own
// lines), each logged as an error line, text 2220: so a batch run says it
// on standard error too.
void logAreaRepairs();
