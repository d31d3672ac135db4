#pragma once
// Control information and the tear and Origin lines of an imported message,
// built from its parsed header.
//
// Control information is a string of entries, each introduced by the byte
// 0x01. makeControl writes MSGID, then CHRS (LATIN-1 for MIME text/plain in
// ISO-8859-1, else the CHRS setting when there is one), then the collected
// "RFC-" header lines when the header is to be kept for this kind of
// message. Bytes 0x01 and NUL that come from the mail or the settings are
// dropped, so no text can start an entry of its own.

#include <cstddef>
#include <string>

class MsgHeader;

// New control information; news set for articles (newsHeader), else mail
// (mailHeader) decides whether the header lines go in.
std::string makeControl(const MsgHeader& header, int news);

// Number of bytes addOrigin appends.
std::size_t originLength(const MsgHeader& header);

// Appends CR "--- " program ["/" newsreader] CR, and with an Organization
// " * Origin: " organization " (" address ")" CR, where the address is the
// sender's FidoNet address from our own X-Mailer, else `cfg.fAddress`.
void addOrigin(const MsgHeader& header, std::string& text);
