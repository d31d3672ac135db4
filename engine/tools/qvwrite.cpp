// qvwrite: writes one message into a Squish area, as a FidoNet editor would,
// so that the demo has something of the user's to send.
//
//   qvwrite AREA FROM TO SUBJECT < text
//
// The text is read from standard input; its lines are stored ending in CR.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "core/squishmsg.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qvwrite AREA FROM TO SUBJECT < text\n");
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\n') c = '\r';
    initmapi();
    const long n = squishmsg(argv[1], text.c_str(), argv[2], "", argv[3], argv[4], nullptr, nullptr, 0);
    deinitmapi();
    if (n < 0) {
        std::fprintf(stderr, "qvwrite: the message could not be written to %s\n", argv[1]);
        return 1;
    }
    std::printf("qvwrite: stored as message %ld in %s\n", n, argv[1]);
    return 0;
}
