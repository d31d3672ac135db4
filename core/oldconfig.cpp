// The old text configuration: a hand-written file of keyword lines, read at
// start instead of the settings profile (option -C).
//
// Nothing is logged here: the log is not open yet. Every failure is a result
// code, and every code but 0 also adds the text-configuration error bit; the
// caller may ask where and why, for its message. A
// value for a command line with a NUL in it is not taken (the profile's key
// table says which settings reach one); its keyword is logged once the log is
// open (settingcheck.h). Lines end at CR and LF, so
// those cannot occur. A negative WATCHDOG is not taken either, and its line
// is logged the same way.

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/config.h"
#include "core/settingcheck.h"
#include "core/texts.h"
#include "core/transports.h"
#include "platform/i18n/utf8.h"

namespace {

// A line is read in pieces of at most this many characters; the rest of a
// longer line counts as a line of its own.
constexpr std::size_t maxPiece = 4095;
// The longest word field. A longer one rejects the line (result 4) rather
// than leave a cut path or address in the settings.
constexpr std::size_t maxWord = 1023;

constexpr int tableGrowAreas = 50;
constexpr int tableGrowLists = 5;

enum Result {
    ok = 0,
    cannotOpen = 1,
    identityMissing = 2,
    unknownKeyword = 3,
    missingFields = 4,
    unknownKillArea = 5,
};

// How a keyword's fields are read.
enum class Shape {
    none,       // no fields
    word,       // one word
    wordRest,   // one word, then the rest of the line
    words2,     // two words
    words2Rest, // two words, then the rest
    words3,     // three words
    rest,       // the rest of the line
    number,     // a decimal int
    seconds,    // a decimal number of seconds, kept in milliseconds
};

enum class Key {
    text,  // the field stored into the profile's setting `text`
    area, filterArea, mailingListS, mailingListT, pgpEncode, pgpDecode, pgpEncodeSign,
    pgpSign, pgpNoSign, kill, pop3Server, uucpNews, uucpMail, email, umbruch, watchdog,
    timeout, emailExTimeout, newGroups, readIni, mailHeader, newsHeader, pgpSignMail,
    mime8Bit, mimeQuoted,
};

struct Keyword {
    std::string_view word;
    Key key;
    Shape shape;
    int min;  // word fields that must be present
    // Key::text: the setting, whose key and rule the profile's table gives
    // (storeSetting); the field is the rest of the line or the first word.
    std::string config::*text = nullptr;
};

// In the order in which they are tested.
constexpr Keyword keywords[] = {
    {"AREA", Key::area, Shape::words2, 2},
    {"FILTERAREA", Key::filterArea, Shape::words2Rest, 2},
    {"MAILINGLISTS", Key::mailingListS, Shape::words3, 3},
    {"MAILINGLISTT", Key::mailingListT, Shape::words3, 3},
    {"PGPENCODE", Key::pgpEncode, Shape::wordRest, 1},
    {"PGPDECODE", Key::pgpDecode, Shape::word, 1},
    {"PGPENCODESIGN", Key::pgpEncodeSign, Shape::wordRest, 1},
    {"PGPSIGN", Key::pgpSign, Shape::word, 1},
    {"PGPNOSIGN", Key::pgpNoSign, Shape::word, 1},
    {"KILL", Key::kill, Shape::words2Rest, 2},
    {"POP3SERVER", Key::pop3Server, Shape::words3, 3},
    {"SMTPSERVER", Key::text, Shape::word, 1, &config::SMTPserver},
    {"HOSTNAME", Key::text, Shape::word, 1, &config::domain},
    {"NNTPSERVER", Key::text, Shape::word, 1, &config::NNTPserver},
    {"LOG", Key::text, Shape::word, 1, &config::log},
    {"UUCPNEWS", Key::uucpNews, Shape::word, 1},
    {"UUCPMAIL", Key::uucpMail, Shape::word, 1},
    {"ORGANISATION", Key::text, Shape::rest, 0, &config::organisation},
    {"ECHOTOSS", Key::text, Shape::word, 1, &config::echotoss},
    {"EMAIL", Key::email, Shape::words2, 2},
    {"NAME", Key::text, Shape::rest, 0, &config::name},
    {"PGPPASS", Key::text, Shape::rest, 0, &config::pgpPass},
    {"PGPUSER", Key::text, Shape::rest, 0, &config::pgpUser},
    {"DEFCHARSET", Key::text, Shape::rest, 0, &config::defCharSet},
    {"IADRESSE", Key::text, Shape::word, 1, &config::iAddress},
    {"REPLYTO", Key::text, Shape::word, 1, &config::replyTo},
    {"FADRESSE", Key::text, Shape::word, 1, &config::fAddress},
    {"UMBRUCH", Key::umbruch, Shape::number, 1},
    {"WATCHDOG", Key::watchdog, Shape::number, 1},
    {"TIMEOUT", Key::timeout, Shape::seconds, 1},
    {"EMAILEXTIMEOUT", Key::emailExTimeout, Shape::seconds, 1},
    {"NEWGROUPS", Key::newGroups, Shape::none, 0},
    {"READINI", Key::readIni, Shape::none, 0},
    {"MAILHEADER", Key::mailHeader, Shape::none, 0},
    {"NEWSHEADER", Key::newsHeader, Shape::none, 0},
    {"PGPSIGNMAIL", Key::pgpSignMail, Shape::none, 0},
    {"MIMEENCODING-8BIT", Key::mime8Bit, Shape::none, 0},
    {"MIMEENCODING-QUOTED", Key::mimeQuoted, Shape::none, 0},
};

const Keyword* findKeyword(std::string_view word) {
    const std::string upper = ascii::toUpper(word);
    for (const Keyword& k : keywords)
        if (k.word == upper) return &k;
    return nullptr;
}

bool isBlank(char c) { return ascii::isSpace(c); }

// Reads the next piece of a line without its line end (CR, LF or CR LF);
// *ended tells whether a line end closed it. False at the end of the file.
bool readPiece(std::FILE* f, std::string& line, bool* ended) {
    line.clear();
    *ended = false;
    bool any = false;
    int c;
    while (line.size() < maxPiece && (c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            *ended = true;
            return true;
        }
        if (c == '\r') {
            const int d = std::getc(f);
            if (d != '\n' && d != EOF) std::ungetc(d, f);
            *ended = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// A piece of the file as a message shows it: one line of UTF-8 without
// control characters, cut after `max` bytes.
std::string shown(std::string_view text, std::size_t max) {
    std::string s = qv::i18n::toValidUtf8(text);
    for (char& c : s)
        if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7F) c = ' ';
    if (s.size() > max) {
        s.resize(qv::i18n::utf8CutPoint(s, max));
        s += "...";
    }
    return s;
}

constexpr std::size_t shownLine = 80;
constexpr std::size_t shownWord = 40;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A cursor over the fields of one line.
class Fields {
public:
    Fields(std::string_view line, std::size_t pos) : line_(line), pos_(pos) {}

    // The next word, or false when the line holds no more. A word longer than
    // maxWord sets tooLong.
    bool word(std::string& out) {
        skipBlanks();
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !isBlank(line_[pos_])) ++pos_;
        if (pos_ == start) return false;
        lastStart_ = start;
        if (pos_ - start > maxWord) {
            tooLong_ = true;
            return false;
        }
        out.assign(line_.substr(start, pos_ - start));
        return true;
    }

    // The rest of the line after the blanks that follow the last field.
    std::string rest() {
        skipBlanks();
        std::string_view r = line_.substr(pos_);
        while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.remove_suffix(1);
        return std::string(r);
    }

    // A decimal number with an optional sign; false when the field does not
    // start with one, or when it does not fit (then tooLarge).
    bool number(long long& out) {
        skipBlanks();
        const char* b = line_.data() + pos_;
        const char* e = line_.data() + line_.size();
        bool negative = false;
        if (b < e && (*b == '+' || *b == '-')) {
            negative = *b == '-';
            ++b;
        }
        if (b == e || !ascii::isDigit(*b)) return false;
        long long v = 0;
        auto [p, ec] = std::from_chars(b, e, v);
        if (ec == std::errc::result_out_of_range) tooLarge_ = true;
        if (p == b || ec != std::errc()) return false;
        out = negative ? -v : v;
        pos_ = static_cast<std::size_t>(p - line_.data());
        return true;
    }

    std::size_t lastStart() const { return lastStart_; }
    std::size_t pos() const { return pos_; }
    bool tooLong() const { return tooLong_; }
    bool tooLarge() const { return tooLarge_; }

private:
    void skipBlanks() {
        while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
    }

    std::string_view line_;
    std::size_t pos_;
    std::size_t lastStart_ = 0;
    bool tooLong_ = false;
    bool tooLarge_ = false;
};

// The fields of one keyword line, as its shape reads them.
struct Parsed {
    std::string words[3];
    int count = 0;          // word (or number) fields read
    std::string rest;
    long long number = 0;
    bool numberTooLarge = false;  // a number was there, but does not fit
    std::size_t firstWordStart = 0;
};

int wordsOf(Shape s) {
    switch (s) {
    case Shape::word:
    case Shape::wordRest: return 1;
    case Shape::words2:
    case Shape::words2Rest: return 2;
    case Shape::words3: return 3;
    default: return 0;
    }
}

bool hasRest(Shape s) {
    return s == Shape::wordRest || s == Shape::words2Rest || s == Shape::rest;
}

bool isNumber(Shape s) { return s == Shape::number || s == Shape::seconds; }

// What a number field may hold: an int, or seconds whose milliseconds fit one.
constexpr long lowest(Shape s) { return s == Shape::seconds ? INT_MIN / 1000 : INT_MIN; }
constexpr long highest(Shape s) { return s == Shape::seconds ? INT_MAX / 1000 : INT_MAX; }

// Reads the fields. False when a word is longer than its buffer would be.
bool readFields(Fields& f, Shape shape, Parsed& p) {
    if (isNumber(shape)) {
        long long v = 0;
        const bool read = f.number(v);
        // A number that does not fit its setting counts as missing.
        if (read && v <= highest(shape) && v >= lowest(shape)) {
            p.number = v;
            p.count = 1;
        } else {
            p.numberTooLarge = read || f.tooLarge();
        }
        return true;
    }
    const int n = wordsOf(shape);
    for (int i = 0; i < n; ++i) {
        if (!f.word(p.words[i])) return !f.tooLong();
        if (i == 0) p.firstWordStart = f.lastStart();
        ++p.count;
    }
    if (hasRest(shape)) p.rest = f.rest();
    return true;
}

template <class Record>
void appendRecord(Record**& table, int& count, int& room, int grow, Record* rec) {
    if (count >= room) {
        auto** bigger = new Record*[static_cast<std::size_t>(room + grow)];
        for (int i = 0; i < count; ++i) bigger[i] = table[i];
        delete[] table;
        table = bigger;
        room += grow;
    }
    table[count++] = rec;
}

// Drops one trailing folder separator: '/' here, '\' in files written for
// the old system.
std::string withoutTrailingSeparator(std::string dir) {
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
}

struct PendingKill {
    std::string area;
    std::string address;
    std::string subject;
    int line;             // where it was, for the message
    std::string text;
};

class Reader {
public:
    Reader(config& c, OldConfigRejection* why) : c_(c), why_(why) {}

    int run(const std::string& file) {
        setUpTables();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "r"),
                                                           std::fclose);
        if (!f) return reject(cannotOpen, std::strerror(errno));
        std::string piece;
        bool ended = false;
        // The rest of a line over maxPiece keeps the line's number.
        for (line_ = 1; readPiece(f.get(), piece, &ended); line_ += ended ? 1 : 0) {
            const std::string_view text = trim(piece);
            std::string reason;
            const int rc = line(text, reason);
            if (rc != ok) return reject(rc, reason, line_, text);
        }
        // A folder or an unreadable file opens but gives no lines.
        if (std::ferror(f.get())) return reject(cannotOpen, std::strerror(errno));
        f.reset();

        std::string missing;
        for (const auto& [keyword, value] :
             {std::pair{"NAME", &c_.name}, {"IADRESSE", &c_.iAddress}, {"FADRESSE", &c_.fAddress}})
            if (value->empty()) missing += (missing.empty() ? "" : ", ") + std::string(keyword);
        if (!missing.empty()) return reject(identityMissing, formatText(txt::oldConfigIdentityMissing, missing));
        return attachKills();
    }

private:
    // Tables start empty with room to grow; tables left from before are
    // released, not lost.
    void setUpTables() {
        freeTable(c_.areaTable, c_.areaCount);
        freeTable(c_.filterAreaTable, c_.filterAreaCount);
        freeTable(c_.senderLists, c_.senderListCount);
        freeTable(c_.toLists, c_.toListCount);
        c_.areaTable = new QVArea*[tableGrowAreas];
        areaRoom_ = tableGrowAreas;
        c_.filterAreaTable = new QVFilterArea*[tableGrowLists];
        filterRoom_ = tableGrowLists;
        c_.senderLists = new QVFilterArea*[tableGrowLists];
        senderRoom_ = tableGrowLists;
        c_.toLists = new QVFilterArea*[tableGrowLists];
        toRoom_ = tableGrowLists;
    }

