// The message writers with their arguments one by one, control information
// and stored text.

#include "core/squishmsg.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/config.h"

// ---- the message base interface --------------------------------------------

int initmapi() {
    // The setup is value-initialized, so every field not set here is zero. The result of
    // MsgOpenApi is returned unchanged.
    MsgApiSetup setup{};
    setup.version = 1;
    setup.defaultZone = 2;
    return MsgOpenApi(&setup);
}

void deinitmapi() { MsgCloseApi(); }

// ---- the writers --------------------------------------------------------------

long squishmsg(const char* area, const char* text, const char* from, const char* fidoAddress,
               const char* to, const char* subject, const char* control, const _stamp* date,
               std::uint32_t attr) {
    // A null area becomes an empty path, which is used both for locking and for writeNewMessage.
    const char* path = area ? area : "";
    const LockedArea a(path, 0, OnAreaFailure::goOn);
    // Returns -1 when the area could not be locked, without writing anything.
    if (!a) return -1;
    return writeNewMessage(a.get(), {text, from, fidoAddress, to, subject, control, date, attr}, nullptr, path);
}

long squishmsg2(_msgapi* area, const char* text, const char* from, const char* fidoAddress,
                const char* to, const char* subject, const char* control, const _stamp* date,
                std::uint32_t attr, std::uint32_t* uid) {
    // The caller already holds the open area, and `uid` is passed through to receive the new
    // message's id.
    return writeNewMessage(area, {text, from, fidoAddress, to, subject, control, date, attr}, uid);
}

// ---- control information ----------------------------------------------------

namespace {

// Upper limit in bytes for the address and the id taken from a REPLY entry.
constexpr std::size_t maxReplyField = 256;

// Calls f(entry) for the text of each entry (after its 0x01, up to the next
// 0x01 or the end) until f returns true.
template <class F>
bool findEntry(const char* control, F f) {
    if (!control) return false;
    std::string_view s = control;
    // Text before the first 0x01 belongs to no entry and is never passed to f.
    std::size_t pos = s.find('\x01');
    while (pos != std::string_view::npos) {
        const std::size_t next = s.find('\x01', pos + 1);
        // Example: "\x01PID: X\x01MSGID: Y" gives the entries "PID: X" and "MSGID: Y".
        const std::string_view entry =
            s.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                             : next - pos - 1);
        if (f(entry)) return true;
        pos = next;
    }
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The first word of s (leading white space skipped), at most max bytes.
std::string firstWord(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ascii::isSpace(s[j])) ++j;
    // Example: firstWord("  a@b [x1]", 256) gives "a@b".
    return std::string(s.substr(i, std::min(j - i, max)));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string kludgeSafe(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (char c : text)
        if (c != '\x01' && c != '\0') r += c;
    return r;
}

std::optional<std::string> getReplyAddr(const char* control, std::optional<std::string>* id) {
    // The id is reset first, so it stays empty whenever no address is returned.
    if (id) id->reset();
    std::string addr, replyId;
    // The first pass takes only a REPLY entry that has '[' followed later by "]QV". Example:
    // "REPLY: a@b [x1]QV099" gives the address "a@b" and the id "x1".
    bool found = findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "REPLY:")) return false;
        const std::string_view body = e.substr(6);
        const std::size_t open = body.find('[');
        if (open == std::string_view::npos) return false;
        const std::size_t close = body.find("]QV", open + 1);
        if (close == std::string_view::npos) return false;
        addr = firstWord(body, maxReplyField);
        replyId = firstWord(body.substr(open + 1, close - open - 1), maxReplyField);
        return true;
    });
    if (found) {
        if (id) id->emplace(std::move(replyId));
        return addr;
    }
    // Without unsecureReply, REPLY entries that lack the bracket form are ignored.
    if (!cfg.unsecureReply) return std::nullopt;
    // The second pass takes the first word of the first REPLY entry of any form and leaves the id
    // empty.
    found = findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "REPLY:")) return false;
        addr = firstWord(e.substr(6), maxReplyField);
        return true;
    });
    if (!found || addr.empty()) return std::nullopt;
    return addr;
}

