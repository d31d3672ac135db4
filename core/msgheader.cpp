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

// The unsigned number at the start of a value ("Lines: 42"); 0 when there
// is none. Too large a number is clamped.
std::uint32_t leadingNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '+') ++i;
    std::uint64_t v = 0;
    for (; i < s.size() && ascii::isDigit(s[i]); ++i) {
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(v);
}

// MIME values for the type and encoding tests: white space removed (a folded
// value may hold tabs), upper-cased. Parameters are read from the field as
// received.
std::string mimeValue(std::string_view value) {
    std::string v;
    v.reserve(value.size());
    for (char c : value)
        if (!isBlankOrTab(c)) v += ascii::toUpper(c);
    return v;
}

enum Member : unsigned {
    mSubject, mMessageId, mNewsgroups, mFrom, mXTo, mOrganization, mReplyTo, mXMailer,
    mNewsreader, mReferences, mSender, mTo, mPostedBy, mInReplyTo
};

// Folding codes of the two fields that list Message-IDs: read when they
// start, their folded lines joined to the value as they come.
constexpr int foldReferences = 9;
constexpr int foldInReplyTo = 10;

// Folding codes while a field is open: its folded lines are being joined,
// and it is read when the next field starts or the header ends. Full: the
// field reached maxFieldLength and takes no more lines.
constexpr int foldOpen = 12;
constexpr int foldFull = 13;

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
        contentType = typeNone;
        encoding = encodingNone;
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
    const bool field = startsHeaderField(line);
    collect(line, field);
    if (field) newField(line);
    else continuedField(line);
    return 0;
}

void MsgHeader::endOfHeader() {
    closeField();
    if (fromAddress.empty()) fromAddress = "noAddress";
    if (messageId.empty()) messageId = "<noID." + fromAddress + ">";
    programFromMailer(*this);
    // Encoded words are decoded whether or not the mail declares MIME: many
    // senders leave MIME-Version out of mails without a body in MIME.
    for (std::string* s : {&subject, &fromName, &xToName, &postedByName})
        if (!s->empty()) changeEncodedMimeWords(*s);
}

void MsgHeader::collect(std::string_view line, bool field) {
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
    if (text.empty() || field) text += "\x01" "RFC-";
    text += clean;
}

bool MsgHeader::take(unsigned member) {
    const std::uint32_t bit = 1u << member;
    if (taken_ & bit) return false;
    taken_ |= bit;
    return true;
}

void MsgHeader::newField(std::string_view raw) {
    closeField();
    const std::size_t colon = raw.find(':');
    continuation.assign(raw.substr(0, maxFieldLength));
    for (std::size_t i = 0; i < colon && i < continuation.size(); ++i)
        continuation[i] = ascii::toUpper(continuation[i]);
    if (colon < continuation.size()) {
        // The id fields are read at once and grow by their folded lines,
        // so that a long thread keeps its root and its newest ids.
        const std::string_view name(continuation.data(), colon);
        if (name == "REFERENCES" && take(mReferences)) {
            references.assign(skipBlanks(raw.substr(colon + 1)));
            lastAddressHeader = foldReferences;
            return;
        }
        if (name == "IN-REPLY-TO" && take(mInReplyTo)) {
            inReplyTo.assign(skipBlanks(raw.substr(colon + 1)));
            lastAddressHeader = foldInReplyTo;
            return;
        }
    }
    if (raw.size() > maxFieldLength) {
        // A line longer than a field may grow is read now, whole; its folded
        // lines are not joined.
        std::string longLine(raw);
        for (std::size_t i = 0; i < colon; ++i) longLine[i] = ascii::toUpper(longLine[i]);
        readField(longLine);
        continuation.clear();
        return;
    }
    lastAddressHeader = foldOpen;
}

void MsgHeader::continuedField(std::string_view line) {
    switch (lastAddressHeader) {
    case foldReferences:
    case foldInReplyTo:
        appendFoldedIds(lastAddressHeader == foldReferences ? references : inReplyTo, line);
        appendFoldedLine(continuation, line);
        break;
    case foldOpen:
        // A field folded beyond all reason stops growing: what came up to
        // the bound is read.
        if (!appendFoldedLine(continuation, line)) lastAddressHeader = foldFull;
        break;
    default:
        break;  // no field open (a line before the first field): only collected
    }
}

void MsgHeader::closeField() {
    if (lastAddressHeader == foldOpen || lastAddressHeader == foldFull) readField(continuation);
    lastAddressHeader = 0;
    continuation.clear();
}

