// Framing of message files: the file and its lines, the header scan, the
// body framing of mail and news, and the reader loops.

#include "engine/framing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"

namespace fs = std::filesystem;

// ---- PacketFile ---------------------------------------------------------------

namespace {
constexpr std::size_t bufferSize = 64 * 1024;
}

void PacketFile::reset() {
    fd_.reset();
    memory_ = false;
    size_ = 0;
    pos_ = 0;
    bufStart_ = 0;
    bufLen_ = 0;
    eof_ = false;
    mem_ = {};
    streamFd_ = -1;
    streamLimit_ = UINT64_MAX;
    pastLimit_ = false;
    endCheck_ = nullptr;
    stop_ = nullptr;
    mark_ = 0;
    recordLimit_ = UINT64_MAX;
    fault_ = ReadFault::none;
}

bool PacketFile::open(const std::string& path) {
    reset();
    qv::OwnedFd fd(qv::openFile(path, O_RDONLY));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    buf_.resize(bufferSize);
    return true;
}

void PacketFile::openMemory(std::string_view data) {
    reset();
    memory_ = true;
    mem_ = data;
    size_ = data.size();
}

void PacketFile::openStream(int fd, std::uint64_t limit, std::function<bool()> endCheck,
                            const std::atomic<int>* stop) {
    reset();
    streamFd_ = fd;
    streamLimit_ = limit;
    endCheck_ = std::move(endCheck);
    stop_ = stop;
    buf_.resize(bufferSize);
}

std::uint64_t PacketFile::recordEnd() const {
    return recordLimit_ > UINT64_MAX - mark_ ? UINT64_MAX : mark_ + recordLimit_;
}

void PacketFile::setFault(ReadFault f) {
    // A fault of the stream outweighs a record's, which may yet be taken back.
    if (fault_ == ReadFault::none || (fault_ == ReadFault::record && f != ReadFault::record)) fault_ = f;
}

const char* PacketFile::rawWindow(std::uint64_t pos, std::size_t& avail) const {
    avail = 0;
    if (memory_) {
        if (pos >= mem_.size()) return nullptr;
        avail = mem_.size() - static_cast<std::size_t>(pos);
        return mem_.data() + pos;
    }
    if (pos < bufStart_ || pos >= bufStart_ + bufLen_) return nullptr;
    const std::size_t off = static_cast<std::size_t>(pos - bufStart_);
    avail = bufLen_ - off;
    return buf_.data() + off;
}

const char* PacketFile::windowAt(std::uint64_t pos, std::size_t& avail) const {
    const char* p = rawWindow(pos, avail);
    const std::uint64_t end = recordEnd();
    if (pos >= end) {
        avail = 0;
        return nullptr;
    }
    if (end - pos < avail) avail = static_cast<std::size_t>(end - pos);
    return p;
}

bool PacketFile::fill(std::size_t want) {
    if (streamFd_ >= 0) return fillStream(want);
    std::size_t avail = 0;
    const char* p = rawWindow(pos_, avail);
    if (memory_ || avail >= want) return avail >= want;
    // The window already reaches the end of the file: nothing more to read.
    if (eof_ && pos_ >= bufStart_ && (p || pos_ == bufStart_ + bufLen_)) return false;
    if (!fd_.valid()) return false;
    if (p) {
        std::memmove(buf_.data(), p, avail);
        bufLen_ = avail;
    } else {
        bufLen_ = 0;
    }
    bufStart_ = pos_;
    const std::size_t room = buf_.size() - bufLen_;
    const qv::ReadResult r = qv::preadFull(fd_.get(), buf_.data() + bufLen_, room, bufStart_ + bufLen_);
    bufLen_ += r.bytes;
    eof_ = r.bytes < room;  // a read error ends the file like its end
    return bufLen_ >= want;
}

