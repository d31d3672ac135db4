#pragma once
// Exception base that remembers where it was thrown and rethrown, so the
// fatal-error box can show every location with its message.

#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// Like std::source_location, which clang 14 cannot build with this libstdc++.
struct SourceLocation {
    const char* file = "";
    const char* function = "";
    unsigned line = 0;

    static constexpr SourceLocation current(const char* f = __builtin_FILE(),
                                            const char* fn = __builtin_FUNCTION(),
                                            unsigned l = __builtin_LINE()) {
        return {f, fn, l};
    }
};

class Exception : public std::exception {
public:
    struct Location {
        std::string file;
        std::string function;
        unsigned line = 0;
    };

    explicit Exception(std::string text, SourceLocation where = SourceLocation::current());

    // Adds a further message and location, as a handler does before rethrowing.
    void addLocation(std::string text, SourceLocation where = SourceLocation::current());

    const char* what() const noexcept override;
    std::size_t textCount() const { return texts_.size(); }
    const std::string& text(std::size_t i) const { return texts_.at(i); }
    const std::vector<Location>& locations() const { return locations_; }

    // The fatal-error box text: for each location "---\nFile: ...\nFunction:
    // ...\nLine: ...\n" followed by its message and "\n".
    std::string report() const;

private:
    std::vector<std::string> texts_;
    std::vector<Location> locations_;
};

}  // namespace qv
