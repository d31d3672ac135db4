// Line-by-line parsing of an RFC 822 header, and the text helpers shared by
// the importers, the export builders and the windows.

#include "core/msgheader.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/config.h"
#include "core/mime.h"
#include "core/squishmsg.h"

namespace {

constexpr auto npos = std::string_view::npos;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlankOrTab(s[i])) ++i;
    return s.substr(i);
}

std::string_view trimEndBlanks(std::string_view s) {
    while (!s.empty() && isBlankOrTab(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii::isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view firstWord(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !ascii::isSpace(s[i])) ++i;
    return s.substr(0, i);
}

// A parameter of a Content-Type field, wherever it stands among the others
// (parameters are parted by ";" outside double quotes). The name is compared
// without regard to case. A quoted value loses its quotes and the
// backslashes of its quoted pairs; an unquoted one ends at white space or
// ";". An empty value counts as missing.
bool findParameter(std::string_view field, std::string_view name, std::string& out) {
    std::size_t at = field.find(';');
    while (at != npos) {
        const std::size_t begin = at + 1;
        std::size_t end = begin;
        for (bool quoted = false; end < field.size() && (quoted || field[end] != ';'); ++end) {
            if (field[end] == '"') quoted = !quoted;
            else if (quoted && field[end] == '\\' && end + 1 < field.size()) ++end;
        }
        at = end < field.size() ? end : npos;
        const std::string_view param = field.substr(begin, end - begin);
        const std::size_t eq = param.find('=');
        if (eq == npos || ascii::toUpper(trim(param.substr(0, eq))) != name) continue;
        std::string_view v = trim(param.substr(eq + 1));
        std::string value;
        if (!v.empty() && v.front() == '"') {
            for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i];
            }
        } else {
            std::size_t i = 0;
            while (i < v.size() && !ascii::isSpace(v[i]) && v[i] != ';') ++i;
            value.assign(v.substr(0, i));
        }
        if (value.empty()) continue;
        out = std::move(value);
        return true;
    }
    return false;
}

// The unsigned number after the first word, as "%*s %u" reads it; 0 when
// there is none. Too large a number is clamped.
std::uint32_t numberAfterFirstWord(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    while (i < s.size() && !ascii::isSpace(s[i])) ++i;
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    std::uint64_t v = 0;
    for (; i < s.size() && ascii::isDigit(s[i]); ++i) {
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(v);
}

// MIME values: blanks removed, upper-cased up to the first tab.
std::string mimeValue(std::string_view value) {
    std::string v;
    v.reserve(value.size());
    for (char c : value)
        if (c != ' ') v += c;
    for (char& c : v) {
        if (c == '\t') break;
        c = ascii::toUpper(c);
    }
    return v;
}

enum Member : unsigned {
    mSubject, mMessageId, mNewsgroups, mFrom, mXTo, mOrganization, mReplyTo, mXMailer,
    mNewsreader, mReferences, mSender, mTo, mPostedBy, mInReplyTo
};

// Keywords of the address fields, by folding code.
constexpr std::string_view addressKeyword[] = {"", "FROM:", "X-TO:", "REPLY-TO:", "SENDER:", "TO:",
                                               "POSTED-BY:"};

// Folding codes of the two fields that list Message-IDs.
constexpr int foldReferences = 9;
constexpr int foldInReplyTo = 10;
// A text/plain Content-Type whose charset has not come yet.
constexpr int foldTextCharset = 11;

// "References:" or "In-Reply-To:" (any case) followed by the end of the line,
// a blank or a tab: the field starts here even when its value only starts on
// the next line or behind a tab.
bool startsIdField(std::string_view line, std::size_t colon) {
    if (colon == npos) return false;
    if (colon + 1 < line.size() && !isBlankOrTab(line[colon + 1])) return false;
    const std::string_view name = line.substr(0, colon);
    if (name.size() != 10 && name.size() != 11) return false;
    const std::string upper = ascii::toUpper(name);
    return upper == "REFERENCES" || upper == "IN-REPLY-TO";
}

// A folded line of References or In-Reply-To joined to the value. Beyond
// maxFieldLength the oldest ids after the first go (the thread's root and
// the newest ids, the answered one among them, stay); the value is cut back
// to three quarters of the bound so that the cut is rare.
void appendFoldedIds(std::string& value, std::string_view line) {
    if (value.empty()) {
        value.assign(skipBlanks(line));
    } else {
        // A folded line starts with white space; one that does not still
        // must not glue two ids together.
        if (!isBlankOrTab(line.front())) value += ' ';
        value += line;
    }
    if (value.size() <= maxFieldLength) return;
    auto space = [](char c) { return ascii::isSpace(c); };
    std::size_t firstEnd = 0;
    while (firstEnd < value.size() && space(value[firstEnd])) ++firstEnd;
    while (firstEnd < value.size() && !space(value[firstEnd])) ++firstEnd;
    const std::size_t target = maxFieldLength / 4 * 3;
    std::size_t from = firstEnd > target / 2 ? 0 : firstEnd;
    std::size_t to = from + (value.size() - target);
    while (to < value.size() && !space(value[to])) ++to;  // whole ids only
    value.erase(from, to - from);
}

}  // namespace