bool PacketFile::fillStream(std::size_t want) {
    // Bytes before the record mark are done with; a position behind the
    // buffer cannot be read again.
    if (pos_ < bufStart_) return false;
    const std::uint64_t keepFrom = std::min(pos_, mark_);
    if (keepFrom > bufStart_) {
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - bufStart_, bufLen_));
        std::memmove(buf_.data(), buf_.data() + drop, bufLen_ - drop);
        bufStart_ += drop;
        bufLen_ -= drop;
    }
    // One byte past the record bound tells whether a line goes on past it.
    std::uint64_t target = want > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + want;
    const std::uint64_t end = recordEnd();
    if (end < UINT64_MAX) target = std::min(target, end + 1);
    if (streamLimit_ < UINT64_MAX) target = std::min(target, streamLimit_ + 1);
    while (!eof_ && bufStart_ + bufLen_ < target) {
        // Grown by doubling while full, never past what is asked for, so a
        // far look ahead on a short stream stays short.
        if (buf_.size() == bufLen_) {
            const std::uint64_t need = target - bufStart_;
            buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(need, std::max<std::size_t>(2 * buf_.size(), bufferSize))));
        }
        pollfd p{streamFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, stop_ ? 100 : -1);
        if (stop_ && stop_->load() != 0) {
            setFault(ReadFault::source);
            eof_ = true;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            setFault(ReadFault::source);
            eof_ = true;
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = ::read(streamFd_, buf_.data() + bufLen_, buf_.size() - bufLen_);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            setFault(ReadFault::source);
            eof_ = true;
            break;
        }
        if (n == 0) {
            eof_ = true;
            if (endCheck_ && !endCheck_()) setFault(ReadFault::source);
            break;
        }
        bufLen_ += static_cast<std::size_t>(n);
        if (bufStart_ + bufLen_ > streamLimit_) {
            // What lies within the bound is still read.
            bufLen_ = static_cast<std::size_t>(streamLimit_ - bufStart_);
            pastLimit_ = true;
            eof_ = true;
        }
    }
    if (pastLimit_ && want > streamLimit_ - std::min(pos_, streamLimit_)) setFault(ReadFault::stream);
    std::size_t avail = 0;
    rawWindow(pos_, avail);
    return avail >= want;
}

bool PacketFile::atEnd() {
    fill(1);
    std::size_t avail = 0;
    rawWindow(pos_, avail);
    // A stream not read that far yet (past the record bound) has not ended.
    return avail == 0 && (streamFd_ < 0 || eof_);
}

bool PacketFile::readLine(std::string& line, std::size_t maxLen, std::uint64_t limit) {
    line.clear();
    std::string_view piece;
    bool any = false;
    while (line.size() < maxLen && readPiece(piece, maxLen - line.size(), limit)) {
        any = true;
        line.append(piece);
        if (piece.back() == '\n') break;
    }
    return any;
}

bool PacketFile::readLineView(std::string_view& line, std::string& spill, std::uint64_t limit) {
    if (!readPiece(line, wholeLine, limit)) return false;
    if (line.back() == '\n') return true;
    // Longer than what the buffer holds at once: the rest goes into spill.
    spill.assign(line);
    std::string_view piece;
    while (readPiece(piece, wholeLine, limit)) {
        spill.append(piece);
        if (piece.back() == '\n') break;
    }
    line = spill;
    return true;
}

bool PacketFile::readPiece(std::string_view& line, std::size_t maxLen, std::uint64_t limit) {
    line = {};
    if (pos_ >= limit || maxLen == 0) return false;
    const std::uint64_t end = std::min(limit, recordEnd());
    if (pos_ >= end) {
        // The record bound: a line that goes on past it is a fault.
        if (!atEnd()) setFault(ReadFault::record);
        return false;
    }
    std::size_t take = memory_ ? maxLen : std::min<std::size_t>(maxLen, bufferSize);
    if (end - pos_ < take) take = static_cast<std::size_t>(end - pos_);
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    const void* lf = p ? std::memchr(p, '\n', std::min(avail, take)) : nullptr;
    // The buffer is topped up only when the line does not end in it.
    if (!lf && avail < take) {
        fill(take);
        p = windowAt(pos_, avail);
        if (!p || avail == 0) return false;
        lf = std::memchr(p, '\n', std::min(avail, take));
    }
    const std::size_t n = std::min(avail, take);
    const std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
    line = std::string_view(p, len);
    pos_ += len;
    return true;
}

