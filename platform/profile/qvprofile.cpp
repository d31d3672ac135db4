/*
 * Keeps a settings profile in memory as ordered sections of ordered entries, and converts it to
 * and from a line-based text form using POSIX file calls. parse reads the text one line at a time
 * with a Cursor, tracks the current section by index and calls set for each valid entry. serialize
 * writes the inverse form through appendName and appendQuoted, so parsing its output gives an
 * equal profile. Each Section keeps its entries in insertion order plus a key-to-position map, and
 * set, find and remove keep the two in step. load checks and reads a file before calling parse;
 * save writes the output of serialize through replaceFile.
 */
#include "platform/profile/qvprofile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posixfile/posixfile.h"

namespace qv {

namespace {

// Parsed integers cover both int32 and uint32, from -2147483648 to 4294967295, so one stored
// number can later be read as either type when it fits.
constexpr std::int64_t minInteger = INT32_MIN;
constexpr std::int64_t maxInteger = UINT32_MAX;

bool isWsp(char c) { return c == ' ' || c == '\t'; }

// These are the bytes allowed in an unquoted name: printable ASCII except space and the characters
// that have meaning in a line (quote, #, =, brackets, backslash). Any other name has to be quoted.
bool isBareChar(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '#' && c != '=' && c != '[' && c != '\\' &&
           c != ']';
}

// Returns 0..15 for a hex digit in either case and -1 otherwise; for \x4F the two digits give
// 4*16+15 = 79.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A cursor over one line; each parse step returns false on malformed input.
struct Cursor {
    std::string_view s;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return s[pos]; }
    void skipWsp() {
        while (!atEnd() && isWsp(peek())) ++pos;
    }

    // Decodes a double-quoted string at pos into out and leaves pos just past the closing quote.
    // Raw bytes 0x80 and above are kept as they are. Control bytes and DEL have to be escaped. The
    // only allowed escapes are backslash, quote, t, n, r, and x followed by exactly two hex
    // digits.
    bool quoted(std::string& out) {
        if (atEnd() || peek() != '"') return false;
        ++pos;
        while (!atEnd()) {
            unsigned char c = static_cast<unsigned char>(s[pos++]);
            if (c == '"') return true;
            if (c < 0x20 || c == 0x7f) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (atEnd()) return false;
            char e = s[pos++];
            switch (e) {
            case '\\': out.push_back('\\'); break;
            case '"': out.push_back('"'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 'x': {
                if (s.size() - pos < 2) return false;
                int hi = hexValue(s[pos]), lo = hexValue(s[pos + 1]);
                if (hi < 0 || lo < 0) return false;
                out.push_back(static_cast<char>(hi * 16 + lo));
                pos += 2;
                break;
            }
            default: return false;
            }
        }
        return false;  // no closing quote
    }

    // A quoted name may hold any bytes, including none. A bare name is a non-empty run of bare
    // characters that ends at the first other byte, such as the space before =.
    bool name(std::string& out) {
        if (!atEnd() && peek() == '"') return quoted(out);
        std::size_t start = pos;
        while (!atEnd() && isBareChar(static_cast<unsigned char>(peek()))) ++pos;
        out.assign(s.substr(start, pos - start));
        return pos > start;
    }

    // Accepts an optional minus sign and decimal digits, with leading zeros allowed, so 007 gives
    // 7. On failure out is left unchanged.
    bool integer(std::int64_t& out) {
        bool negative = false;
        if (!atEnd() && peek() == '-') {
            negative = true;
            ++pos;
        }
        std::int64_t v = 0;
        std::size_t start = pos;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            v = v * 10 + (peek() - '0');
            // Before the multiply v is at most 4294967296, so v*10+9 still fits in int64. The
            // final range check decides the value: 4294967296 passes this loop but fails that
            // check, and so does -2147483649.
            if (v > maxInteger + 1) return false;  // stops long before overflow
            ++pos;
        }
        if (pos == start) return false;
        v = negative ? -v : v;
        if (v < minInteger || v > maxInteger) return false;
        out = v;
        return true;
    }
};

// Produces a quoted form that Cursor::quoted decodes back exactly. Printable ASCII other than
// quote and backslash is copied. Tab, LF and CR get letter escapes, and every other byte becomes
// \x with two lowercase hex digits, so 0xe9 is written as \xe9 and the output stays printable.
void appendQuoted(std::string& out, std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(ch);
            } else {
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    }
    out.push_back('"');
}

