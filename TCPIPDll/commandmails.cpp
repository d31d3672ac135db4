// Command mails to the program.

#include "TCPIPDll/commandmails.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "TCPIPDll/newgroups.h"
#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "core/records.h"
#include "core/squishmsg.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One "area number" line: the area's onlyLast set when the area is known.
void onlyLastLine(std::string_view line) {
    // Parses blanks, a name up to the next blank, blanks, then digits; "  comp.misc 25x" sets
    // comp.misc to 25 and ignores the trailing x, while an empty name or a missing number changes
    // nothing.
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t nameStart = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    const std::string_view name = line.substr(nameStart, i - nameStart);
    while (i < line.size() && isBlank(line[i])) ++i;
    if (name.empty() || i >= line.size() || !ascii::isDigit(line[i])) return;
    long long n = 0;
    // Each step is capped at INT_MAX, so a long digit run such as 99999999999 ends as 2147483647
    // instead of overflowing the int cast below.
    for (; i < line.size() && ascii::isDigit(line[i]); ++i) n = std::min<long long>(n * 10 + (line[i] - '0'), INT_MAX);
    // The first matching area wins; null table entries are skipped and an unknown name changes
    // nothing.
    for (int k = 0; cfg.areaTable && k < cfg.areaCount; ++k) {
        QVArea* a = cfg.areaTable[k];
        if (a && a->name == name) {
            // Kept also by a run that fetches no news after it.
            cfg.changeSetting(a->onlyLast, static_cast<int>(n));
            return;
        }
    }
}

void onlyLastN(_msgh* msg, _xmsg& header) {
    const std::uint32_t len = MsgGetTextLen(msg);
    std::string text(len, '\0');
    // On a read failure the mail is left unmarked and no line is applied.
    if (len > 0 && MsgReadMsg(msg, nullptr, 0, len, reinterpret_cast<std::uint8_t*>(text.data()), 0, nullptr) < 0)
        return;
    // Cuts the text at its first NUL, so zero bytes stored in the body end the arguments.
    text.resize(std::strlen(text.c_str()));
    // Marked before the arguments are applied, and only when files are not kept.
    if (!cfg.keepFiles) {
        header.attr |= MSGSCANNED;
        MsgWriteMsg(msg, 0, &header, nullptr, 0, 0, 0, nullptr);
    }
    // The tear and Origin lines are no arguments.
    delLast2Zeilen(text);
    // Splits on CR or LF alike; a CRLF pair yields an empty line in between, which onlyLastLine
    // rejects because its name is empty.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        onlyLastLine(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

class Handler : public CommandMailHandler {
public:
    CommandMailOutcome handle(_msgapi* area, _msgh*& msg, _xmsg& header, std::uint32_t number) override {
        const CommandRun run = doCommandMail(area, msg, header);
        // A mail with no kill attribute, or one waiting for a server or to run again, stays; done
        // and unknown commands with the kill attribute are deleted.
        if (!(header.attr & MSGKILL) || run == CommandRun::noServer || run == CommandRun::failed)
            return CommandMailOutcome::kept;
        putsLog(txt::messageKilled, 1);
        // msg is nulled after closing so the caller never touches the closed handle.
        if (msg) MsgCloseMsg(msg);
        msg = nullptr;
        if (MsgKillMsg(area, number) == 0) return CommandMailOutcome::deleted;
        printfLog(0, txt::exportKillFailed, number);
        putsLog(MsgErrorDetail(), 1);
        return CommandMailOutcome::kept;
    }
};

}  // namespace

CommandRun doCommandMail(_msgapi* area, _msgh* msg, _xmsg& header) {
    // strnlen bounds the read because the subject field need not end in a NUL.
    std::string word(header.subj, strnlen(header.subj, sizeof header.subj));
    word.erase(0, word.find_first_not_of(" \t"));
    onlyFirstWord(word);
    word = ascii::toUpper(word);

    struct Command {
        std::string_view keyword;
        int kind;  // a GroupListKind, or -1 for ONLYLASTN
    };
    // Matching is by prefix, so the longer keywords must come first: "ALLGROUPSNC" would otherwise
    // match ALLGROUPS.
    static constexpr Command commands[] = {
        {"ALLGROUPSNC", static_cast<int>(GroupListKind::full)},
        {"ALLGROUPSNR", static_cast<int>(GroupListKind::namesOnly)},
        {"ALLGROUPS", static_cast<int>(GroupListKind::described)},
        {"ONLYLASTN", -1},
    };
    for (const Command& c : commands) {
        if (word.compare(0, c.keyword.size(), c.keyword) != 0) continue;
        // The server is checked only after a keyword matches, so a subject with no command is
        // reported unknown even without a server.
        if (cfg.NNTPserver.empty()) return CommandRun::noServer;
        if (c.kind < 0) {
            onlyLastN(msg, header);
        } else {
            putsLog(txt::commandMailGroupList, 1);
            if (!mailGroupList(area, msg, header, static_cast<GroupListKind>(c.kind))) return CommandRun::failed;
        }
        return CommandRun::done;
    }
    return CommandRun::unknown;
}

std::unique_ptr<CommandMailHandler> makeCommandMailHandler() { return std::make_unique<Handler>(); }