void MsgHeader::initHeader() { *this = MsgHeader(); }

void MsgHeader::freeHeader() { initHeader(); }

void MsgHeader::copyHeader(MsgHeader& dest, const MsgHeader& src) {
    if (&dest != &src) dest = src;
}

bool MsgHeader::operator==(const MsgHeader& other) const {
    if (!other.messageId.empty() && !messageId.empty() && messageId != other.messageId) return false;
    if (!other.messageId.empty() && messageId.empty()) return false;
    if (other.date && !date) return false;
    if (other.date && date &&
        (stampDateWord(*date) != stampDateWord(*other.date) ||
         stampTimeWord(*date) != stampTimeWord(*other.date)))
        return false;
    return true;
}

// The members the start call below empties, in the class's order: a member
// added to the class changes its size and stops the build here.
namespace {
struct KnownMembers {
    std::string s1[12];
    std::optional<std::string> headerText;
    std::string s2[8];
    std::optional<_stamp> date;
    std::uint32_t lines;
    int control, mimeVersion, contentType, encoding;
    std::uint32_t articleNumber;
    int lastAddressHeader;
    std::string continuation;
    std::uint32_t taken;
};
}  // namespace
static_assert(sizeof(MsgHeader) == sizeof(KnownMembers),
              "MsgHeader changed: empty the new member in the start call");

int MsgHeader::testHeader(const char* line, int keep) {
    if (!line) {
        // Every message of a packet starts here. Emptied in place as
        // initHeader would, the strings keep their buffers for the next one.
        for (std::string* s : {&subject, &fromName, &fromAddress, &messageId, &xToName, &xToAddress, &replyTo,
                               &organization, &references, &xMailer, &postedByName, &postedByAddress,
                               &inReplyTo, &sender, &to, &newsgroups, &newsreader, &program, &boundary,
                               &fileName, &continuation})
            s->clear();
        if (keep) {
            if (headerText) headerText->clear();
            else headerText.emplace();
        } else {
            headerText.reset();
        }
        date.reset();
        lines = 0;
        control = 0;
        mimeVersion = 0;
        contentType = 0;
        encoding = 0;
        articleNumber = 0;
        lastAddressHeader = 0;
        taken_ = 0;
        return 1;
    }
    return testHeader(std::string_view(line));
}

int MsgHeader::testHeader(std::string_view line) {
    if (line.empty()) {
        endOfHeader();
        return 1;
    }
    const std::size_t colon = line.find(':');
    const std::size_t blank = line.find(' ');
    collect(line);
    if ((colon != npos && blank != npos && colon < blank) || startsIdField(line, colon)) newField(line);
    else continuedField(line);
    return 0;
}

void MsgHeader::endOfHeader() {
    if (fromAddress.empty()) fromAddress = "noAddress";
    if (messageId.empty()) messageId = "<noID." + fromAddress + ">";
    programFromMailer(*this);
    lastAddressHeader = 0;
    continuation.clear();
    // Encoded words are decoded whether or not the mail declares MIME: many
    // senders leave MIME-Version out of mails without a body in MIME.
    for (std::string* s : {&subject, &fromName, &xToName, &postedByName})
        if (!s->empty()) changeEncodedMimeWords(*s);
}

