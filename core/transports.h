#pragma once
// The transports mail and news travel by, one row each: the run control, the
// command line, the old configuration and the settings windows all read this
// table. The stages that move the messages live above this library; each
// transport attaches its own with one attachStages line beside its code.
//
// A new transport takes a name in Transport (config.h, beside the settings
// that hold it), a row in transports.cpp (with the check of its settings,
// when it needs one), its texts in the catalogue, and its own folder holding
// its stages and the line that attaches them (a folder under engine/ joins
// the build by itself).

#include "core/config.h"
#include "core/texts.h"

#include <optional>
#include <span>
#include <string_view>

// The four directions of a run.
enum TransportDirection : unsigned { mailImport = 1, newsImport = 2, mailExport = 4, newsExport = 8 };

struct TransportInfo {
    Transport code;
    char option;       // its command-line letter (upper case): every direction it serves
    TextId mailLabel;  // its radio button in the mail groups of the settings
    TextId newsLabel;  // and in the news groups
    unsigned serves;   // TransportDirection bits
    // Its old configuration keywords: IMPORTMAIL, IMPORTNEWS, EXPORTMAIL or
    // EXPORTNEWS followed by this, for each direction it serves.
    std::string_view oldConfigName;
    // Checked before a direction runs: the log line that says what the
    // settings lack for it; none when it can run.
    std::optional<TextId> (*missing)(TransportDirection d);
};

// Every transport, in the order the settings show them.
std::span<const TransportInfo> transports();
// The row of a code; nullptr for a code that names none.
const TransportInfo* transportByCode(int code);
// The transport a setting's code names; none for a code that names none.
std::optional<Transport> transportOf(int code);
// The row of a command-line letter (upper case); nullptr for none.
const TransportInfo* transportByOption(char letter);

// The setting that holds a direction's transport code (config::importMail...).
int config::*transportSetting(TransportDirection d);
// Puts the transport of a code on every direction it serves (a command-line
// letter); a code that names none changes nothing.
void chooseTransport(config& c, int code);

// What an old configuration keyword chooses ("IMPORTMAILSOUP": SOUP for the
// mail import); none for a word that is no transport keyword. upper: the
// keyword in upper case.
struct TransportChoice {
    TransportDirection direction;
    Transport transport;
};
std::optional<TransportChoice> transportOfOldKeyword(std::string_view upper);

// A transfer of one direction; an import returns the number of messages it
// stored.
using TransportStage = int (*)();
struct TransportStages {
    TransportStage importMail = nullptr;
    TransportStage importNews = nullptr;
    TransportStage exportMail = nullptr;
    TransportStage exportNews = nullptr;
};

// Attaches a transport's stages, from a namespace-scope initialiser beside
// its code, before main: the code lives above this library, which the
// settings and the -C reader use without it. True, for that initialiser.
bool attachStages(Transport t, const TransportStages& stages);
// The stages attached for t; all null when none were.
TransportStages attachedStages(Transport t);