bool PacketFile::startsWith(std::string_view prefix) {
    fill(prefix.size());
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    return p && avail >= prefix.size() && std::string_view(p, prefix.size()) == prefix;
}

bool PacketFile::readBytes(char* out, std::size_t n) {
    fill(n);
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    if (!p || avail < n) return false;
    std::memcpy(out, p, n);
    pos_ += n;
    return true;
}

std::optional<std::string> findFileNoCase(const std::string& dir, std::string_view name) {
    const fs::path base = dir.empty() ? fs::path(".") : fs::path(dir);
    std::error_code ec;
    const fs::path exact = base / std::string(name);
    if (fs::is_regular_file(exact, ec)) return exact.string();
    std::vector<std::string> hits;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        std::error_code ec2;
        if (ascii::equalsNoCase(n, name) && it->is_regular_file(ec2)) hits.push_back(n);
    }
    if (hits.empty()) return std::nullopt;
    std::sort(hits.begin(), hits.end());
    return (base / hits.front()).string();
}

// ---- line forms -------------------------------------------------------------

void endWithCrLf(std::string& line) {
    if (!line.empty() && line.back() == '\n') {
        if (line.size() >= 2 && line[line.size() - 2] == '\r') return;
        line.insert(line.size() - 1, 1, '\r');
        return;
    }
    line += "\r\n";
}

namespace {

std::string_view trimTrailingBlanks(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The line without its line end (the earlier of its last CR and last LF).
std::string_view cutLineEnd(std::string_view line) {
    const std::size_t end = getLast0doder0a(line);
    return end == std::string_view::npos ? line : line.substr(0, end);
}

}  // namespace

void appendBodyLine(std::string& text, std::string_view line, const ReaderVariant& v) {
    std::string clean;
    if (line.find('\0') != std::string_view::npos) {
        clean.reserve(line.size());
        for (char c : line)
            if (c != '\0') clean += c;
        line = clean;
    }
    if (v.crLfLines) {
        if (!line.empty() && line.back() == '\n') {
            if (line.size() >= 2 && line[line.size() - 2] == '\r') {
                text.append(line);
            } else {
                text.append(line.substr(0, line.size() - 1));
                text += "\r\n";
            }
        } else {
            text.append(line);
            text += "\r\n";
        }
        return;
    }
    text.append(trimTrailingBlanks(cutLineEnd(line)));
    text += '\r';
}

// ---- framing ----------------------------------------------------------------

namespace {

// A line that starts a header field: a name without blanks, then ":".
bool isFieldLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    return line.substr(0, colon).find_first_of(std::string_view(" \t\0", 3)) == std::string_view::npos;
}

// A record without header fields whose body holds only blank lines holds
// nothing.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Consumes the line at the position (a separator line).
void skipLine(PacketFile& file, std::string& spill, std::uint64_t limit = noRecordEnd) {
    std::string_view line;
    file.readLineView(line, spill, limit);
}

}  // namespace

HeaderScan scanMessageHeader(PacketFile& file, MsgHeader& header, int keep,
                             std::string_view separator, std::uint64_t recordEnd) {
    HeaderScan scan;
    header.testHeader(nullptr, keep);
    std::string spill;
    std::string_view line;
    for (;;) {
        const std::uint64_t start = file.position();
        if (start >= recordEnd || !file.readLineView(line, spill, recordEnd)) break;
        if (!separator.empty() && line.starts_with(separator)) {
            file.seek(start);
            break;
        }
        const std::string_view cut = trimTrailingBlanks(cutLineEnd(line));
        if (isFieldLine(cut)) scan.fields = true;
        if (header.testHeader(cut) != 0) {
            scan.complete = true;
            return scan;
        }
    }
    // Cut short: what was read is the header.
    if (scan.fields) header.testHeader(std::string_view());
    return scan;
}