void MsgHeader::collect(std::string_view line) {
    if (!headerText) return;
    // Usually there is nothing to drop, and the line is taken as it is.
    std::string dropped;
    std::string_view clean = line;
    if (std::any_of(line.begin(), line.end(), [](char c) { return c == '\x01' || c == '\0'; })) {
        dropped.reserve(line.size());
        for (char c : line)
            if (c != '\x01' && c != '\0') dropped += c;
        clean = dropped;
    }
    std::string& text = *headerText;
    if (text.size() + clean.size() + 6 >= headerTextRoom) return;
    const std::size_t colon = clean.find(':');
    const std::size_t blank = clean.find(' ');
    if (text.empty() || (colon != npos && (blank == npos || colon < blank))) text += "\x01" "RFC-";
    text += clean;
}

void MsgHeader::newField(std::string_view raw) {
    continuation.clear();
    lastAddressHeader = 0;

    // Only the field name is upper-cased; the value stays as it came. The
    // field so far is the line itself unless the line is longer than a field
    // may grow; only then is the whole line copied once more.
    auto upperName = [](std::string& s) {
        for (char& c : s) {
            if (c == ':' || isBlankOrTab(c)) break;
            c = ascii::toUpper(c);
        }
    };
    continuation.assign(raw.substr(0, maxFieldLength));
    upperName(continuation);
    std::string longLine;
    if (raw.size() > maxFieldLength) {
        longLine.assign(raw);
        upperName(longLine);
    }
    const std::string& line = raw.size() > maxFieldLength ? longLine : continuation;

    auto starts = [&](std::string_view keyword) { return line.starts_with(keyword); };
    // The id fields take a tab or nothing after the colon as well.
    auto idField = [&](std::string_view keyword) {
        return starts(keyword) && (line.size() == keyword.size() || isBlankOrTab(line[keyword.size()]));
    };
    auto valueAfter = [&](std::string_view keyword) {
        return skipBlanks(std::string_view(line).substr(keyword.size()));
    };
    auto take = [&](Member m) {
        const std::uint32_t bit = 1u << m;
        if (taken_ & bit) return false;
        taken_ |= bit;
        return true;
    };
    auto address = [&](Member m, int code) {
        if (!take(m)) return false;
        lastAddressHeader = code;
        setAddressField(code, valueAfter(addressKeyword[code]));
        return true;
    };

    // The first row whose keyword starts the line and whose member is still
    // empty applies; `take` and `address` mark the member as taken.
    if (starts("LINES:") && lines == 0) {
        lines = numberAfterFirstWord(line);
    } else if (starts("SUBJECT:") && take(mSubject)) {
        const std::string_view v = valueAfter("SUBJECT:");
        const std::string_view t = trim(v);
        if (cfg.importRe && t.size() >= 3 && ascii::toUpper(t.substr(0, 3)) == "RE:")
            subject.assign(trim(t.substr(3)));
        else
            subject.assign(v);
    } else if (starts("MIME-VERSION:") && mimeVersion == 0) {
        mimeVersion = 1;
    } else if (starts("CONTENT-TYPE:") && contentType == 0) {
        std::string v = mimeValue(valueAfter("CONTENT-TYPE:"));
        contentTypeField(v);
    } else if (starts("CONTENT-TRANSFER-ENCODING:") && encoding == 0) {
        const std::string v = mimeValue(valueAfter("CONTENT-TRANSFER-ENCODING:"));
        encoding = 1;
        if (v.starts_with("QUOTED-PRINTABLE")) encoding = 2;
        else if (v.starts_with("BASE64")) encoding = 3;
    } else if (starts("MESSAGE-ID:") && take(mMessageId)) {
        messageId.assign(valueAfter("MESSAGE-ID:"));
    } else if (starts("DATE:") && !date) {
        if (const auto stamp = getDatum(line.c_str() + 5)) date = *stamp;
    } else if (starts("NEWSGROUPS:") && take(mNewsgroups)) {
        newsgroups.assign(valueAfter("NEWSGROUPS:"));
    } else if (starts("FROM:") && address(mFrom, 1)) {
    } else if (starts("X-TO:") && address(mXTo, 2)) {
    } else if (starts("ORGANIZATION:") && take(mOrganization)) {
        organization.assign(valueAfter("ORGANIZATION:"));
    } else if (starts("REPLY-TO:") && address(mReplyTo, 3)) {
    } else if (starts("CONTROL:") && control == 0) {
        control = 1;
    } else if (starts("X-MAILER: ") && take(mXMailer)) {
        xMailer.assign(valueAfter("X-MAILER: "));
    } else if (starts("X-READER: ") && take(mNewsreader)) {
        newsreader.assign(valueAfter("X-READER: "));
    } else if (starts("X-NEWSREADER: ") && take(mNewsreader)) {
        newsreader.assign(valueAfter("X-NEWSREADER: "));
    } else if (idField("REFERENCES:") && take(mReferences)) {
        references.assign(valueAfter("REFERENCES:"));
        lastAddressHeader = foldReferences;
    } else if (starts("SENDER: ") && address(mSender, 4)) {
    } else if (starts("TO: ") && address(mTo, 5)) {
    } else if (starts("POSTED-BY: ") && address(mPostedBy, 6)) {
    } else if (idField("IN-REPLY-TO:") && take(mInReplyTo)) {
        inReplyTo.assign(valueAfter("IN-REPLY-TO:"));
        lastAddressHeader = foldInReplyTo;
    }
}

