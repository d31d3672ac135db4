#pragma once
// --help and --version, answered alike by every program of the package: the
// usage or the version on standard output and exit code 0, before the
// program does anything else (no display, no settings, no process touched).

#include <cstdio>
#include <string>
#include <string_view>

namespace qv::cli {

// The package's version, which every program's --version shows.
inline constexpr const char* packageVersion = "0.99.b";

// What --version prints: "program (Quorvane) VERSION" and a line feed.
std::string versionLine(std::string_view program);

enum class Ask { nothing, help, version };

// What one argument asks for: "--help" or "--version", exactly as typed.
Ask standardOption(std::string_view arg);
// The first of them among argv[1] .. argv[argc - 1].
Ask standardOptionIn(int argc, const char* const* argv);

// Writes the usage (help) or the version (version) to out; returns the exit
// code, 0. Both texts end in a line feed.
int answer(Ask ask, std::string_view usage, std::string_view version, std::FILE* out = stdout);
// Both at once, for a program whose arguments take no values: true when
// argv held either option and the answer is written (the exit code is 0).
bool answered(int argc, const char* const* argv, std::string_view usage, std::string_view version,
              std::FILE* out = stdout);

}  // namespace qv::cli
