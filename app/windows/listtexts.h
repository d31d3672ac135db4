#pragma once
// Text rules of the filter-area, mailing-list and PGP editors' entries.

#include <string>
#include <string_view>

namespace listtexts {

// The first word of a text: up to its first blank or tab.
inline std::string firstWord(std::string_view s) {
    const std::size_t n = s.find_first_of(" \t");
    return std::string(n == std::string_view::npos ? s : s.substr(0, n));
}

// The folder part of a path, its last slash or backslash kept; a path with
// neither stays whole.
inline std::string folderOf(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(0, cut + 1));
}

}  // namespace listtexts
