/*
 * Holds the constant table of transports and maps between their codes, command-line letters, old
 * configuration keywords and the config members that hold each direction's choice. Lookups scan
 * the table and return pointers into it. The offset of a row also indexes attached, the matching
 * array of stage functions that each transport registers before main. chooseTransport and
 * transportOfOldKeyword reach the config members and the keyword prefixes through the directions
 * table.
 */
#include "core/transports.h"

#include "core/config.h"

#include <iterator>

namespace {

// All four bits, 15.
constexpr unsigned allDirections = mailImport | newsImport | mailExport | newsExport;

std::optional<TextId> tcpipMissing(TransportDirection d) {
    switch (d) {
    case mailImport:
        if (cfg.POP3server.empty()) return txt::mailImportNoServer;
        break;
    case mailExport:
        // Without an SMTP server the mail goes out through the POP3 server.
        if (cfg.POP3server.empty() && cfg.SMTPserver.empty()) return txt::mailExportNoServer;
        break;
    case newsImport:
    case newsExport:
        if (cfg.NNTPserver.empty()) return txt::newsNoServer;
        break;
    }
    return std::nullopt;
}

// SOUP has no settings that can be missing.
std::optional<TextId> nothingMissing(TransportDirection) { return std::nullopt; }

// Exports are never reported as missing here.
std::optional<TextId> uucpMissing(TransportDirection d) {
    if (d == mailImport && cfg.uucpMail.empty()) return txt::uucpMailDirMissing;
    if (d == newsImport && cfg.uucpNews.empty()) return txt::uucpNewsDirMissing;
    return std::nullopt;
}

// Row order is the settings order, and attached is indexed by row position.
constexpr TransportInfo table[] = {
    {Transport::tcpip, 'T', txt::mailTcpip, txt::newsTcpip, allDirections, "TCPIP", tcpipMissing},
    {Transport::soup, 'S', txt::mailSoup, txt::newsSoup, allDirections, "SOUP", nothingMissing},
    {Transport::uucp, 'U', txt::mailUucp, txt::newsUucp, allDirections, "UUCP", uucpMissing},
};

// Filled before main by each transport's attachStages line; constant
// initialisation makes it ready before any of them runs.
TransportStages attached[std::size(table)];

struct Direction {
    TransportDirection direction;
    std::string_view oldConfigWord;  // its old configuration keywords start so
    // A pointer to the config member holding this direction's transport code.
    int config::*setting;
};

constexpr Direction directions[] = {
    {mailImport, "IMPORTMAIL", &config::importMail},
    {newsImport, "IMPORTNEWS", &config::importNews},
    {mailExport, "EXPORTMAIL", &config::exportMail},
    {newsExport, "EXPORTNEWS", &config::exportNews},
};

}  // namespace

std::span<const TransportInfo> transports() { return table; }

// Takes an int, so a code read from the configuration that matches no row gives nullptr.
const TransportInfo* transportByCode(int code) {
    for (const TransportInfo& t : table)
        if (t.code == code) return &t;
    return nullptr;
}

std::optional<Transport> transportOf(int code) {
    if (const TransportInfo* t = transportByCode(code)) return t->code;
    return std::nullopt;
}

const TransportInfo* transportByOption(char letter) {
    for (const TransportInfo& t : table)
        if (t.option == letter) return &t;
    return nullptr;
}

// A value that is not exactly one direction, such as mailImport | newsImport, gives nullptr.
int config::*transportSetting(TransportDirection d) {
    for (const Direction& r : directions)
        if (r.direction == d) return r.setting;
    return nullptr;
}

// For example, SOUP serves all four bits, so all four settings receive its code.
void chooseTransport(config& c, int code) {
    const TransportInfo* t = transportByCode(code);
    if (!t) return;
    for (const Direction& r : directions)
        if (t->serves & r.direction) c.*r.setting = t->code;
}

// For example, "IMPORTNEWSUUCP" matches the prefix "IMPORTNEWS" and the rest "UUCP" names the UUCP
// row, which serves newsImport, giving {newsImport, uucp}. The rest must match exactly.
std::optional<TransportChoice> transportOfOldKeyword(std::string_view upper) {
    for (const Direction& r : directions) {
        if (!upper.starts_with(r.oldConfigWord)) continue;
        const std::string_view name = upper.substr(r.oldConfigWord.size());
        for (const TransportInfo& t : table)
            if ((t.serves & r.direction) && t.oldConfigName == name) return TransportChoice{r.direction, t.code};
    }
    return std::nullopt;
}

bool attachStages(Transport t, const TransportStages& stages) {
    const TransportInfo* row = transportByCode(t);
    if (!row) return false;
    // The offset of the row from the table start is the index into attached.
    attached[row - table] = stages;
    return true;
}

TransportStages attachedStages(Transport t) {
    const TransportInfo* row = transportByCode(t);
    // An unknown transport yields stages that are all null.
    return row ? attached[row - table] : TransportStages{};
}
