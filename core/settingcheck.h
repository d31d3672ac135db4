#pragma once
// Settings that reach a protocol command line (server and user names,
// passwords, the domain, the own address) or a child program's arguments
// (the PGP user) must be one line: a CR or LF would end the command early and
// send the rest as a command of its own, a NUL would cut it. Such a value is
// refused where it is read; the key is logged, never the value.

#include <string>
#include <string_view>

#include "core/texts.h"

// True when the value holds no CR, LF or NUL.
bool isOneLineSetting(std::string_view value);

// Stores `value` into `member` when it is one line. Otherwise `member` stays
// as it was and `key` is noted for logRefusedSettings; false.
bool takeOneLineSetting(std::string_view key, std::string& member, std::string value);

// Notes a number that was not taken for its value: `why`, a text with the
// value as its one int argument, is logged by logRefusedSettings.
void noteRefusedNumber(TextId why, int value);

// One error line per setting refused since the last call. The start-up calls it
// once the log is open (settings are read before).
void logRefusedSettings();
