// Newsgroup lists and the new-group query (docs/newsgroups.md).

#include "TCPIPDll/newgroups.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/nntpsocket.h"
#include "core/config.h"
#include "core/log.h"
#include "core/newsgroups.h"
#include "core/squishmsg.h"
#include "core/texts.h"

namespace {

// A list line longer than this keeps its start; the rest is dropped.
constexpr std::size_t maxListLine = 16384;

std::unique_ptr<NNTPSocket> openConnection() {
    try {
        auto c = std::make_unique<NNTPSocket>(nntpServerAddress().c_str(), cfg.timeout);
        keepNntpServerAddress(*c);
        return c;
    } catch (const SocketException&) {
        cfg.addError(errNewsConnection);
        return nullptr;
    }
}

// Sends the command line and reads its reply into s.reply(). A server that
// wants a login (480) gets AUTHINFO once and the command again. false: the
// login was refused (logged, with the news-import bit).
bool command(NNTPSocket& s, const std::string& line) {
    s.soPuts(line.c_str());
    if (s.readReply() != 480) return true;
    if (s.authInfo(cfg.NNTPuser.c_str(), cfg.NNTPpass.c_str()) != NntpAuth::accepted) {
        printfLog(0, txt::nntpAuthFailed, cfg.NNTPserver);
        cfg.addError(errNewsImport);
        return false;
    }
    s.soPuts(line.c_str());
    s.readReply();
    return true;
}

// Whether a group name from a server's list is taken; a name the stored list
// could not give back is refused with a log line (control bytes shown as
// \xNN).
bool takeListedGroup(const std::string& name) {
    if (validGroupName(name)) return true;
    std::string shown;
    for (unsigned char c : name) {
        if (c < ' ' || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    printfLog(0, txt::groupNameRefused, shown);
    return false;
}

// The next line of a list reply, whole; false at its end line.
bool readListLine(Socket& s, std::string& line) {
    if (!s.readWholeDataLine(line)) return false;
    if (line.size() > maxListLine) line.resize(maxListLine);
    return true;
}

void trimRight(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// The first word of the line (up to a blank or tab) and the rest after the
// blanks that follow it.
std::string firstWord(const std::string& line, std::string* rest = nullptr) {
    const std::size_t end = line.find_first_of(" \t");
    if (rest) {
        const std::size_t from = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
        *rest = from == std::string::npos ? std::string() : line.substr(from);
        trimRight(*rest);
    }
    return line.substr(0, end);
}

}  // namespace

std::string reportMsgId() {
    char ids[48];
    std::snprintf(ids, sizeof ids, "%x%lx", static_cast<unsigned>(cfg.msgIdCounter.fetch_add(1)),
                  static_cast<unsigned long>(std::time(nullptr)));
    const std::string address = kludgeSafe(cfg.iAddress);
    return "\x01MSGID: " + address + " <QV099." + ids + "." + address + ">\n";
}

std::string reportTearOrigin() { return "\r---\r * Origin: Quorvane V0.99\r"; }

// ------------------------------------------------------------ new groups

void queryNewGroups(NNTPSocket* given) {
    putsLog(txt::newGroupsQuery, 1);
    std::unique_ptr<NNTPSocket> own;
    if (!given) {
        own = openConnection();
        if (!own) return;
    }
    NNTPSocket& s = given ? *given : *own;
    if (cfg.traceFiles) s.openTrace("NNTPS0.trc");

    std::time_t serverTime = 0;
    if (s.getServerDate(serverTime) != ServerDate::ok) serverTime = 0;
    // A server time we do not know never replaces the one we have: the
    // next query would else only record the time and skip what came since.
    // Saved at the end of the run also when no news area was fetched, else
    // the next run would ask for the same groups again.
    auto recordTime = [&] {
        if (!cfg.keepFiles && serverTime != 0) cfg.changeSetting(cfg.newstime, serverTime);
    };
    if (cfg.newstime == 0) {
        recordTime();
        return;
    }

    std::tm since{};
    const std::time_t from = cfg.newstime;
    gmtime_r(&from, &since);
    char line[64];
    std::snprintf(line, sizeof line, "NEWGROUPS %02d%02d%02d %02d%02d%02d GMT", since.tm_year % 100,
                  since.tm_mon + 1, since.tm_mday, since.tm_hour, since.tm_min, since.tm_sec);
    try {
        if (!command(s, line)) return;
    } catch (const SocketException&) {
        cfg.addError(errNewsImport);
        return;
    }
    if (s.replyCode() / 100 == 5) {
        putsLog(s.replyForLog(), 0);
        cfg.addError(errNewsImport);
        return;
    }
    if (s.replyCode() / 100 != 2) {
        // Refused for now (4xx): the same window is asked for next time.
        putsLog(s.replyForLog(), 1);
        return;
    }

    // "since" the time asked from, not the server's time now.
    std::string text = formatText(txt::newGroupsHeading, cfg.NNTPserver, cfg.stringFromDate(from));
    text += "\r\r";
    std::vector<std::string> groups;
    bool whole = false;
    try {
        std::string l;
        while (readListLine(s, l)) {
            std::string name = firstWord(l);
            trimRight(name);
            if (name.empty() || !takeListedGroup(name)) continue;
            text += name;
            text += '\r';
            groups.push_back(std::move(name));
        }
        whole = true;
    } catch (const SocketException&) {
        // What was read is still reported; the time stays, so the same
        // window is asked for again.
        cfg.addError(errNewsImport);
    }

    if (groups.empty()) {
        putsLog(txt::newGroupsNone, 1);
    } else {
        printfLog(1, txt::newGroupsFound, static_cast<int>(groups.size()));
        // Added to the stored list, each group once.
        baum.add(groups);
        text += reportTearOrigin();
        const std::string control = reportMsgId();
        squishmsg(cfg.emailArea.path.c_str(), text.c_str(), "Quorvane", cfg.fAddress.c_str(), cfg.name.c_str(),
                  resString(txt::newGroupsSubject).c_str(), control.c_str(), nullptr, MSGPRIVATE);
    }
    if (whole) recordTime();
}

// ------------------------------------------------------------ full list

void fetchAllNewsgroups() {
    auto s = openConnection();
    if (!s) return;
    NewsgroupTree tree;
    bool listRead = false;
    try {
        // A refused login is logged with its bit by command().
        const bool asked = command(*s, "LIST");
        if (asked && s->replyCode() / 100 != 2) {
            cfg.addError(errNewsImport);
        } else if (asked) {
            int count = 0;
            std::string l;
            while (!cfg.abbruch) {
                if (!readListLine(*s, l)) {
                    listRead = true;
                    break;
                }
                const std::string name = firstWord(l);
                if (name.empty() || !takeListedGroup(name)) continue;
                tree.addNewsgroup(name, "");
                ++count;
            }
            printfLog(1, txt::groupListLines, count, cfg.NNTPserver);
        }
    } catch (const SocketException&) {
        cfg.addError(errNewsImport);
    }
    if (listRead) {
        putsLog(txt::groupListDone, 1);
        try {
            if (command(*s, "LIST NEWSGROUPS") && s->replyCode() / 100 == 2) {
                std::string l, description;
                while (!cfg.abbruch && readListLine(*s, l)) {
                    const std::string name = firstWord(l, &description);
                    tree.addBeschreibung(name, description);
                }
            }
        } catch (const SocketException&) {
            cfg.addError(errNewsImport);
        }
    }
    s.reset();
    // A list that was not read whole never replaces the one we have.
    if (!listRead) return;
    baum.store(std::move(tree));
}

// ------------------------------------------------------------ mailed list

bool mailGroupList(_msgapi* area, _msgh* msg, _xmsg& header, GroupListKind kind) {
    auto s = openConnection();
    if (!s) return false;

    bool namesOnly = kind == GroupListKind::namesOnly;
    try {
        if (!command(*s, kind == GroupListKind::described ? "LIST NEWSGROUPS" : "LIST")) return false;
    } catch (const SocketException&) {
        return false;
    }
    try {
        if (s->replyCode() / 100 == 5) {
            if (!command(*s, "LIST")) return false;
            if (s->replyCode() / 100 == 5) {
                putsLog(s->replyForLog(), 0);
                cfg.addError(errNewsImport);
                return false;
            }
        }
    } catch (const SocketException&) {
        cfg.addError(errNewsImport);
        return false;
    }
    if (s->replyCode() / 100 != 2) {
        cfg.addError(errNewsImport);
        return false;
    }

    std::string heading = formatText(txt::groupListHeading, cfg.NNTPserver);
    heading += "\r\r";
    std::string text = heading;
    text.reserve(65535);
    int total = 0;
    int inPart = 0;
    int part = 0;
    bool allStored = true;
    auto writePart = [&] {
        text += reportTearOrigin();
        const std::string control = reportMsgId();
        const std::string subject = formatText(txt::groupListSubject, ++part);
        allStored &= squishmsg2(area, text.c_str(), "Quorvane", cfg.fAddress.c_str(), cfg.name.c_str(),
                                subject.c_str(), control.c_str(), nullptr, MSGPRIVATE) >= 0;
        text = heading;
        inPart = 0;
    };
    bool whole = false;
    try {
        std::string l;
        while (readListLine(*s, l)) {
            if (namesOnly) l = firstWord(l);
            trimRight(l);
            text += l;
            text += '\r';
            ++total;
            if (cfg.maxLinesList > 0 && ++inPart >= cfg.maxLinesList)
                writePart();
            else if (cfg.maxLinesList <= 0)
                ++inPart;
        }
        whole = true;
    } catch (const SocketException&) {
        // The full parts already mailed stay; the rest is not mailed as if it
        // were the whole list.
        cfg.addError(errNewsImport);
    }
    if (whole && inPart > 0) writePart();
    // Marked only once the whole list is stored: a list cut short, or a part
    // that could not be written, runs the command again.
    if (whole && part > 0 && allStored && !cfg.keepFiles && msg) {
        header.attr |= MSGSCANNED;
        MsgWriteMsg(msg, 0, &header, nullptr, 0, 0, 0, nullptr);
    }
    printfLog(1, txt::groupListLines, total, cfg.NNTPserver);
    return whole && allStored;
}