// `line` is the whole field, folded lines joined, name upper-cased. The
// first field of a name wins; `take` marks its member as taken even when
// the value is empty. Numbers and the date are tested by value, so an
// unreadable one is read again from a later field.
void MsgHeader::readField(const std::string& line) {
    const std::size_t colon = line.find(':');
    const std::string_view name(line.data(), colon);
    const char* const afterColon = line.c_str() + colon + 1;
    const std::string_view value = skipBlanks(std::string_view(line).substr(colon + 1));
    auto address = [&](unsigned m, int code) {
        if (take(m)) setAddressField(code, value);
    };
    // By length first: most fields of a mail are none of these.
    switch (name.size()) {
    case 2:
        if (name == "TO") address(mTo, 5);
        break;
    case 4:
        if (name == "DATE") {
            if (!date)
                if (const auto stamp = getDatum(afterColon)) date = *stamp;
        } else if (name == "FROM") {
            address(mFrom, 1);
        } else if (name == "X-TO") {
            address(mXTo, 2);
        }
        break;
    case 5:
        if (name == "LINES" && lines == 0) lines = leadingNumber(value);
        break;
    case 6:
        if (name == "SENDER") address(mSender, 4);
        break;
    case 7:
        if (name == "SUBJECT" && take(mSubject)) {
            const std::string_view t = trim(value);
            if (cfg.importRe && t.size() >= 3 && ascii::toUpper(t.substr(0, 3)) == "RE:")
                subject.assign(trim(t.substr(3)));
            else
                subject.assign(value);
        } else if (name == "CONTROL") {
            control = 1;
        }
        break;
    case 8:
        if (name == "REPLY-TO") address(mReplyTo, 3);
        else if (name == "X-MAILER" && take(mXMailer)) xMailer.assign(value);
        else if (name == "X-READER" && take(mNewsreader)) newsreader.assign(value);
        break;
    case 9:
        if (name == "POSTED-BY") address(mPostedBy, 6);
        break;
    case 10:
        if (name == "MESSAGE-ID" && take(mMessageId)) messageId.assign(value);
        else if (name == "NEWSGROUPS" && take(mNewsgroups)) newsgroups.assign(value);
        break;
    case 12:
        if (name == "MIME-VERSION") {
            mimeVersion = 1;
        } else if (name == "CONTENT-TYPE" && contentType == typeNone) {
            contentTypeField(mimeValue(value), line);
        } else if (name == "ORGANIZATION" && take(mOrganization)) {
            organization.assign(value);
        } else if (name == "X-NEWSREADER" && take(mNewsreader)) {
            newsreader.assign(value);
        }
        break;
    case 25:
        if (name == "CONTENT-TRANSFER-ENCODING" && encoding == encodingNone) {
            const std::string v = mimeValue(value);
            encoding = encodingOther;
            if (v.starts_with("QUOTED-PRINTABLE")) encoding = encodingQuotedPrintable;
            else if (v.starts_with("BASE64")) encoding = encodingBase64;
        }
        break;
    default:
        break;
    }
}

void MsgHeader::contentTypeField(const std::string& v, std::string_view field) {
    contentType = typeOther;
    if (v.starts_with("TEXT/PLAIN;")) {
        std::string charset;
        if (findParameter(field, "CHARSET", charset) && ascii::toUpper(charset) == "ISO-8859-1") contentType = typeLatin1Text;
    } else if (v.starts_with("MULTIPART/MIXED;")) {
        if (findParameter(field, "BOUNDARY", boundary)) contentType = typeMultipart;
    } else if (v.starts_with("APPLICATION/") || v.starts_with("IMAGE/")) {
        if (findParameter(field, "NAME", fileName)) contentType = typeNamedFile;
    }
}

void MsgHeader::setAddressField(int code, std::string_view text) {
    switch (code) {
    case 1:
        parseAddressHeader(text, fromAddress, &fromName);
        break;
    case 2:
        parseAddressHeader(text, xToAddress, &xToName);
        break;
    case 3:
        parseAddressHeader(text, replyTo, nullptr);
        break;
    case 4:
        parseAddressHeader(text, sender, nullptr);
        break;
    case 5:
        parseAddressHeader(text, to, nullptr);
        break;
    case 6:
        parseAddressHeader(text, postedByAddress, &postedByName);
        break;
    default:
        break;
    }
}

bool startsHeaderField(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == npos) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (ascii::isSpace(line[i])) return false;
    return true;
}

bool appendFoldedLine(std::string& field, std::string_view line, std::size_t bound) {
    // A line that continues a field without leading white space (a broken
    // folder) still must not glue two words together.
    const bool blank = !line.empty() && !isBlankOrTab(line.front());
    if (field.size() + line.size() + (blank ? 1 : 0) > bound) return false;
    if (blank) field += ' ';
    field += line;
    return true;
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