void MsgHeader::contentTypeField(std::string& v) {
    contentType = 1;
    if (v.starts_with("TEXT/PLAIN;")) {
        textCharset();
    } else if (v.starts_with("MULTIPART/MIXED;")) {
        if (findParameter(continuation, "BOUNDARY", boundary)) contentType = 3;
        else lastAddressHeader = 7;
    } else if (v.starts_with("APPLICATION/") || v.starts_with("IMAGE/")) {
        if (findParameter(continuation, "NAME", fileName)) contentType = 4;
        else lastAddressHeader = 8;
    }
}

void MsgHeader::textCharset() {
    std::string charset;
    if (findParameter(continuation, "CHARSET", charset)) {
        if (ascii::toUpper(charset) == "ISO-8859-1") contentType = 2;
        lastAddressHeader = 0;
    } else {
        lastAddressHeader = foldTextCharset;
    }
}

void MsgHeader::setAddressField(int code, std::string_view text) {
    switch (code) {
    case 1:
        fromAddress.clear();
        fromName.clear();
        parseAddressHeader(text, fromAddress, &fromName);
        break;
    case 2:
        xToAddress.clear();
        xToName.clear();
        parseAddressHeader(text, xToAddress, &xToName);
        break;
    case 3:
        replyTo.clear();
        parseAddressHeader(text, replyTo, nullptr);
        break;
    case 4:
        sender.clear();
        parseAddressHeader(text, sender, nullptr);
        break;
    case 5:
        to.clear();
        parseAddressHeader(text, to, nullptr);
        break;
    case 6:
        postedByAddress.clear();
        postedByName.clear();
        parseAddressHeader(text, postedByAddress, &postedByName);
        break;
    default:
        break;
    }
}

void MsgHeader::continuedField(std::string_view line) {
    if (lastAddressHeader == 0) {
        continuation.clear();
        return;
    }
    if (lastAddressHeader == foldReferences || lastAddressHeader == foldInReplyTo) {
        // Joined to the value directly: nothing is parsed again, so the
        // field may grow line by line without re-reading it.
        appendFoldedIds(lastAddressHeader == foldReferences ? references : inReplyTo, line);
        if (continuation.size() + line.size() <= maxFieldLength) continuation += line;
        return;
    }
    // A field folded beyond all reason stops growing, so that every line
    // costs a bounded amount of work.
    if (continuation.size() + line.size() > maxFieldLength) return;
    continuation += line;
    if (lastAddressHeader >= 1 && lastAddressHeader <= 6) {
        const std::string_view keyword = addressKeyword[lastAddressHeader];
        std::string_view text = continuation;
        text = text.starts_with(keyword) ? text.substr(keyword.size()) : std::string_view();
        setAddressField(lastAddressHeader, skipBlanks(text));
    } else if (lastAddressHeader == foldTextCharset) {
        textCharset();
    } else if (lastAddressHeader == 7) {
        contentType = 1;
        if (findParameter(continuation, "BOUNDARY", boundary)) {
            contentType = 3;
            lastAddressHeader = 0;
        }
    } else if (lastAddressHeader == 8) {
        contentType = 1;
        if (findParameter(continuation, "NAME", fileName)) {
            contentType = 4;
            lastAddressHeader = 0;
        }
    }
}

