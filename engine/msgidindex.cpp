// The Message-ID file beside an area: a 32-byte header, then 16 bytes per
// record (UMSGID, frame offset, Message-ID hash), ascending by UMSGID, all
// little-endian. The header holds the record count, a checksum of the
// records (a sum of one hash per record, so that a record replaced in place
// changes it by its own part) and a checksum of its own.

#include "engine/msgidindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posixfile/posixfile.h"

namespace msgidindex {

void (*beforeWrite)() = nullptr;

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'M', 'I'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kPiece = 1024;  // records per read or write

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

std::uint64_t part(const Record& r) {
    return mix(mix(0x51564D4931ull, r.uid | (std::uint64_t{r.frame} << 32)), r.idHash);
}

std::uint64_t headerChecksum(const unsigned char* header) {
    std::uint64_t h = 0x51564D4932ull;
    for (std::size_t i = 0; i < 24; i += 8) h = mix(h, get64(header + i));
    return h;
}

void encodeHeader(unsigned char* h, const Header& header) {
    std::memset(h, 0, kHeaderSize);
    std::memcpy(h, kMagic, 4);
    put32(h + 4, kVersion);
    put32(h + 8, header.count);
    put64(h + 16, header.sum);
    put64(h + 24, headerChecksum(h));
}

void encodeRecord(unsigned char* p, const Record& r) {
    put32(p, r.uid);
    put32(p + 4, r.frame);
    put64(p + 8, r.idHash);
}

Record decodeRecord(const unsigned char* p) { return {get32(p), get32(p + 4), get64(p + 8)}; }

std::uint64_t recordAt(std::uint64_t position) { return kHeaderSize + position * kRecordSize; }

// All n bytes at `at`; a file that ends first fails too.
bool readAll(int fd, unsigned char* buf, std::size_t n, std::uint64_t at) {
    const qv::ReadResult r = qv::preadFull(fd, buf, n, at);
    return r.error == 0 && r.bytes == n;
}

bool writeAll(int fd, const unsigned char* buf, std::size_t n, std::uint64_t at) {
    if (beforeWrite) beforeWrite();
    return qv::pwriteFull(fd, buf, n, at);
}

// Records [first, last) written from `position` on, a piece at a time.
bool writeRecords(int fd, const Record* first, const Record* last, std::uint64_t position) {
    unsigned char raw[kPiece * kRecordSize];
    while (first != last) {
        const std::size_t n = std::min<std::size_t>(kPiece, static_cast<std::size_t>(last - first));
        for (std::size_t k = 0; k < n; ++k) encodeRecord(raw + k * kRecordSize, first[k]);
        if (!writeAll(fd, raw, n * kRecordSize, recordAt(position))) return false;
        first += n;
        position += n;
    }
    return true;
}

// O_NOFOLLOW: a link planted in the area's folder never redirects a read
// or a write.
qv::OwnedFd openFile(const std::string& file, int flags) {
    qv::OwnedFd fd(qv::openFile(file, flags | O_NOFOLLOW, 0600));
    struct stat st {};
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

// The header of a file whose size fits it.
bool readHeader(int fd, Header& header) {
    unsigned char raw[kHeaderSize];
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !readAll(fd, raw, kHeaderSize, 0)) return false;
    header.count = get32(raw + 8);
    header.sum = get64(raw + 16);
    // Bytes behind the counted records are records added by a run that died
    // before its header.
    return std::memcmp(raw, kMagic, 4) == 0 && get32(raw + 4) == kVersion &&
           get64(raw + 24) == headerChecksum(raw) &&
           static_cast<std::uint64_t>(st.st_size) >= kHeaderSize + std::uint64_t{header.count} * kRecordSize;
}

bool writeHeader(int fd, const Header& header) {
    unsigned char raw[kHeaderSize];
    encodeHeader(raw, header);
    return writeAll(fd, raw, kHeaderSize, 0);
}

// Calls visit for every record counted by the header; false on a read error.
template <class Visit>
bool eachRecord(int fd, std::uint32_t count, Visit visit) {
    unsigned char raw[kPiece * kRecordSize];
    for (std::uint32_t at = 0; at < count; at += kPiece) {
        const std::size_t n = std::min<std::size_t>(kPiece, count - at);
        if (!readAll(fd, raw, n * kRecordSize, recordAt(at))) return false;
        for (std::size_t k = 0; k < n; ++k) visit(static_cast<std::uint32_t>(at + k), decodeRecord(raw + k * kRecordSize));
    }
    return true;
}

}  // namespace

