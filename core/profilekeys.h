#pragma once
// The settings profile's keys: which member of `config` is stored under
// which key of which section, and how. The profile's reader and writer
// (core/profile.cpp) walk these tables, and storeSetting (core/config.h)
// takes a text's key and rule from `fields`. A new setting is a member of
// config and a row there; a text member of config that is no setting goes
// into runTexts below (core/tests/profilekeys_test.cpp holds both lists
// against config.h).

#include <ctime>
#include <string>

#include "core/config.h"

namespace profilekeys {

// The sections of the profile that hold settings, in the file's order, and
// those of the lists and windows.
inline constexpr const char* appCommon = "common";
inline constexpr const char* appMime = "MIME";
inline constexpr const char* appPgp = "PGP";
inline constexpr const char* appUucp = "UUCP";
inline constexpr const char* appTcpip = "TCP/IP";
inline constexpr const char* appAreas = "areas";
inline constexpr const char* appMailingLists = "mailingLists";
inline constexpr const char* appWindows = "windows";

// One stored member under its section and key: an int, a time, a string, a
// password, or a constant that is written and never read. A string that
// reaches a command line (oneLine; every password does) is refused when it
// holds a line break.
struct Field {
    const char* app;
    const char* key;
    int config::*number = nullptr;
    std::time_t config::*time = nullptr;
    std::string config::*text = nullptr;
    bool password = false;
    const char* constant = nullptr;
    bool oneLine = false;
};

// Rows: I an int, T a time, S a text, L a text that must be one line, P a
// password (one line, scrambled in the file), C a constant.
constexpr Field I(const char* a, const char* k, int config::*m) {
    return {a, k, m, nullptr, nullptr, false, nullptr, false};
}
constexpr Field T(const char* a, const char* k, std::time_t config::*m) {
    return {a, k, nullptr, m, nullptr, false, nullptr, false};
}
constexpr Field S(const char* a, const char* k, std::string config::*m) {
    return {a, k, nullptr, nullptr, m, false, nullptr, false};
}
constexpr Field L(const char* a, const char* k, std::string config::*m) {
    return {a, k, nullptr, nullptr, m, false, nullptr, true};
}
constexpr Field P(const char* a, const char* k, std::string config::*m) {
    return {a, k, nullptr, nullptr, m, true, nullptr, true};
}
constexpr Field C(const char* a, const char* k, const char* v) {
    return {a, k, nullptr, nullptr, nullptr, false, v, false};
}

// Every setting, section by section in the file's order. In the TCP/IP
// section "maxThreads" follows these; it is written from maxThreadsSaved
// while a command-line override is in force.
inline constexpr Field fields[] = {
    S(appCommon, "name", &config::name),
    L(appCommon, "iAddress", &config::iAddress),
    S(appCommon, "fAddress", &config::fAddress),
    S(appCommon, "replyTo", &config::replyTo),
    S(appCommon, "attachments", &config::attachments),
    I(appCommon, "language", &config::language),
    I(appCommon, "importMail", &config::importMail),
    I(appCommon, "exportMail", &config::exportMail),
    I(appCommon, "importNews", &config::importNews),
    I(appCommon, "exportNews", &config::exportNews),
    S(appCommon, "strAll", &config::strAll),
    S(appCommon, "organisation", &config::organisation),
    I(appCommon, "maxCharsPerLine", &config::maxCharsPerLine),
    S(appCommon, "defCharSet", &config::defCharSet),
    S(appCommon, "log", &config::log),
    S(appCommon, "echotoss", &config::echotoss),
    I(appCommon, "mailHeader", &config::mailHeader),
    I(appCommon, "noArchive", &config::noArchive),
    I(appCommon, "importRe", &config::importRe),
    I(appCommon, "exportRe", &config::exportRe),
    I(appCommon, "newsHeader", &config::newsHeader),
    I(appCommon, "maxLinesE", &config::maxLinesE),
    I(appCommon, "unsecureReply", &config::unsecureReply),
    S(appCommon, "prgStart", &config::prgStart),
    S(appCommon, "prgStop", &config::prgStop),
    I(appCommon, "autoScrollLog", &config::autoScrollLog),
    I(appCommon, "showLog", &config::showLog),
    C(appCommon, "version", "1.00"),
    I(appCommon, "checkReplyAddress", &config::checkReplyAddress),
    I(appMime, "encoding", &config::encoding),
    I(appMime, "charSet", &config::charSet),
    P(appPgp, "pass", &config::pgpPass),
    L(appPgp, "user", &config::pgpUser),
    I(appPgp, "signMail", &config::signMail),
    S(appUucp, "mail", &config::uucpMail),
    S(appUucp, "news", &config::uucpNews),
    L(appTcpip, "domain", &config::domain),
    L(appTcpip, "POP3server", &config::POP3server),
    L(appTcpip, "POP3user", &config::POP3user),
    P(appTcpip, "POP3pass", &config::POP3pass),
    L(appTcpip, "NNTPuser", &config::NNTPuser),
    P(appTcpip, "NNTPpass", &config::NNTPpass),
    L(appTcpip, "SMTPserver", &config::SMTPserver),
    L(appTcpip, "NNTPserver", &config::NNTPserver),
    I(appTcpip, "readIni", &config::readIni),
    I(appTcpip, "timeout", &config::timeout),
    I(appTcpip, "emailExTimeout", &config::emailExTimeout),
    I(appTcpip, "watchdog", &config::watchdog),
    I(appTcpip, "newGroups", &config::newGroups),
    T(appTcpip, "newstime", &config::newstime),
    I(appTcpip, "maxLinesList", &config::maxLinesList),
};

struct Window {
    const char* name;
    QVRect config::*rect;
    QVFont config::*font;  // list windows only
};

inline constexpr Window windows[] = {
    {"mainWindow", &config::mainWindow, nullptr},
    {"workingWindow", &config::workingWindow, nullptr},
    {"logWindow", &config::logWindow, nullptr},
    {"areaWindow", &config::areaWindow, &config::areaWindowFont},
    {"newAreaWindow", &config::newAreaWindow, nullptr},
    {"newMListWindow", &config::newMListWindow, nullptr},
    {"killsWindow", &config::killsWindow, &config::killsWindowFont},
    {"newKillWindow", &config::newKillWindow, nullptr},
    {"msgListsWindow", &config::msgListsWindow, &config::msgListsWindowFont},
    {"fAreaWindow", &config::fAreaWindow, &config::fAreaWindowFont},
    {"newFAreaWindow", &config::newFAreaWindow, nullptr},
    {"pgpSignWindow", &config::pgpSignWindow, &config::pgpSignWindowFont},
    {"newPGPSignWindow", &config::newPGPSignWindow, nullptr},
    {"pgpNoSignWindow", &config::pgpNoSignWindow, &config::pgpNoSignWindowFont},
    {"pgpDecodeWindow", &config::pgpDecodeWindow, &config::pgpDecodeWindowFont},
    {"pgpEncodeWindow", &config::pgpEncodeWindow, &config::pgpEncodeWindowFont},
    {"newPGPEncodeWindow", &config::newPGPEncodeWindow, nullptr},
    {"pgpEncodeSignWindow", &config::pgpEncodeSignWindow, &config::pgpEncodeSignWindowFont},
    {"newPGPEncodeSignWindow", &config::newPGPEncodeSignWindow, nullptr},
    {"configWindow", &config::configWindow, nullptr},
    {"NGListWindow", &config::NGListWindow, &config::NGListWindowFont},
};

struct PgpList {
    const char* prefix;  // also the count key
    pgpadr* config::*head;
    bool withId;
};

inline constexpr PgpList pgpLists[] = {
    {"encodeSign", &config::encodeSignList, true},
    {"encode", &config::encodeList, true},
    {"sign", &config::signList, false},
    {"noSign", &config::noSignList, false},
    {"decode", &config::decodeList, false},
};

// The text members of config that are no setting: set for a run or at
// start, never stored in the profile.
inline constexpr std::string config::* runTexts[] = {
    &config::POP3ip, &config::SMTPip, &config::NNTPip, &config::pgpPath, &config::programDir, &config::INIpath,
};

}  // namespace profilekeys
