#include "core/uuparts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "platform/posixfile/posixfile.h"

namespace {

constexpr std::size_t bufferSize = 20480;
constexpr std::size_t bytesPerLine = 45;

char uuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 0x20); }

// One encoded line (with its LF) for up to 45 bytes.
std::string encodeLine(const unsigned char* data, std::size_t n) {
    std::string line;
    line += uuChar(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < n ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < n ? data[i + 2] : 0;
        line += uuChar(b0 / 4);
        line += uuChar((b0 % 4) * 16 + b1 / 16);
        line += uuChar((b1 % 16) * 4 + b2 / 64);
        line += uuChar(b2 % 64);
    }
    line += '\n';
    return line;
}

// A part file: created new or truncated, never written through a link, and
// readable only by us (it holds the user's file until the mail is built).
class PartFile {
public:
    bool create(const std::string& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        f_ = ::fdopen(fd, "wb");
        if (!f_) {
            ::close(fd);
            return false;
        }
        std::setvbuf(f_, nullptr, _IOFBF, bufferSize);
        return true;
    }
    bool write(std::string_view s) { return std::fwrite(s.data(), 1, s.size(), f_) == s.size(); }
    // False when buffered data could not be written.
    bool close() {
        if (!f_) return true;
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }
    ~PartFile() { close(); }

private:
    std::FILE* f_ = nullptr;
};

void removeParts(const std::string& firstPart, int count) {
    for (int k = 1; k <= count; ++k) ::unlink(uuPartName(firstPart, k).c_str());
}

}  // namespace

std::string uuPartName(const std::string& firstPart, int k) {
    if (k <= 1) return firstPart;
    char num[16];
    std::snprintf(num, sizeof num, "%02d", k);
    std::string name = firstPart.substr(0, firstPart.size() >= 2 ? firstPart.size() - 2 : 0);
    return name + num;
}

int uuencode(const std::string& source, const std::string& firstPart) {
    // Only a regular file: a device or a pipe named in a mail would never end
    // or would block the run.
    const qv::OwnedFd input(qv::openFile(source, O_RDONLY | O_NONBLOCK));
    const int fd = input.get();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printfLog(0, txt::uuSourceOpenFailed, source);
        return 0;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    const int linesPerPart = cfg.maxLinesE >= 2 ? cfg.maxLinesE - 1 : 0;  // 0: no limit
    int parts = 1;
    PartFile part;
    if (!part.create(firstPart)) {
        putsLog(txt::workFileCreateFailed, 0);
        return 0;
    }
    printfLog(1, txt::uuEncoding, source);

    // Every failure after this point removes all part files: the mail goes
    // without the file and nothing of it stays in the working directory.
    auto fail = [&](bool readError) {
        part.close();
        if (readError) printfLog(0, txt::uuSourceOpenFailed, source);
        else putsLog(txt::uuWriteFailed, 0);
        putsLog(txt::uuEncodingStopped, 0);
        removeParts(firstPart, parts);
        return 0;
    };

    char begin[64];
    std::snprintf(begin, sizeof begin, "begin %o ", static_cast<unsigned>(st.st_mode & 0777));
    if (!part.write(begin) || !part.write(fbase(source)) || !part.write("\n")) return fail(false);

    std::vector<unsigned char> in(bufferSize);
    std::size_t inLen = 0, inPos = 0;
    bool inEnd = false;
    bool dataEnded = false;
    int linesInPart = 0;
    while (!dataEnded) {
        if (linesPerPart > 0 && linesInPart == linesPerPart) {
            if (!part.close()) return fail(false);
            ++parts;
            if (!part.create(uuPartName(firstPart, parts))) {
                putsLog(txt::workFileCreateFailed, 0);
                removeParts(firstPart, parts - 1);
                return 0;
            }
            linesInPart = 0;
        }
        // Refill so that a whole line of 45 bytes is at hand when the file
        // has it.
        if (!inEnd && inLen - inPos < bytesPerLine) {
            std::copy(in.begin() + static_cast<long>(inPos), in.begin() + static_cast<long>(inLen), in.begin());
            inLen -= inPos;
            inPos = 0;
            const qv::ReadResult r = qv::readFull(fd, in.data() + inLen, in.size() - inLen);
            if (r.error != 0) return fail(true);
            if (r.bytes == 0) inEnd = true;
            inLen += r.bytes;
        }
        const std::size_t n = std::min(bytesPerLine, inLen - inPos);
        if (n == 0) dataEnded = true;
        if (!part.write(n == 0 ? std::string("`\n") : encodeLine(in.data() + inPos, n))) return fail(false);
        inPos += n;
        ++linesInPart;
    }
    if (!part.write("end\n\n") || !part.close()) return fail(false);
    return parts;
}

std::string adduufile(std::string text, int& partIndex, const std::string& firstPart,
                      const std::string& source, int parts) {
    const std::string name = uuPartName(firstPart, partIndex + 1);
    const std::string base = fbase(source);
    const int number = partIndex + 1;
    ++partIndex;

    std::string content;
    const bool ok = qv::readFile(name, content, O_NOFOLLOW) == 0;
    ::unlink(name.c_str());
    // A part that is gone leaves the mail without it rather than with a
    // frame around nothing.
    if (!ok) {
        printfLog(0, txt::uuPartReadFailed, name);
        return text;
    }

    const std::string of = std::to_string(number) + " of " + std::to_string(parts);
    text += "\nFile: " + base + " -- part " + of + " -- UUENCODED by Quorvane V0.99\n\n";
    text += content;
    text += "\nFile: " + base + " -- end of part " + of + "\n\n";
    return text;
}