std::uint64_t idHash(std::string_view msgId) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : msgId) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h = mix(h, msgId.size());
    return h == 0 ? 1 : h;
}

std::string filePath(const std::string& areaPath) { return areaPath + ".qvi"; }

bool load(const std::string& file, Header& header,
          const std::function<void(std::uint32_t position, const Record& record)>& take) {
    header = Header{};
    const qv::OwnedFd fd = openFile(file, O_RDONLY);
    Header h;
    if (fd.get() < 0 || !readHeader(fd.get(), h)) return false;
    // Checked whole before anything is taken; the second reading comes from
    // the page cache.
    std::uint64_t sum = 0;
    std::uint32_t lastUid = 0;
    bool ascending = true;
    const bool read = eachRecord(fd.get(), h.count, [&](std::uint32_t position, const Record& r) {
        sum += part(r);
        ascending = ascending && (position == 0 || lastUid < r.uid);
        lastUid = r.uid;
    });
    if (!read || !ascending || sum != h.sum) return false;
    if (!eachRecord(fd.get(), h.count, take)) return false;
    header = h;
    return true;
}

bool write(const std::string& file, const std::vector<Record>& records) {
    const std::string temp = file + ".new";
    // A file left by a run that died is overwritten.
    qv::OwnedFd fd = openFile(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd.get() < 0) return false;
    Header header{static_cast<std::uint32_t>(records.size()), 0};
    for (const Record& r : records) header.sum += part(r);
    bool ok = ::fchmod(fd.get(), 0600) == 0 &&
              writeRecords(fd.get(), records.data(), records.data() + records.size(), 0) &&
              writeHeader(fd.get(), header);
    ok = fd.close() == 0 && ok;
    if (ok && beforeWrite) beforeWrite();
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
}

bool update(const std::string& file, const Header& loaded, const std::vector<Change>& changes,
            const std::vector<Record>& added) {
    if (changes.empty() && added.empty()) return true;
    const qv::OwnedFd fd = openFile(file, O_RDWR);
    Header header;
    if (fd.get() < 0 || !readHeader(fd.get(), header)) return false;
    if (header.count != loaded.count || header.sum != loaded.sum) {
        errno = ESTALE;  // changed since it was loaded
        return false;
    }
    // Added records first: behind the count, they change nothing until the
    // header counts them.
    if (!writeRecords(fd.get(), added.data(), added.data() + added.size(), header.count)) return false;
    for (const Record& r : added) header.sum += part(r);
    header.count += static_cast<std::uint32_t>(added.size());
    // Changes at neighbouring positions go out in one write.
    std::vector<Record> run;
    for (std::size_t i = 0; i < changes.size();) {
        std::size_t j = i;
        run.clear();
        while (j < changes.size() && changes[j].position == changes[i].position + (j - i)) {
            run.push_back(changes[j].now);
            header.sum += part(changes[j].now) - part(changes[j].was);
            ++j;
        }
        if (!writeRecords(fd.get(), run.data(), run.data() + run.size(), changes[i].position)) return false;
        i = j;
    }
    return writeHeader(fd.get(), header);
}

void forget(const std::string& areaPath, std::uint32_t uid) {
    const std::string file = filePath(areaPath);
    const qv::OwnedFd fd = openFile(file, O_RDWR);
    Header header;
    if (fd.get() < 0 || !readHeader(fd.get(), header)) return;  // nothing trusted
    // The records ascend by UMSGID; most messages rewritten are newer than
    // the last one.
    std::uint32_t lo = 0, hi = header.count;
    unsigned char raw[kRecordSize];
    if (hi == 0 || (readAll(fd.get(), raw, kRecordSize, recordAt(hi - 1)) && decodeRecord(raw).uid < uid)) return;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (!readAll(fd.get(), raw, kRecordSize, recordAt(mid))) break;
        const Record r = decodeRecord(raw);
        if (r.uid == uid) {
            if (r.frame == 0) return;
            const Record now{uid, 0, 0};
            header.sum += part(now) - part(r);
            encodeRecord(raw, now);
            if (writeAll(fd.get(), raw, kRecordSize, recordAt(mid)) && writeHeader(fd.get(), header)) return;
            break;
        }
        if (r.uid < uid) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= hi) return;  // not in the file
    // The file must not keep the old entry: when it cannot be changed it
    // goes, and the next linking reads the area once.
    ::unlink(file.c_str());
}

}  // namespace msgidindex