    // The result; `rc` other than ok: *why says where and why.
    int reject(int rc, const std::string& reason, int line = 0, std::string_view text = {}) {
        if (why_) {
            why_->line = line;
            why_->text = line ? formatText(txt::oldConfigLine, line, shown(text, shownLine), reason) : reason;
        }
        return rc;
    }

    int line(std::string_view text, std::string& reason) {
        if (text.empty() || text.front() == ';') return ok;
        Fields f(text, 0);
        std::string word;
        // A keyword longer than a field is no keyword.
        if (!f.word(word)) word.assign(text.substr(0, f.pos()));
        const Keyword* k = f.tooLong() ? nullptr : findKeyword(word);
        if (!k) {
            const int rc = transport(word);
            if (rc != ok) reason = formatText(txt::oldConfigUnknownKeyword, shown(word, shownWord));
            return rc;
        }
        Parsed p;
        if (!readFields(f, k->shape, p)) {
            reason = formatText(txt::oldConfigWordTooLong, k->word, maxWord);
            return missingFields;
        }
        if (p.count < k->min) {
            reason = !isNumber(k->shape) ? formatText(txt::oldConfigTooFewFields, k->word, k->min)
                     : p.numberTooLarge  ? formatText(txt::oldConfigNumberRange, k->word, lowest(k->shape),
                                                      highest(k->shape))
                                         : formatText(txt::oldConfigNoNumber, k->word);
            return missingFields;
        }
        if (k->key == Key::email) {
            const int rc = email(text, p);
            if (rc != ok) reason = formatText(txt::oldConfigTooFewFields, k->word, k->min);
            return rc;
        }
        apply(*k, p, text);
        return ok;
    }

