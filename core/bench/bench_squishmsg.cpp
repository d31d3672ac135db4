// Writes messages into one Squish area the way the import does (open, lock,
// append, unlock, close for every message, through squishmsg), reads them all
// back, and writes the same bytes with plain write() calls into one file for
// comparison.
//
//   bench_squishmsg [messages] [folder]
// Defaults: 100000 messages, a new folder under $TMPDIR (removed afterwards).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bench/benchutil.h"
#include "core/squishmsg.h"
#include "platform/msgapi/msgapi.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// 2 KB of text in lines ending in CR, with the message number in front.
std::string benchText(long n) {
    std::string t = "Message " + std::to_string(n) + "\r";
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\r";
    while (t.size() + line.size() < 2047) t += line;
    t.append(2047 - t.size(), '.');
    return t;  // 2047 bytes + the stored NUL = 2 KB
}

// 200 bytes of control information.
std::string benchControl(long n) {
    std::string c = "\x01MSGID: someone@example.org [<" + std::to_string(n) +
                    ".bench@example.org>]QV099\x01" "CHRS: LATIN-1 2\x01RFC-X-Bench: ";
    c.append(199 - c.size(), 'x');
    return c;  // 199 bytes + the stored NUL
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [messages] [folder]\n", argv[0]);
        return 2;
    }
    const bench::WorkFolder work = bench::workFolder(argc > 2 ? argv[2] : nullptr, "bench-squishmsg");
    if (work.path.empty()) return 1;
    const fs::path dir = work.path;
    const bool own = work.own;
    const std::string area = (dir / "bench").string();
    const std::string plain = (dir / "plain.dat").string();
    const std::string sqd = std::string(area).append(MsgDataEnding);
    const std::string sqi = std::string(area).append(MsgIndexEnding);
    fs::remove(sqd);
    fs::remove(sqi);

    initmapi();
    const _stamp stamp = currentStamp();
    std::vector<std::string> texts, controls;
    texts.reserve(count);
    controls.reserve(count);
    for (long i = 0; i < count; ++i) {
        texts.push_back(benchText(i + 1));
        controls.push_back(benchControl(i + 1));
    }

    // Squish: one open-lock-append-close per message, as the importers do.
    const auto w0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        const long n = squishmsg(area.c_str(), texts[i].c_str(), "Bench Sender", "2:240/5",
                                 "All", "Benchmark message", controls[i].c_str(), &stamp, 0);
        if (n != i + 1) {
            std::fprintf(stderr, "message %ld stored as %ld\n", i + 1, n);
            return 1;
        }
    }
    const auto w1 = Clock::now();

    // Read back every message, header, control information and text.
    _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) {
        std::fprintf(stderr, "cannot open %s: %s\n", area.c_str(), MsgErrorDetail().c_str());
        return 1;
    }
    std::vector<std::uint8_t> text(4096), ctrl(512);
    long bad = 0;
    for (long i = 0; i < count; ++i) {
        _msgh* m = MsgOpenMsg(a, MOPEN_READ, static_cast<std::uint32_t>(i + 1));
        _xmsg x;
        if (!m || MsgReadMsg(m, &x, 0, static_cast<std::uint32_t>(text.size()), text.data(),
                             static_cast<std::uint32_t>(ctrl.size()), ctrl.data()) < 0 ||
            std::strcmp(reinterpret_cast<const char*>(text.data()), texts[i].c_str()) != 0 ||
            std::strcmp(reinterpret_cast<const char*>(ctrl.data()), controls[i].c_str()) != 0)
            ++bad;
        if (m) MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    const auto r1 = Clock::now();
    if (bad) {
        std::fprintf(stderr, "%ld messages read back wrong\n", bad);
        return 1;
    }

    // The same bytes (header, control information, text) with plain write().
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(plain.c_str());
        return 1;
    }
    std::string buf;
    const auto p0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        buf.assign(sizeof(_xmsg), '\0');
        buf.append(controls[i].c_str(), controls[i].size() + 1);
        buf.append(texts[i].c_str(), texts[i].size() + 1);
        if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
            std::perror("write");
            return 1;
        }
    }
    ::close(fd);
    const auto p1 = Clock::now();

    const double tw = seconds(w0, w1), tr = seconds(w1, r1), tp = seconds(p0, p1);
    std::printf("messages:           %ld (text %zu bytes, control %zu bytes, with NULs)\n", count,
                texts[0].size() + 1, controls[0].size() + 1);
    std::printf("squishmsg write:    %10.0f messages/s (%.2f s)\n", count / tw, tw);
    std::printf("read back:          %10.0f messages/s (%.2f s)\n", count / tr, tr);
    std::printf("plain write():      %10.0f messages/s (%.2f s)\n", count / tp, tp);
    std::printf("ratio squish/plain: %10.2f\n", tw / tp);
    std::printf("area size:          %ju + %ju bytes, plain file %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(sqd)),
                static_cast<std::uintmax_t>(fs::file_size(sqi)),
                static_cast<std::uintmax_t>(fs::file_size(plain)));

    deinitmapi();
    if (own) fs::remove_all(dir);
    return 0;
}
