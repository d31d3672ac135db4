#pragma once
// A language catalogue file: UTF-8 text, one "number TAB text" line per text.
// In the text "\t", "\n" and "\\" stand for a tab, a line feed and a
// backslash. Empty lines and lines starting with '#' are ignored. A line that
// breaks a rule (no number, no tab, a number out of range or seen before, an
// unknown escape, bytes that are not UTF-8, a text too long) is skipped and
// reported; the rest of the file still counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::i18n {

inline constexpr std::size_t maxCatalogueBytes = 16u << 20;
inline constexpr std::size_t maxTextBytes = 8192;
inline constexpr std::size_t maxReportedProblems = 20;

struct Catalogue {
    std::string path;
    std::unordered_map<unsigned, std::string> texts;
    std::size_t badLines = 0;
    std::vector<std::string> problems;  // "line N: why", the first few

    const std::string* find(unsigned number) const {
        auto it = texts.find(number);
        return it == texts.end() ? nullptr : &it->second;
    }
};

Catalogue parseCatalogue(std::string_view content);
// Reads and parses a file. false (and *error naming the path) when it cannot
// be read, is larger than maxCatalogueBytes or holds no text at all.
bool loadCatalogue(const std::string& path, Catalogue& out, std::string* error = nullptr);

}  // namespace qv::i18n