    // The transport keywords ("IMPORTMAILSOUP") are the transport table's;
    // they take no fields.
    int transport(std::string_view word) {
        const auto choice = transportOfOldKeyword(ascii::toUpper(word));
        if (!choice) return unknownKeyword;
        c_.*transportSetting(choice->direction) = choice->transport;
        return ok;
    }

    // The e-mail area's name may be a quoted text with blanks, followed by
    // the path.
    int email(std::string_view text, Parsed& p) {
        std::string name = p.words[0];
        std::string path = p.words[1];
        if (name.front() == '"') {
            const std::size_t open = p.firstWordStart;
            const std::size_t close = text.find('"', open + 1);
            if (close != std::string_view::npos) {
                name.assign(text.substr(open + 1, close - open - 1));
                Fields after(text, close + 1);
                if (!after.word(path)) return missingFields;
            }
        }
        c_.emailArea.name = name;
        c_.emailArea.path = path;
        return ok;
    }

    QVFilterArea* filterRecord(const Parsed& p, std::string subject) {
        auto* r = new QVFilterArea;
        r->path = p.words[0];
        r->address = ascii::toLower(p.words[1]);
        r->subject = std::move(subject);
        return r;
    }

    void apply(const Keyword& k, Parsed& p, std::string_view text) {
        switch (k.key) {
        case Key::text: storeSetting(c_, k.text, k.shape == Shape::rest ? p.rest : p.words[0], k.word); break;
        case Key::area: {
            auto* a = new QVArea;
            a->name = p.words[0];
            a->path = p.words[1];
            appendRecord(c_.areaTable, c_.areaCount, areaRoom_, tableGrowAreas, a);
            break;
        }
        case Key::filterArea:
            appendRecord(c_.filterAreaTable, c_.filterAreaCount, filterRoom_, tableGrowLists,
                         filterRecord(p, p.rest));
            break;
        case Key::mailingListS:
            appendRecord(c_.senderLists, c_.senderListCount, senderRoom_, tableGrowLists,
                         filterRecord(p, ascii::toLower(p.words[2])));
            break;
        case Key::mailingListT:
            appendRecord(c_.toLists, c_.toListCount, toRoom_, tableGrowLists,
                         filterRecord(p, ascii::toLower(p.words[2])));
            break;
        case Key::pgpEncode: c_.addPGP(c_.encodeList, ascii::toLower(p.words[0]), p.rest); break;
        case Key::pgpDecode: c_.addPGP(c_.decodeList, ascii::toLower(p.words[0]), ""); break;
        case Key::pgpEncodeSign:
            c_.addPGP(c_.encodeSignList, ascii::toLower(p.words[0]), p.rest);
            break;
        case Key::pgpSign: c_.addPGP(c_.signList, ascii::toLower(p.words[0]), ""); break;
        case Key::pgpNoSign: c_.addPGP(c_.noSignList, ascii::toLower(p.words[0]), ""); break;
        case Key::kill:
            kills_.push_back({p.words[0], ascii::toLower(p.words[1]), p.rest, line_, std::string(text)});
            break;
        case Key::pop3Server:
            storeSetting(c_, &config::POP3server, p.words[0], k.word);
            storeSetting(c_, &config::POP3user, p.words[1], k.word);
            storeSetting(c_, &config::POP3pass, p.words[2], k.word);
            break;
        case Key::uucpNews: c_.uucpNews = withoutTrailingSeparator(p.words[0]); break;
        case Key::uucpMail: c_.uucpMail = withoutTrailingSeparator(p.words[0]); break;
        case Key::email: break;   // see email()
        case Key::umbruch: c_.maxCharsPerLine = static_cast<int>(p.number); break;
        case Key::watchdog:
            // Below 0 the watchdog would end every run at once.
            if (p.number < 0)
                noteRefusedNumber(txt::watchdogLineRefused, static_cast<int>(p.number));
            else
                c_.watchdog = static_cast<int>(p.number);
            break;
        case Key::timeout: c_.timeout = static_cast<int>(p.number * 1000); break;
        case Key::emailExTimeout: c_.emailExTimeout = static_cast<int>(p.number * 1000); break;
        case Key::newGroups: c_.newGroups = 1; break;
        case Key::readIni: c_.readIni = 1; break;
        case Key::mailHeader: c_.mailHeader = 1; break;
        case Key::newsHeader: c_.newsHeader = 1; break;
        case Key::pgpSignMail: c_.signMail = 1; break;
        case Key::mime8Bit: c_.encoding = 1; break;
        case Key::mimeQuoted: c_.encoding = 2; break;
        }
    }

