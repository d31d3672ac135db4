#pragma once
// What the benchmark programs share: their work folder, packet records and
// the plain copy they are measured against.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The folder named on the command line (created), or a fresh one under the
// temporary folder that the program removes when done (`own`). Empty when
// none could be made.
struct WorkFolder {
    std::filesystem::path path;
    bool own = false;
};
inline WorkFolder workFolder(const char* named, const char* prefix) {
    WorkFolder f;
    if (named) {
        f.path = named;
        std::filesystem::create_directories(f.path);
        return f;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return f;
    }
    f.path = tmpl;
    f.own = true;
    return f;
}

// Copies the plain files of one folder into another; the bytes copied.
inline std::uintmax_t copyFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::uintmax_t bytes = 0;
    std::filesystem::create_directories(to);
    std::vector<char> buf(1 << 16);
    for (const auto& e : std::filesystem::directory_iterator(from)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ofstream out(to / e.path().filename(), std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
            out.write(buf.data(), in.gcount());
            bytes += static_cast<std::uintmax_t>(in.gcount());
        }
    }
    return bytes;
}

// A message as a binary mail record: 4-byte big-endian length, then the bytes.
inline void putLengthRecord(std::ofstream& out, const std::string& m) {
    const auto len = static_cast<std::uint32_t>(m.size());
    const char field[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                           static_cast<char>(len >> 8), static_cast<char>(len)};
    out.write(field, 4);
    out << m;
}

// `lines` body lines of message n, each ending in LF.
inline std::string bodyLines(long n, int lines) {
    std::string b;
    for (int i = 0; i < lines; ++i)
        b += "Line " + std::to_string(i) + " of message " + std::to_string(n) +
             ": the quick brown fox jumps over the lazy dog.\n";
    return b;
}

}  // namespace bench