std::string pidKludge(const char* control) {
    std::string pid;
    findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "PID:")) return false;
        // Only the first PID entry counts, because returning true stops findEntry.
        pid = trimBlanks(e.substr(4));
        return true;
    });
    return pid;
}

void setMsgIdKludge(std::string& control, std::string_view msgId) {
    // Only the first MSGID entry is removed, from its 0x01 up to the next 0x01. The new entry is
    // then appended at the end. Example: "\x01PID: x\x01MSGID: old" becomes "\x01PID: x\x01MSGID:
    // <iAddress> [<id>]QV099".
    std::size_t pos = control.find('\x01');
    while (pos != std::string::npos) {
        const std::size_t next = control.find('\x01', pos + 1);
        if (control.compare(pos + 1, 6, "MSGID:") == 0) {
            control.erase(pos, next == std::string::npos ? std::string::npos : next - pos);
            break;
        }
        pos = next;
    }
    control += "\x01MSGID: ";
    control += kludgeSafe(cfg.iAddress);
    control += " [";
    control += kludgeSafe(msgId);
    control += "]QV099";
}

std::optional<std::string> getMsgId(const char* control) {
    std::optional<std::string> id;
    findEntry(control, [&](std::string_view e) {
        if (!startsWith(e, "MSGID:")) return false;
        // The text after "MSGID:" is kept with its leading blank, untrimmed.
        id = std::string(e.substr(6));
        return true;
    });
    return id;
}

// ---- stored text ------------------------------------------------------------

namespace {

struct Line {
    std::size_t begin;  // first byte of the line
    std::size_t end;    // its line break, or the end of the text
};

// CR, LF and CRLF each count as one break, and a break at the very end adds no empty line.
// Example: "a\r\nb\n" gives the lines {0,1} and {3,4}.
std::vector<Line> splitLines(std::string_view s) {
    std::vector<Line> lines;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t brk = s.find_first_of("\r\n", i);
        if (brk == std::string_view::npos) {
            lines.push_back({i, s.size()});
            break;
        }
        lines.push_back({i, brk});
        i = brk + 1;
        if (s[brk] == '\r' && i < s.size() && s[i] == '\n') ++i;
    }
    return lines;
}

}  // namespace

// The last line before the tear line is checked first, so if both of the last two lines begin with
// "---", the second to last wins. Example: "Hi\n--- Ed 1\n * Origin: x\n" returns "Ed 1" and
// leaves "Hi\n". With no tear line the text stays as it is and an empty string is returned.
std::string delLast2Zeilen(std::string& text) {
    const std::vector<Line> lines = splitLines(text);
    const std::size_t n = lines.size();
    auto isTear = [&](std::size_t k) {
        return std::string_view(text).substr(lines[k].begin, 3) == "---";
    };
    std::size_t tear = n;
    // The tear line is followed by the Origin line; in netmail and from some
    // editors it stands alone as the last line.
    if (n >= 2 && isTear(n - 2))
        tear = n - 2;
    else if (n >= 1 && isTear(n - 1))
        tear = n - 1;
    if (tear == n) return std::string();

    const Line& l = lines[tear];
    std::string program(
        trimBlanks(std::string_view(text).substr(l.begin + 3, l.end - l.begin - 3)));
    // The break of the line before the tear line is cut off with the rest, and one LF is added, so
    // text with CRLF breaks ends in a lone LF. A tear line on the first line leaves only "\n".
    text.resize(tear == 0 ? 0 : lines[tear - 1].end);
    text += '\n';
    return program;
}

void delFirstZeile(std::string& text) {
    // A CRLF is removed as one break. Text with no break at all is cleared completely.
    const std::size_t brk = text.find_first_of("\r\n");
    if (brk == std::string::npos) {
        text.clear();
        return;
    }
    std::size_t end = brk + 1;
    if (text[brk] == '\r' && end < text.size() && text[end] == '\n') ++end;
    text.erase(0, end);
}

std::string fbase(std::string_view path) {
    // Backslash, slash and colon all separate. Example: "C:\mail\area" gives "area", and a path
    // ending in a separator gives an empty string.
    const std::size_t p = path.find_last_of("\\/:");
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}