void readMailBody(PacketFile& file, const ReaderVariant& v, std::uint64_t recordEnd,
                  std::string& text) {
    text.clear();
    std::string spill;
    std::string_view line;
    for (;;) {
        const std::uint64_t start = file.position();
        if (!file.readLineView(line, spill, recordEnd)) break;
        if (!v.separator.empty() && line.starts_with(v.separator)) {
            // The next header scan meets the separator and passes over it.
            if (!v.consumeSeparator) file.seek(start);
            break;
        }
        appendBodyLine(text, line, v);
    }
}

namespace {

// Whether a news article whose body began at `bodyStart` may end at pos:
// the end of the file, or the start of a line that begins with the
// separator. Bytes past the record bound are never looked at.
bool articleEndsAt(PacketFile& file, const ReaderVariant& v, std::uint64_t bodyStart,
                   std::uint64_t pos) {
    if (pos < bodyStart) return false;
    if (pos > bodyStart) {
        char before = 0;
        file.seek(pos - 1);
        if (!file.readBytes(&before, 1) || before != '\n') return false;
    }
    file.seek(pos);
    return file.atEnd() || file.startsWith(v.separator);
}

}  // namespace

bool readArticleBody(PacketFile& file, const ReaderVariant& v, std::uint64_t start,
                     std::optional<std::uint64_t> byteCount, std::uint32_t lines,
                     std::string& text) {
    text.clear();
    const std::uint64_t bodyStart = file.position();
    std::string spill;
    std::string_view line;
    const bool countFits = byteCount && *byteCount <= UINT64_MAX - start;
    const std::uint64_t countEnd = countFits ? start + *byteCount : UINT64_MAX;

    // The byte count of the "#! rnews" line, when it ends the article where
    // the next one begins.
    if (countFits && countEnd >= bodyStart && articleEndsAt(file, v, bodyStart, countEnd)) {
        file.seek(bodyStart);
        while (file.readLineView(line, spill, countEnd)) appendBodyLine(text, line, v);
        return true;
    }

    // The Lines value, likewise. Lines read past the record bound were only
    // a look ahead.
    file.seek(bodyStart);
    std::uint32_t n = 0;
    while (n < lines && file.readLineView(line, spill)) {
        appendBodyLine(text, line, v);
        ++n;
    }
    file.clearRecordFault();
    if (n == lines) {
        const std::uint64_t end = file.position();
        if (articleEndsAt(file, v, bodyStart, end)) return !(byteCount && file.atEnd() && end < countEnd);
    }

    // Neither: up to the next "#! rnews" line.
    text.clear();
    file.seek(bodyStart);
    readMailBody(file, v, noRecordEnd, text);
    if (!file.atEnd()) return true;
    return byteCount ? file.position() >= countEnd : n >= lines;
}

