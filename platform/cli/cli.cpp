/*
 * Recognises the two standard options, --help and --version, and writes the matching usage or
 * version text. standardOption tests one argument, standardOptionIn scans the argument list,
 * answer writes the text, and answered chains the scan and the write.
 */
#include "platform/cli/cli.h"

namespace qv::cli {

std::string versionLine(std::string_view program) {
    return std::string(program) + " (Quorvane) " + packageVersion + "\n";
}

Ask standardOption(std::string_view arg) {
    if (arg == "--help") return Ask::help;
    if (arg == "--version") return Ask::version;
    return Ask::nothing;
}

// The scan starts at 1, so argv[0], the program name, is never read as an option. The first match
// wins, so "--help --version" gives help.
Ask standardOptionIn(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (const Ask a = standardOption(argv[i]); a != Ask::nothing) return a;
    return Ask::nothing;
}

// Any ask other than version writes the usage, nothing included. The flush puts the text out
// before the caller goes on to exit.
int answer(Ask ask, std::string_view usage, std::string_view version, std::FILE* out) {
    const std::string_view text = ask == Ask::version ? version : usage;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return 0;
}

bool answered(int argc, const char* const* argv, std::string_view usage, std::string_view version,
              std::FILE* out) {
    const Ask ask = standardOptionIn(argc, argv);
    if (ask == Ask::nothing) return false;
    answer(ask, usage, version, out);
    return true;
}

}  // namespace qv::cli
