#pragma once
// Turning a stored news article or mail into the header and body texts that
// leave the gateway (RFC 1036 news, RFC 822 mail). Both builders give the
// message a new Message-ID and write it back into the stored message's MSGID
// entry, so that replies to it can be linked later.
//
// Header texts: lines ending in LF, no empty line at the end; 8-bit text in
// them as RFC 2047 encoded words. Body texts: lines ending in LF, in
// ISO 8859-1 whatever `cfg.encoding` says; a body with 8-bit bytes is always
// declared as such in the header.

#include <cstdint>
#include <string>

#include "platform/msgapi/msgapi.h"

// Results of both builders.
inline constexpr int makeBuilt = 0;
// The message could not be read (or, for news, the area index names no
// area): nothing was built and the stored message is unchanged; logged.
inline constexpr int makeNotBuilt = 1;

// Builds a news article from message msgNumber of areaTable[areaIndex]. msg
// is the open message; it is closed and reopened for rewriting, and the new
// handle replaces it (the caller closes it; it is null when the message
// could not be opened again at all). makeBuilt or makeNotBuilt.
int makeNews(std::string& header, std::string& body, _msgapi*& area, _msgh*& msg,
             _xmsg& xmsg, int areaIndex, unsigned long msgNumber);

// Results of makeEmail: makeBuilt (also named makeEmailBuilt), makeNotBuilt,
// and the PGP results, for which nothing was built for the recipient.
inline constexpr int makeEmailBuilt = makeBuilt;
inline constexpr int makeEmailEncodeSignFailed = 2;
inline constexpr int makeEmailEncodeFailed = 3;
inline constexpr int makeEmailSignMailFailed = 4;  // signing failed with cfg.signMail set
inline constexpr int makeEmailSignFailed = 5;      // signing failed otherwise
// The recipient is to be encrypted for, but PGP is switched off for the run
// (testPGPAdrEncodeOff): pgp was not run.
inline constexpr int makeEmailPgpOff = 6;

// Builds one mail of message msgNumber. listIndex is the index in the mail
// area order (0 the e-mail area, then senderLists, toLists, fromLists).
// The caller sets state to 0 and calls again while the result is 0 and state
// is above 0; each call yields one mail (one part of a uuencoded file) and
// its recipient. The builder keeps the message in progress between calls:
// one message at a time, from one thread. On any result but makeBuilt,
// header and body are empty and state is 0; on a PGP result recipient names
// the address the record was for. The first call replaces msg as makeNews
// does.
int makeEmail(std::string& header, std::string& body, _msgapi*& area, _msgh*& msg,
              _xmsg& xmsg, int listIndex, int& state, std::string& recipient,
              unsigned long msgNumber);

// The clock used for Message-IDs and MIME boundaries (seconds since the
// epoch). Tests set a fixed one; nullptr restores the system clock.
using ExportClock = std::int64_t (*)();
void setExportClock(ExportClock clock);
