#pragma once
// Read-only access to an OS/2 binary profile file: applications holding keys,
// each key a byte value. The whole file is checked when it is opened; a
// damaged file gives a clear status and no data, never a partial read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

class Os2Ini {
public:
    enum class Status {
        ok,
        cannotRead,      // the file cannot be opened or read
        badHeader,       // too short, wrong signature, non-zero reserved words
        badLength,       // the header's length differs from the real size
        badOffset,       // a record, name or value lies outside the file
        badName,         // a name without its closing NUL, or unequal length copies
        chainLoop,       // a next-record chain comes back on itself
    };

    // Parses the bytes of a profile file.
    static Os2Ini parse(std::string_view bytes);
    // Reads and parses a file.
    static Os2Ini load(const std::string& path);

    Status status() const { return status_; }
    bool ok() const { return status_ == Status::ok; }

    // The raw value of a key; nullopt when the application or key is missing.
    std::optional<std::string> value(std::string_view app, std::string_view key) const;
    // The value read as a string: up to its first NUL.
    std::optional<std::string> string(std::string_view app, std::string_view key) const;

    std::size_t applicationCount() const { return apps_.size(); }

private:
    Status status_ = Status::cannotRead;
    std::map<std::string, std::map<std::string, std::string>, std::less<>> apps_;
};

const char* toString(Os2Ini::Status s);

}  // namespace qv
