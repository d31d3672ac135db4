/*
 * Parses a profile held in memory into a map from application names to key-to-value maps, and
 * accepts the bytes only if the whole layout checks out. parse checks the fixed header, then
 * follows the chain of application records that starts at the header's first-application offset.
 * Each application record leads to its own chain of key records, and each record points at a name
 * and, for keys, at a value. Every failed check empties the map, so a caller gets either all the
 * data or none. load reads a file whole and hands it to parse, and value and string answer lookups
 * from the map.
 */
#include "platform/os2ini/os2ini.h"

#include <fstream>
#include <iterator>
#include <set>

namespace qv {

namespace {

// Sizes in bytes; record fields are read at fixed offsets from the record start, so record() must
// show that the whole size fits before any field is read.
constexpr std::size_t headerSize = 20;
constexpr std::size_t appRecordSize = 20;
constexpr std::size_t keyRecordSize = 24;

// Little-endian 32-bit word at `at`; the caller must have checked that four bytes fit. Each byte
// goes through unsigned char so a high byte is not sign-extended.
std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Compares length with the room left after offset rather than computing offset + length, so
// neither sum can wrap; e.g. in a 100-byte file, offset 200 fails the first test and offset 90
// with length 20 fails the second.
bool fits(std::string_view b, std::uint64_t offset, std::uint64_t length) {
    return offset <= b.size() && length <= b.size() - offset;
}

using Status = Os2Ini::Status;

// A record at `offset` of `size` bytes; offsets inside the header are damage
// too (they would read the header as a record).
Status record(std::string_view b, std::uint32_t offset, std::size_t size) {
    if (offset < headerSize || !fits(b, offset, size)) return Status::badOffset;
    return Status::ok;
}

// A NUL-terminated name whose length (NUL included) is given twice.
Status name(std::string_view b, std::uint16_t len1, std::uint16_t len2, std::uint32_t offset,
            std::string* out) {
    // A length of 0 is refused because even an empty name carries its NUL; e.g. "home" is stored
    // with 5 in both copies and its NUL at byte 4.
    if (len1 != len2 || len1 == 0) return Status::badName;
    if (!fits(b, offset, len1)) return Status::badOffset;
    std::string_view n = b.substr(offset, len1);
    if (n.back() != '\0') return Status::badName;
    n.remove_suffix(1);
    // An earlier NUL inside the name is damage too, so a stored name never holds a NUL.
    if (n.find('\0') != std::string_view::npos) return Status::badName;
    out->assign(n);
    return Status::ok;
}

}  // namespace

Os2Ini Os2Ini::parse(std::string_view b) {
    Os2Ini ini;
    // The failing status is set and the map built so far is cleared, so a damaged file yields no
    // partial data.
    auto fail = [&ini](Status s) {
        ini.status_ = s;
        ini.apps_.clear();
        return ini;
    };
    // The size test comes first, so u32 never reads a header that is not all there. Words 12 and
    // 16 must be zero and word 0 must hold the fixed signature.
    if (b.size() < headerSize || u32(b, 0) != 0xFFFFFFFFu || u32(b, 12) != 0 || u32(b, 16) != 0)
        return fail(Status::badHeader);
    if (u32(b, 8) != b.size()) return fail(Status::badLength);

    // Every record is at least 20 bytes and none may be visited twice.
    std::set<std::uint32_t> seen;
    // `seen` is shared by application and key records, so a link back to any visited record of
    // either kind ends as chainLoop. This also bounds the walk by the number of distinct offsets.
    std::uint32_t appAt = u32(b, 4);
    while (appAt != 0) {
        if (!seen.insert(appAt).second) return fail(Status::chainLoop);
        if (Status s = record(b, appAt, appRecordSize); s != Status::ok) return fail(s);
        std::string appName;
        if (Status s = name(b, u16(b, appAt + 12), u16(b, appAt + 14), u32(b, appAt + 16), &appName);
            s != Status::ok)
            return fail(s);
        // Two application records with the same name share one key map; a key name that repeats
        // keeps the value read last.
        auto& keys = ini.apps_[appName];
        std::uint32_t keyAt = u32(b, appAt + 4);
        while (keyAt != 0) {
            if (!seen.insert(keyAt).second) return fail(Status::chainLoop);
            if (Status s = record(b, keyAt, keyRecordSize); s != Status::ok) return fail(s);
            std::string keyName;
            if (Status s = name(b, u16(b, keyAt + 8), u16(b, keyAt + 10), u32(b, keyAt + 12), &keyName);
                s != Status::ok)
                return fail(s);
            // The value length is also stored twice and must match. Unlike a name, a value may be
            // empty and is kept with any NUL bytes it holds.
            const std::uint16_t len = u16(b, keyAt + 16);
            if (len != u16(b, keyAt + 18)) return fail(Status::badName);
            const std::uint32_t valueAt = u32(b, keyAt + 20);
            if (!fits(b, valueAt, len)) return fail(Status::badOffset);
            keys[keyName] = std::string(b.substr(valueAt, len));
            // A record's first word links to the next record; 0 ends the chain.
            keyAt = u32(b, keyAt);
        }
        appAt = u32(b, appAt);
    }
    ini.status_ = Status::ok;
    return ini;
}

Os2Ini Os2Ini::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened or read returns a default object, whose status is cannotRead.
    if (!in) return Os2Ini{};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Os2Ini{};
    return parse(bytes);
}

std::optional<std::string> Os2Ini::value(std::string_view app, std::string_view key) const {
    auto a = apps_.find(app);
    if (a == apps_.end()) return std::nullopt;
    auto k = a->second.find(std::string(key));
    if (k == a->second.end()) return std::nullopt;
    return k->second;
}

std::optional<std::string> Os2Ini::string(std::string_view app, std::string_view key) const {
    auto v = value(app, key);
    if (v) {
        const auto nul = v->find('\0');
        // E.g. a stored "se", NUL, "cret" becomes "se"; a value without a NUL is returned whole.
        if (nul != std::string::npos) v->resize(nul);
    }
    return v;
}

const char* toString(Os2Ini::Status s) {
    switch (s) {
        case Status::ok: return "ok";
        case Status::cannotRead: return "cannot be read";
        case Status::badHeader: return "not a profile file (header)";
        case Status::badLength: return "its length field differs from its size";
        case Status::badOffset: return "a record points past its end";
        case Status::badName: return "a damaged name or length";
        case Status::chainLoop: return "a record chain loops";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

}  // namespace qv
