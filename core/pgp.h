#pragma once
// Bridge to the outside program pgp: which addresses get encrypted, signed or
// decrypted (by the five PGP lists of `cfg`), and running pgp on them.
//
// pgp is `cfg.pgpPath` + "pgp", started with an argument vector (never
// through a shell), in a session of its own (no terminal), standard input
// from /dev/null, output and error output to /dev/null. The pass phrase `cfg.pgpPass` goes only into pgp's own
// environment as PGPPASS. pgp works on the files "Quorvane.pgp" and
// "Quorvane.asc" inside a private directory (mode 0700) made in the working
// directory for each call; the input file is created with mode 0600, and the
// directory and every file in it are removed before the call returns.

#include <optional>
#include <string>

// Status returned when pgp could not be run as asked: the work files could
// not be made, or pgp reported success but wrote no output.
inline constexpr int pgpNoResult = -1;
// Status when the program cannot be started (as a shell reports it).
inline constexpr int pgpNotStarted = 127;
// Status when the run was stopped (`cfg.abbruch`) while pgp ran: pgp and
// whatever it started were ended.
inline constexpr int pgpStopped = -2;

// 1 when the list holds the address (compared without regard to case).
int testPGPAdrDecode(const std::string& address);
int testPGPAdrSign(const std::string& address);
int testPGPAdrNoSign(const std::string& address);
// Key user id of the first node with the address, or null.
const std::string* testPGPAdrEncode(const std::string& address);
const std::string* testPGPAdrEncodeSign(const std::string& address);
// 1 while PGP is switched off for the run (config::switchPgpOff) and the
// encode or the encode-and-sign list, as the profile keeps them, holds the
// address: a mail to it must not leave in clear.
int testPGPAdrEncodeOff(const std::string& address);

// Decrypts the text. The result has lines ending in CR, without trailing
// blanks and tabs, and has room reserved for 10240 more bytes; nullopt on
// failure (pgp's status above 1, no output). The text is not changed.
std::optional<std::string> decodePGPTxt(const std::string& text);

// Encrypt, encrypt and sign, clear-sign. 0: the text was replaced by pgp's
// armoured output (LF line ends). Else pgp's exit status (128 + signal number
// when it was killed), pgpNotStarted, pgpNoResult or pgpStopped; the text
// stays as it was.
int encodePGPTxt(std::string& text, const std::string& keyId);
int encodeSignPGPTxt(std::string& text, const std::string& keyId);
int signPGPTxt(std::string& text);
