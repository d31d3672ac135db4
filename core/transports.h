#pragma once
// The transports mail and news travel by, one row each: the run control, the
// command line and the settings windows all read this table. A new transport
// is a code in config.h, a row here and its stages in app/runcore/runstages.cpp.

#include "core/texts.h"

#include <optional>
#include <span>

// The four directions of a run.
enum TransportDirection : unsigned { mailImport = 1, newsImport = 2, mailExport = 4, newsExport = 8 };

struct TransportInfo {
    int code;          // the settings' transport code (config.h)
    char option;       // the command-line letter that sets all four directions
    TextId mailLabel;  // its radio button on the mail side of the settings
    TextId newsLabel;  // and on the news side
    unsigned serves;   // TransportDirection bits
    // Checked before a direction runs: the log line that says what the
    // settings lack for it; none when it can run.
    std::optional<TextId> (*missing)(TransportDirection d);
};

// Every transport, in the order the settings show them.
std::span<const TransportInfo> transports();
// The row of a code; nullptr for a code that names none.
const TransportInfo* transportByCode(int code);
// The row of a command-line letter (upper case); nullptr for none.
const TransportInfo* transportByOption(char letter);
