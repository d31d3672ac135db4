// Control information, tear line and Origin line of imported messages.

#include "core/control.h"

#include <string_view>

#include "core/config.h"
#include "core/msgheader.h"
#include "core/squishmsg.h"

namespace {

// The collected header lines: only the "RFC-" entries the parser opened keep
// their 0x01.
void appendHeaderLines(std::string& out, std::string_view text) {
    // The bytes between two 0x01 or NUL go over in one piece.
    std::size_t run = 0;
    // Bytes from `run` up to the next 0x01 or NUL are copied in one piece, and the separator
    // itself is dropped unless it opens an "RFC-" entry.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\0' && c != '\x01') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        // Setting run back to i copies this 0x01 along with its entry; for example "\x01RFC-To:
        // a\x01PID: b" gives "\x01RFC-To: aPID: b".
        if (c == '\x01' && text.substr(i + 1, 4) == "RFC-") run = i;  // kept with its entry
    }
    // The tail after the last separator is copied too, so text without any separator goes over
    // whole.
    out.append(text.substr(run));
}

const std::string& originAddress(const MsgHeader& header) {
    return header.xMailer.empty() ? cfg.fAddress : header.xMailer;
}

}  // namespace

std::string makeControl(const MsgHeader& header, int news) {
    // A nonzero news selects the newsHeader setting; otherwise mailHeader decides whether the
    // collected header lines are appended.
    const bool keep = news ? cfg.newsHeader != 0 : cfg.mailHeader != 0;
    std::string out;
    out.reserve(header.fromAddress.size() + header.messageId.size() + 17 + 16 + cfg.defCharSet.size() +
                (keep && header.headerText ? header.headerText->size() : 0));
    out += "\x01" "MSGID: ";
    out += kludgeSafe(header.fromAddress);
    out += " [";
    out += kludgeSafe(header.messageId);
    out += "]QV099";
    // The fixed LATIN-1 entry takes precedence; the CHRS setting is used only otherwise, and only
    // when it is not empty.
    if (header.mimeVersion && header.contentType == MsgHeader::typeLatin1Text) {
        out += "\x01" "CHRS: LATIN-1 2";
    } else if (!cfg.defCharSet.empty()) {
        out += "\x01" "CHRS: ";
        out += kludgeSafe(cfg.defCharSet);
    }
    if (keep && header.headerText) appendHeaderLines(out, *header.headerText);
    return out;
}

std::size_t originLength(const MsgHeader& header) {
    // The 6 counts "\r--- " and the closing CR, so program "QV" alone gives 2 + 6 = 8 bytes; one
    // more byte goes to the '/' when both names are set.
    std::size_t n = header.program.size() + header.newsreader.size() + 6;
    if (!header.program.empty() && !header.newsreader.empty()) ++n;
    // The 15 counts " * Origin: " (11 bytes), " (" and ")\r".
    if (!header.organization.empty()) n += header.organization.size() + originAddress(header).size() + 15;
    return n;
}

void addOrigin(const MsgHeader& header, std::string& text) {
    // originLength must match the appends below byte for byte, so any change to the text here
    // needs the same change there.
    text.reserve(text.size() + originLength(header));
    text += "\r--- ";
    text += header.program;
    if (!header.program.empty() && !header.newsreader.empty()) text += '/';
    text += header.newsreader;
    text += '\r';
    if (!header.organization.empty()) {
        text += " * Origin: ";
        text += header.organization;
        text += " (";
        text += originAddress(header);
        text += ")\r";
    }
}
