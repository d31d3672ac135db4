#pragma once
// The fields of a stored message's header that are not free text: names as
// they are stored, FidoNet addresses, and the packed date stamps of the
// message base with their calendar times and RFC 822 date texts.
//
// Month and weekday names are always the English (C locale) ones, whatever
// locale the process runs in: they go into mail headers.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/msgapi/msgapi.h"

// ---- names ------------------------------------------------------------------

// A From, To or Subject value exactly as it is stored: without the control
// bytes NUL and 0x01, cut to the field's size (35 or 71 bytes). Whoever
// compares with a stored field (the own-mail test, the outgoing scan) takes
// its side through these.
std::string storedName(std::string_view value);
std::string storedSubject(std::string_view value);

// ---- FidoNet addresses ------------------------------------------------------

// "zone:net/node.point", every part optional; a missing part is 0. Each
// number is the leading decimal digits of its part (at most 65535).
_netaddr parseFidoAddress(const char* text);

// ---- date stamps ------------------------------------------------------------

// Local calendar time to stamp. Years before 1980 become 1980 and years after
// 2107 become 2107 (the stamp's seven bits); seconds are halved.
_stamp tmToStamp(const std::tm& t);
// The local time now.
_stamp currentStamp();
// Stamp to a normalised local calendar time (weekday filled in). The C
// library decides daylight saving for the stamp's own date. A stamp that
// cannot be converted gives now. A stamp in the future logs an error and
// sets cfg.abbruch.
std::tm stampToTm(const _stamp& s);
// Stamp to calendar time; 0 when it cannot be converted.
std::time_t getTime(const _stamp& s);

// Reads an RFC 822 style date text ("Mon, 5 Jun 1995 12:34:56 +0100",
// "5 Jun 1995 12:34:56", "Mon, 5 Jun 95 12:34"); the zone and anything after
// the time are ignored. Null when the text is not such a date.
std::unique_ptr<_stamp> getDatum(const char* text);

// The complete header line "Date: Mon, 05 Jun 1995 12:34:56 +0100 (CET)\n".
std::string getDate(const _stamp& s);
