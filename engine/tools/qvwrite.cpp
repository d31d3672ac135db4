// qvwrite: writes one message into a Squish area, as a FidoNet editor would,
// so that the demo has something of the user's to send.
//
//   qvwrite AREA FROM TO SUBJECT < text
//
// The text is read from standard input; its lines are stored ending in CR.
// On success the new message's number alone goes to standard output, for a
// script to take.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "platform/cli/cli.h"

namespace {
constexpr char usage[] =
    "Usage: qvwrite AREA FROM TO SUBJECT < text\n"
    "Stores the text read from standard input as a new message in the Squish area\n"
    "AREA (a path without .sqd/.sqi), from FROM to TO, with the subject SUBJECT,\n"
    "and prints its number.\n"
    "See man qvwrite.\n";
}  // namespace

int main(int argc, char** argv) {
    if (qv::cli::answered(argc, argv, usage, qv::cli::versionLine("qvwrite"))) return 0;
    if (argc != 5) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\n') c = '\r';
    // A repair of a damaged area is an error line of the log: said on
    // standard error, in the catalogue's words.
    std::error_code noFolder;
    attachCatalogue("EN", std::filesystem::read_symlink("/proc/self/exe", noFolder).parent_path().string());
    echoErrorLines("qvwrite");
    initmapi();
    const long n = squishmsg(argv[1], text.c_str(), argv[2], "", argv[3], argv[4], nullptr, nullptr, 0);
    deinitmapi();
    if (n < 0) {
        std::fprintf(stderr, "qvwrite: the message could not be written to %s\n", argv[1]);
        return 1;
    }
    std::printf("%ld\n", n);
    return 0;
}