namespace {

void postFilePosition(const PacketFile& file, const ReaderVariant& v) {
    if (file.size() == 0) return;
    cfg.postProgress(v.progressBar, static_cast<double>(file.position()), static_cast<double>(file.size()));
}

std::uint32_t bigEndian32(const char* b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

// The byte count of a "#! rnews <bytes>" line; none when it has no number.
std::optional<std::uint64_t> rnewsCount(std::string_view line, std::string_view separator) {
    line.remove_prefix(separator.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (char c : line) {
        if (c < '0' || c > '9') break;
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
}

// A record that holds neither a header field nor a body line.
void logSkipped(std::uint64_t recordStart) {
    printfLog(1, txt::emptyRecordSkipped, static_cast<unsigned long>(recordStart));
}

}  // namespace

int readMailFile(PacketFile& file, const ReaderVariant& v, MessageStore& store) {
    MsgHeader header;
    header.initHeader();
    const int keep = cfg.mailHeader;
    std::string body, spill;
    int count = 0;

    auto storeOne = [&](const HeaderScan& scan, std::uint64_t recordStart) {
        if (!scan.fields && isBlank(body)) {
            logSkipped(recordStart);
            return StoreResult::dropped;
        }
        return store.mail(header, body, v);
    };

    if (v.lengthRecords) {
        std::uint64_t dataStart = 0, length = 0;
        while (!cfg.abbruch) {
            file.seek(dataStart + length);
            postFilePosition(file, v);
            const std::uint64_t recordStart = file.position();
            char field[4];
            if (!file.readBytes(field, 4)) break;
            length = bigEndian32(field);
            dataStart = file.position();
            const std::uint64_t recordEnd = dataStart + length;
            const HeaderScan scan = scanMessageHeader(file, header, keep, {}, recordEnd);
            body.clear();
            if (scan.complete) readMailBody(file, v, recordEnd, body);
            const StoreResult r = storeOne(scan, recordStart);
            if (r == StoreResult::failed) break;
            if (r == StoreResult::stored) ++count;
        }
    } else {
        while (!cfg.abbruch && !file.atEnd()) {
            postFilePosition(file, v);
            const std::uint64_t recordStart = file.position();
            if (file.startsWith(v.separator)) skipLine(file, spill);
            const HeaderScan scan = scanMessageHeader(file, header, keep, v.separator);
            body.clear();
            if (scan.complete)
                readMailBody(file, v, noRecordEnd, body);
            else if (v.consumeSeparator && file.startsWith(v.separator))
                skipLine(file, spill);  // the closing separator of a message cut short
            const StoreResult r = storeOne(scan, recordStart);
            if (r == StoreResult::failed) break;
            if (r == StoreResult::stored) ++count;
        }
    }
    postFilePosition(file, v);
    header.freeHeader();
    return count;
}

int readNewsFile(PacketFile& file, const ReaderVariant& v, int areaIndex, MessageStore& store,
                 NewsFileRead* read) {
    MsgHeader header;
    header.initHeader();
    const int keep = cfg.newsHeader;
    std::string body, spill;
    int count = 0;
    for (;;) {
        file.markRecord();
        if (cfg.abbruch || file.atEnd()) break;
        postFilePosition(file, v);
        const std::uint64_t recordStart = file.position();
        std::optional<std::uint64_t> byteCount;
        if (file.startsWith(v.separator)) {
            std::string_view line;
            file.readLineView(line, spill);
            byteCount = rnewsCount(line, v.separator);
        }
        const std::uint64_t start = file.position();
        const HeaderScan scan = scanMessageHeader(file, header, keep, v.separator);
        body.clear();
        // The body is framed before any test, so that an article that is not
        // stored (killed, own, no group) never leaves its lines to the next
        // scan.
        bool whole = true;
        if (scan.complete) whole = readArticleBody(file, v, start, byteCount, header.lines, body);
        // Past the bound, or the source failed while it came: what was
        // framed may be cut anywhere.
        if (file.fault() != ReadFault::none) break;
        if (!scan.fields && isBlank(body)) {
            logSkipped(recordStart);
            continue;
        }
        if (read && !header.newsgroups.empty()) ++read->articles;
        if (v.filedByNewsgroups && (header.newsgroups.empty() || header.control))
            continue;
        if (!whole && v.wholeArticlesOnly) {
            if (read) read->cutLast = true;
            continue;
        }
        // A UUCP batch stores one copy per listed group here, each from a
        // fresh copy of the header and body.
        const StoreResult r = store.article(header, body, areaIndex, v);
        if (r == StoreResult::failed) break;
        if (r == StoreResult::stored) ++count;
    }
    postFilePosition(file, v);
    header.freeHeader();
    return count;
}