void parseAddressHeader(std::string_view text, std::string& address, std::string* name) {
    std::string_view a = text;
    std::string_view n = text;
    if (const std::size_t lt = text.find('<'); lt != npos) {
        if (const std::size_t gt = text.find('>', lt + 1); gt != npos) {
            n = trimEndBlanks(text.substr(0, lt));
            a = text.substr(lt + 1, gt - lt - 1);
            if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
        }
    } else {
        for (const char* pair : {"()", "[]"}) {
            const std::size_t open = text.find(pair[0]);
            if (open == npos) continue;
            const std::size_t close = text.find(pair[1], open + 1);
            if (close != npos) {
                n = text.substr(open + 1, close - open - 1);
                a = text.substr(0, open);
            }
            break;
        }
    }
    address.assign(trimEndBlanks(a));
    n = trimEndBlanks(n);
    if (name && !n.empty()) name->assign(n);
}

void programFromMailer(MsgHeader& header) {
    std::string& mailer = header.xMailer;
    if (mailer.empty()) return;
    if (!mailer.starts_with("Quorvane")) {
        header.program = mailer;
        mailer.clear();
        return;
    }
    // Our own X-Mailer: "Quorvane V<version> at <address>", every ":" of the
    // FidoNet address written as "." by the export.
    std::string_view all = trim(mailer);
    const std::string_view w1 = firstWord(all);
    std::string_view rest = all.substr(w1.size());
    std::size_t i = 0;
    while (i < rest.size() && ascii::isSpace(rest[i])) ++i;
    const std::string_view w2 = firstWord(rest.substr(i));
    header.program.assign(all.substr(0, w1.size() + (w2.empty() ? 0 : i + w2.size())));

    auto dotAt = [&](std::size_t k) { return k < mailer.size() && mailer[k] == '.'; };
    // Where the zone's "." stands (one- or two-digit zone, with or without
    // a version suffix), and how much comes before the address.
    static constexpr std::size_t position[][2] = {{19, 18}, {20, 18}, {21, 20}, {22, 20}};
    for (const auto& [pos, cut] : position) {
        if (dotAt(pos)) {
            mailer[pos] = ':';
            mailer.erase(0, cut);
            return;
        }
    }
}

const char* getLast0doder0a(const char* text) {
    if (!text) return nullptr;
    const std::size_t at = getLast0doder0a(std::string_view(text));
    return at == npos ? nullptr : text + at;
}

char* getLast0doder0a(char* text) {
    return const_cast<char*>(getLast0doder0a(static_cast<const char*>(text)));
}

std::size_t getLast0doder0a(std::string_view text) {
    const std::size_t cr = text.rfind('\r');
    const std::size_t lf = text.rfind('\n');
    if (cr == npos) return lf;
    if (lf == npos) return cr;
    return cr < lf ? cr : lf;
}

namespace {

void splitLines(char* s, std::size_t n, int width) {
    if (width <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    std::size_t start = 0;
    while (start < n) {
        const void* found = std::memchr(s + start, '\n', n - start);
        if (!found) break;
        const std::size_t end = static_cast<const char*>(found) - s;
        std::size_t p = start;
        while (end - p > w + 2) {
            std::size_t q = p + w + 1;
            while (q < end && s[q] != ' ') ++q;
            if (q < end) {
                std::size_t b = q;
                while (b > p && s[b - 1] != ' ') --b;
                if (b > p) {
                    s[b - 1] = '\n';
                    p = b;
                } else {
                    p = q;  // one word longer than the width stays whole
                }
            } else {
                std::size_t b = end;
                while (b > p && s[b - 1] != ' ') --b;
                if (b > p) s[b - 1] = '\n';
                break;
            }
        }
        start = end + 1;
    }
}

}  // namespace

void splitZeilen(std::string& text) { splitZeilen(text, cfg.maxCharsPerLine); }

void splitZeilen(std::string& text, int width) { splitLines(text.data(), text.size(), width); }

void splitZeilen(char* text, int width) {
    if (text) splitLines(text, std::strlen(text), width);
}

void changeDP(std::string& text) {
    for (char& c : text)
        if (c == ':') c = '.';
}

void changeDP(char* text) {
    for (; text && *text; ++text)
        if (*text == ':') *text = '.';
}

void onlyFirstWord(std::string& text) {
    const std::size_t at = text.find_first_of(" \t");
    if (at != std::string::npos) text.resize(at);
}

void onlyFirstWord(char* text) {
    if (text) text[std::strcspn(text, " \t")] = '\0';
}

int anzahlZeilen(std::string_view text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}

int anzahlZeilen(const char* text) { return text ? anzahlZeilen(std::string_view(text)) : 0; }
