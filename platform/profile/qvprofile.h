#pragma once
// The settings profile store: applications -> keys -> values, each value an
// integer or a byte string, kept in the order first written or read. Stored as
// the text file described in docs/profile-format.md and saved atomically.

#include "platform/except/qvexception.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ProfileError : public Exception {
public:
    using Exception::Exception;
};

class Profile {
public:
    // Refuse files above this size instead of reading them into memory.
    static constexpr std::uintmax_t maxFileSize = 64u << 20;

    struct Value {
        bool isInteger = false;
        std::int64_t number = 0;  // -2^31 .. 2^32-1 when isInteger
        std::string bytes;        // when !isInteger
        bool operator==(const Value&) const = default;
    };

    // Reads `path`; a missing file gives an empty profile. Throws ProfileError
    // when the file exists but cannot be read, or is larger than maxFileSize.
    static Profile load(const std::string& path);

    // Parses file text; malformed lines are skipped and their 1-based numbers
    // appended to `badLines` when given.
    static Profile parse(std::string_view text, std::vector<std::size_t>* badLines = nullptr);

    // The file text for this profile.
    std::string serialize() const;

    // Writes the profile to `path` atomically with mode 0600. Throws
    // ProfileError on any failure; the previous file is then untouched.
    void save(const std::string& path) const;

    void setInteger(std::string_view app, std::string_view key, std::int32_t v);
    void setUnsigned(std::string_view app, std::string_view key, std::uint32_t v);
    void setBytes(std::string_view app, std::string_view key, std::string_view v);

    // Empty when the key is absent or its value is of another type or range.
    std::optional<std::int32_t> integer(std::string_view app, std::string_view key) const;
    std::optional<std::uint32_t> unsignedInteger(std::string_view app, std::string_view key) const;
    std::optional<std::string> bytes(std::string_view app, std::string_view key) const;

    const Value* find(std::string_view app, std::string_view key) const;
    bool contains(std::string_view app, std::string_view key) const { return find(app, key) != nullptr; }
    bool hasApplication(std::string_view app) const;
    std::vector<std::string> applications() const;
    std::vector<std::string> keys(std::string_view app) const;
    // The keys of `app` that begin with `prefix`, in byte order.
    std::vector<std::string> keysWithPrefix(std::string_view app, std::string_view prefix) const;
    bool remove(std::string_view app, std::string_view key);

    bool operator==(const Profile&) const = default;

private:
    struct Entry {
        std::string key;
        Value value;
        bool operator==(const Entry&) const = default;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::map<std::string, std::size_t, std::less<>> index;  // key -> entry
        bool operator==(const Section& o) const { return name == o.name && entries == o.entries; }
    };

    Section* section(std::string_view app, bool create);
    const Section* section(std::string_view app) const;
    void set(std::string_view app, std::string_view key, Value v);

    std::vector<Section> sections_;
};

}  // namespace qv