// A name is written bare only when it is non-empty and all its bytes are bare characters. An empty
// name is written as "" because Cursor::name rejects an empty bare run.
void appendName(std::string& out, std::string_view name) {
    bool bare = !name.empty();
    for (char c : name) bare = bare && isBareChar(static_cast<unsigned char>(c));
    if (bare)
        out += name;
    else
        appendQuoted(out, name);
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw ProfileError(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

// Searches linearly by name. With create set, a missing section is appended at the end, which
// keeps sections in first-use order.
Profile::Section* Profile::section(std::string_view app, bool create) {
    for (auto& s : sections_)
        if (s.name == app) return &s;
    if (!create) return nullptr;
    sections_.push_back(Section{std::string(app), {}, {}});
    return &sections_.back();
}

const Profile::Section* Profile::section(std::string_view app) const {
    for (auto& s : sections_)
        if (s.name == app) return &s;
    return nullptr;
}

// An existing key gets its new value in place, keeping its position even when the type changes. A
// new key is appended to entries and its position is recorded in index.
void Profile::set(std::string_view app, std::string_view key, Value v) {
    Section* s = section(app, true);
    auto it = s->index.find(key);
    if (it != s->index.end()) {
        s->entries[it->second].value = std::move(v);
        return;
    }
    s->index.emplace(std::string(key), s->entries.size());
    s->entries.push_back(Entry{std::string(key), std::move(v)});
}

void Profile::setInteger(std::string_view app, std::string_view key, std::int32_t v) {
    set(app, key, Value{true, v, {}});
}

void Profile::setUnsigned(std::string_view app, std::string_view key, std::uint32_t v) {
    set(app, key, Value{true, v, {}});
}

void Profile::setBytes(std::string_view app, std::string_view key, std::string_view v) {
    set(app, key, Value{false, 0, std::string(v)});
}

const Profile::Value* Profile::find(std::string_view app, std::string_view key) const {
    const Section* s = section(app);
    if (!s) return nullptr;
    auto it = s->index.find(key);
    return it == s->index.end() ? nullptr : &s->entries[it->second].value;
}

std::optional<std::int32_t> Profile::integer(std::string_view app, std::string_view key) const {
    const Value* v = find(app, key);
    // Stored values above INT32_MAX, such as 4294967295, count as missing here. Likewise, negative
    // values count as missing in unsignedInteger.
    if (!v || !v->isInteger || v->number < INT32_MIN || v->number > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v->number);
}

std::optional<std::uint32_t> Profile::unsignedInteger(std::string_view app,
                                                      std::string_view key) const {
    const Value* v = find(app, key);
    if (!v || !v->isInteger || v->number < 0 || v->number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v->number);
}

std::optional<std::string> Profile::bytes(std::string_view app, std::string_view key) const {
    const Value* v = find(app, key);
    if (!v || v->isInteger) return std::nullopt;
    return v->bytes;
}

bool Profile::hasApplication(std::string_view app) const { return section(app) != nullptr; }

std::vector<std::string> Profile::applications() const {
    std::vector<std::string> out;
    for (auto& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> Profile::keys(std::string_view app) const {
    std::vector<std::string> out;
    if (const Section* s = section(app))
        for (auto& e : s->entries) out.push_back(e.key);
    return out;
}

std::vector<std::string> Profile::keysWithPrefix(std::string_view app,
                                                 std::string_view prefix) const {
    std::vector<std::string> out;
    const Section* s = section(app);
    if (!s) return out;
    // The map keeps keys sorted, so all keys with the prefix form one run that starts at
    // lower_bound. With prefix area1kill, the key area10name sorts before that run and is not
    // returned.
    for (auto it = s->index.lower_bound(prefix);
         it != s->index.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        out.push_back(it->first);
    return out;
}

bool Profile::remove(std::string_view app, std::string_view key) {
    Section* s = section(app, false);
    if (!s) return false;
    auto it = s->index.find(key);
    if (it == s->index.end()) return false;
    // Erasing shifts the position of every later entry, so index is rebuilt instead of patched.
    s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
    s->index.clear();
    for (std::size_t i = 0; i < s->entries.size(); ++i) s->index.emplace(s->entries[i].key, i);
    return true;
}

// Lines are split on LF and a trailing CR is dropped. Blank lines and # comments are skipped
// without being reported. Every other line must be a section header, or a key line under a valid
// header, or it counts as bad. A repeated key keeps its first position and its last value.
Profile Profile::parse(std::string_view text, std::vector<std::size_t>* badLines) {
    Profile p;
    std::size_t current = SIZE_MAX;  // index into sections_; none until a valid section line
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        Cursor c{line};
        c.skipWsp();
        if (c.atEnd() || c.peek() == '#') continue;

        bool ok = false;
        if (c.peek() == '[') {
            ++c.pos;
            c.skipWsp();
            std::string name;
            ok = c.name(name);
            c.skipWsp();
            ok = ok && !c.atEnd() && c.peek() == ']';
            if (ok) {
                ++c.pos;
                c.skipWsp();
                ok = c.atEnd();
            }
            // Lines under a broken section header must not land in the
            // section before it.
            current = SIZE_MAX;
            // section() appends only new names, and the loop then finds that section's index. A
            // second [TCP/IP] header therefore merges its entries into the first section. An index
            // is kept because appending can move sections_.
            if (ok) {
                p.section(name, true);
                for (std::size_t i = 0; i < p.sections_.size(); ++i)
                    if (p.sections_[i].name == name) current = i;
            }
        } else if (current != SIZE_MAX) {
            std::string key;
            Value v;
            ok = c.name(key);
            c.skipWsp();
            ok = ok && !c.atEnd() && c.peek() == '=';
            if (ok) {
                ++c.pos;
                c.skipWsp();
                // The type letter must be i or s followed by at least one space or tab, so k = i12
                // fails. Advancing pos past the end leaves atEnd true, so a missing value fails
                // the next check.
                char type = c.atEnd() ? '\0' : c.peek();
                ++c.pos;
                ok = (type == 'i' || type == 's') && !c.atEnd() && isWsp(c.peek());
                c.skipWsp();
                if (ok && type == 'i') {
                    v.isInteger = true;
                    ok = c.integer(v.number);
                } else if (ok) {
                    ok = c.quoted(v.bytes);
                }
                c.skipWsp();
                ok = ok && c.atEnd();
            }
            if (ok) p.set(p.sections_[current].name, key, std::move(v));
        }
        if (!ok && badLines) badLines->push_back(lineNo);
    }
    return p;
}

// Writes a comment line, then each header followed by its entries in stored order. Integers are
// written in decimal and byte strings are always quoted.
std::string Profile::serialize() const {
    std::string out =
        "# Quorvane settings profile: [application], then key = i <integer> or key = s \"<bytes>\"\n";
    for (auto& s : sections_) {
        out += '[';
        appendName(out, s.name);
        out += "]\n";
        for (auto& e : s.entries) {
            appendName(out, e.key);
            if (e.value.isInteger) {
                out += " = i ";
                out += std::to_string(e.value.number);
            } else {
                out += " = s ";
                appendQuoted(out, e.value.bytes);
            }
            out += '\n';
        }
    }
    return out;
}

// A missing file gives an empty profile. Any other open error, a non-regular file, or a size above
// maxFileSize throws. readToEnd also gets the limit, and an EFBIG from it is reported as too
// large.
Profile Profile::load(const std::string& path) {
    // Non-blocking, so that a FIFO given as the profile cannot hang the open.
    const OwnedFd fd(openFile(path, O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return Profile{};
        fail("Cannot open the settings profile", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("Cannot read the settings profile", path, errno);
    if (S_ISDIR(st.st_mode)) fail("Cannot read the settings profile", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw ProfileError("Cannot read the settings profile " + path + ": not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > maxFileSize)
        fail("The settings profile is too large", path, EFBIG);

    std::string text;
    if (const int err = readToEnd(fd.get(), text, maxFileSize)) {
        if (err == EFBIG) fail("The settings profile is too large", path, EFBIG);
        fail("Cannot read the settings profile", path, err);
    }
    return parse(text);
}

// Resolves a symbolic link to its target so the file behind the link is replaced; if canonical
// fails, the link path itself is used. Refuses an existing non-regular target, writes the
// serialized text with mode 0600 through replaceFile, and then syncs the containing folder.
void Profile::save(const std::string& path) const {
    namespace fs = std::filesystem;
    if (path.empty()) throw ProfileError("Cannot write the settings profile: no file name");

    // Replace what a symbolic link points to, and keep the link.
    fs::path target(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path real = fs::canonical(target, ec);
        if (!ec) target = real;
    }
    // Never replace a device, FIFO or folder by a rename.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ProfileError("Cannot write the settings profile " + path + ": not a regular file");
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    bool renaming = false;
    if (const int err = replaceFile(target.string(), serialize(), 0600, &renaming))
        fail(renaming ? "Cannot replace the settings profile" : "Cannot write the settings profile", path, err);

    // An EINVAL from the folder sync is tolerated; any other error throws, even though the file
    // has already been replaced.
    if (!syncPath(dir.string(), O_DIRECTORY) && errno != EINVAL)
        fail("Cannot flush the folder of the settings profile", path, errno);
}

}  // namespace qv
