// qvlist: prints the messages of Squish areas, for a quick look at what an
// import stored.
//
//   qvlist [-n LINES] AREA...
//
// AREA is the base path of an area (without .sqd/.sqi). For every message:
// its number, from, to, subject, and the first LINES lines of its text
// (default 5; 0 prints none). Stored texts are code page 437; they are shown
// in UTF-8. LF is skipped, as FidoNet readers do; other control bytes but tab
// are shown as "^X".
//
// Listing changes nothing: areas are opened for reading only (no repair, no
// index made, a read lock), and a damaged one is listed as far as its index
// reaches, with a line saying that the next writer's open will repair it.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/charset.h"
#include "core/squishmsg.h"
#include "platform/cli/cli.h"
#include "platform/msgapi/msgapi.h"

namespace {

constexpr char usage[] =
    "Usage: qvlist [-n LINES] AREA...\n"
    "Prints each message of the Squish areas AREA (paths without .sqd/.sqi): its\n"
    "number, from, to, subject and the first LINES lines of its text (default 5).\n"
    "See man qvlist.\n";

// One line on standard error, after what standard output holds so far, so
// that the two keep their order where both go to one place.
__attribute__((format(printf, 1, 2))) void complain(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("qvlist: ", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string field(const char* s, std::size_t size) { return std::string(s, strnlen(s, size)); }

// Text is code page 437 unless the message's CHRS entry says LATIN-1.
bool latin1 = false;

std::string visible(const std::string& line) {
    std::string out;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            continue;
        } else if (u < 0x20 && c != '\t') {
            out += '^';
            out += static_cast<char>(u + '@');
        } else if (u >= 0x80) {
            const unsigned char l = latin1 ? u : cp437To8859_1(u);
            if (l < 0x80) {
                out += static_cast<char>(l);
            } else {
                out += static_cast<char>(0xC0 | (l >> 6));
                out += static_cast<char>(0x80 | (l & 0x3F));
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Lines of a stored text end in CR, some in CR LF.
void printLines(const std::string& text, long maxLines) {
    std::size_t pos = 0;
    for (long n = 0; n < maxLines && pos < text.size(); ++n) {
        std::size_t end = text.find('\r', pos);
        if (end == std::string::npos) end = text.size();
        std::printf("    %s\n", visible(text.substr(pos, end - pos)).c_str());
        pos = end + 1;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
}

int listArea(const char* path, long maxLines) {
    _msgapi* area = MsgOpenArea(path, MSGAREA_READONLY, MSGTYPE_SQUISH);
    if (!area) {
        complain("cannot open %s: %s", path, MsgErrorDetail().c_str());
        return 1;
    }
    const std::uint32_t high = MsgGetHighMsg(area);
    int status = 0;
    if (MsgNeedsRepair(area)) {
        complain("%s is damaged or was left half-written and needs a repair, which the next run of quorvane "
                 "or qvwrite that opens it will make; it is listed as far as its index reaches",
                 path);
        status = 1;
    }
    std::printf("== %s: %u message%s\n", path, high, high == 1 ? "" : "s");
    for (std::uint32_t n = 1; n <= high; ++n) {
        _msgh* msg = MsgOpenMsg(area, MOPEN_READ, n);
        if (!msg) {
            complain("%s: message %u cannot be opened: %s", path, n, MsgErrorDetail().c_str());
            status = 1;
            continue;
        }
        const std::uint32_t len = MsgGetTextLen(msg);
        std::vector<std::uint8_t> text(len + 1, 0);
        const std::uint32_t clen = MsgGetCtrlLen(msg);
        std::vector<std::uint8_t> ctrl(clen + 1, 0);
        _xmsg x{};
        if (MsgReadMsg(msg, &x, 0, len, text.data(), clen, ctrl.data()) < 0) {
            complain("%s: message %u cannot be read: %s", path, n, MsgErrorDetail().c_str());
            status = 1;
        } else {
            latin1 = std::strstr(reinterpret_cast<const char*>(ctrl.data()), "\x01" "CHRS: LATIN-1") != nullptr;
            std::printf("#%u  from: %s  to: %s\n    subject: %s\n", n,
                        visible(field(x.from, sizeof x.from)).c_str(),
                        visible(field(x.to, sizeof x.to)).c_str(),
                        visible(field(x.subj, sizeof x.subj)).c_str());
            printLines(reinterpret_cast<const char*>(text.data()), maxLines);
        }
        MsgCloseMsg(msg);
    }
    MsgCloseArea(area);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (qv::cli::answered(argc, argv, usage, qv::cli::versionLine("qvlist"))) return 0;
    long maxLines = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        char* end = nullptr;
        maxLines = std::strtol(argv[2], &end, 10);
        if (!end || *end || maxLines < 0) {
            complain("-n wants a number of lines");
            return 2;
        }
        first = 3;
    }
    if (first >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    initmapi();
    int status = 0;
    for (int i = first; i < argc; ++i) status |= listArea(argv[i], maxLines);
    deinitmapi();
    return status;
}