    // Kill filters are attached after the whole file, so that a KILL line
    // may come before the AREA line of its area.
    int attachKills() {
        for (const PendingKill& k : kills_) {
            QVArea* target = nullptr;
            for (int i = 0; i < c_.areaCount && !target; ++i)
                if (c_.areaTable[i]->name == k.area) target = c_.areaTable[i];
            if (!target && c_.emailArea.name == k.area) target = &c_.emailArea;
            if (!target)
                return reject(unknownKillArea, formatText(txt::oldConfigKillAreaUnknown, shown(k.area, shownWord)),
                              k.line, k.text);
            auto* e = new KillEntry;
            e->subject = k.subject;
            e->address = k.address;
            KillEntry** tail = &target->kills;
            while (*tail) tail = &(*tail)->next;
            *tail = e;
        }
        return ok;
    }

    config& c_;
    OldConfigRejection* why_;
    int line_ = 0;  // the line being read
    int areaRoom_ = 0;
    int filterRoom_ = 0;
    int senderRoom_ = 0;
    int toRoom_ = 0;
    std::vector<PendingKill> kills_;
};

}  // namespace

int config::leseCFG(const std::string& file, OldConfigRejection* why) {
    const int rc = Reader(*this, why).run(file);
    if (rc != ok) addError(errConfig);
    return rc;
}
