#pragma once
// Writing messages into Squish areas and the FidoNet control information that
// travels with them (MSGID, REPLY, PID entries), tear and Origin lines on the
// way out. The writers here take their arguments one by one and end in
// writeNewMessage, which takes them as one NewMessage (core/newmessage.h).
// The header's other fields (stored names, FidoNet addresses, date stamps)
// are in core/msgfields.h, the owners of open areas (LockedArea, AreaBatch)
// in core/lockedarea.h; all three come with this header.
//
// Control information is a NUL-terminated string of entries, each introduced
// by the byte 0x01 and running to the next 0x01 or the end. An entry is known
// by the text right after its 0x01 ("MSGID:", "REPLY:", "PID:").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lockedarea.h"
#include "core/msgfields.h"
#include "core/newmessage.h"
#include "platform/msgapi/msgapi.h"

// ---- the message base interface --------------------------------------------

// Opens the message base interface (version 1, default zone 2); its status.
int initmapi();
void deinitmapi();

// ---- the writers --------------------------------------------------------------

// Stores one new message in the area at path (created when missing) and
// returns its number, or -1 when nothing was stored (the failure is logged).
// from and to are cut to 35 characters, subject to 71. Origin and destination
// both come from fidoAddress. control may be null (no control information),
// date may be null (now). text is stored with its closing NUL.
long squishmsg(const char* area, const char* text, const char* from, const char* fidoAddress,
               const char* to, const char* subject, const char* control, const _stamp* date,
               std::uint32_t attr);

// As squishmsg, on an area the caller has opened and locked and keeps. uid,
// when given, gets the new message's UMSGID (no need to read it back).
long squishmsg2(_msgapi* area, const char* text, const char* from, const char* fidoAddress,
                const char* to, const char* subject, const char* control, const _stamp* date,
                std::uint32_t attr, std::uint32_t* uid = nullptr);

// ---- control information ----------------------------------------------------

// The text with every byte 0x01 and NUL removed: safe to put into one entry.
std::string kludgeSafe(std::string_view text);

// The reply address of the first REPLY entry that holds "[" and "]QV"; *id
// (when id is non-null) gets the Message-ID between them, or is reset when
// there is none. With cfg.unsecureReply, a REPLY entry without an id is taken
// when no entry has one. Address and id are at most 256 characters each.
std::optional<std::string> getReplyAddr(const char* control,
                                        std::optional<std::string>* id = nullptr);

// The program name of the first PID entry, blanks removed at both ends;
// empty when there is none.
std::string pidKludge(const char* control);

// Removes the first MSGID entry and appends 0x01 "MSGID: " iAddress " ["
// msgId "]QV099". An empty block becomes that single entry.
void setMsgIdKludge(std::string& control, std::string_view msgId);

// The text after 0x01 "MSGID:" of the first MSGID entry, up to the next
// entry; null when there is none. The control information is not changed.
std::optional<std::string> getMsgId(const char* control);

// ---- stored text ------------------------------------------------------------

// Removes the tear line ("---" at the start of the second-last or the last
// line) and everything after it; the text then ends in one line feed. The
// result is the tear line's text after "---" with blanks removed at both
// ends, or empty when there was no tear line (the text is then unchanged).
std::string delLast2Zeilen(std::string& text);

// Removes the first line with its line end (CR, LF or CR LF).
void delFirstZeile(std::string& text);

// The part of path after the last "\", "/" or ":", else the whole path.
std::string fbase(std::string_view path);
