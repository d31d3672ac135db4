#pragma once
// Reply linking: the pending links that the imports entered (`replyLinks` of
// an area: the In-Reply-To or References text of a stored reply and its
// unique id) are resolved against the Message-IDs in the MSGID control
// entries this program writes. The answered message gets the reply's id in
// its `replies`, the reply gets `replyto` and, as addressee, the answered
// message's sender.
//
// What a linking read of an area's Message-IDs is kept beside it (P.qvi,
// msgidindex.h), so the next linking reads only what is new or changed.
//
// linkMailReplies and linkNewsReplies never run at the same time (one lock),
// whatever thread calls them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgapi/msgapi.h"

// Longest Message-ID compared; a longer one is cut and never equals a reference.
inline constexpr std::size_t maxLinkMsgIdLength = 511;

// The Message-ID of the first MSGID entry that holds "[" ... "]QV", as a view
// into the control text (at most maxLinkMsgIdLength bytes); nullopt when none.
std::optional<std::string_view> extractMsgId(std::string_view control);

// Links one reply to its answered message. answered: the open handle of the
// answered message, or null to open answeredNumber; it is closed here.
// 0 linked; 1 the answered message cannot be opened; 2 the reply cannot be
// opened; 3 a header cannot be read (or written).
int linkReply(_msgapi* area, _msgh* answered, std::uint32_t replyUid, std::uint32_t answeredNumber);

// A message just stored in the area at path with this control information:
// the linking of that area takes its Message-ID from here instead of reading
// it back (like an entry kept from an earlier linking, it is read when it
// decides a link). Held until the area is linked or linkNewsReplies ends.
void noteStoredId(const std::string& path, std::uint32_t uid, std::string_view control);

// Links the entries of the mail area order / the news areas, with progress on
// the given bar.
void linkMailReplies(int bar);
void linkNewsReplies(int bar);
