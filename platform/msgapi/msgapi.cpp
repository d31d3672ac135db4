// Squish message base on disk: every field is read and written by offset,
// little-endian, never by casting a struct. docs/squish.md explains the lock,
// the write orders and the repair done when an area was left half-written.

#include "msgapi.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {
thread_local int g_error = 0;
thread_local std::string g_detail;
}  // namespace

int* msgapiErrorLocation() { return &g_error; }

const std::string& MsgErrorDetail() { return g_detail; }

const char* MsgErrorName(int code) {
    switch (code) {
    case MERR_NONE: return "no error";
    case MERR_BADH: return "bad handle";
    case MERR_BADF: return "area damaged or not Squish version 1";
    case MERR_NOMEM: return "out of memory";
    case MERR_NODS: return "write failed";
    case MERR_NOENT: return "no such area or message";
    case MERR_BADA: return "bad argument";
    case MERR_EOPEN: return "messages still open";
    case MERR_NOLOCK: return "area lock not available";
    case MERR_EACCES: return "area files cannot be opened";
    case MERR_BADMSG: return "message damaged";
    case MERR_TOOBIG: return "message too large";
    case MERR_IO: return "read failed";
    }
    return "unknown error";
}

uint16_t stampDateWord(const _stamp& s) {
    return uint16_t(s.date.da | (s.date.mo << 5) | (s.date.yr << 9));
}
uint16_t stampTimeWord(const _stamp& s) {
    return uint16_t(s.time.ss | (s.time.mm << 5) | (s.time.hh << 11));
}
_stamp stampFromWords(uint16_t d, uint16_t t) {
    _stamp s{};
    s.date.da = d & 31;
    s.date.mo = (d >> 5) & 15;
    s.date.yr = (d >> 9) & 127;
    s.time.ss = t & 31;
    s.time.mm = (t >> 5) & 63;
    s.time.hh = (t >> 11) & 31;
    return s;
}

uint32_t SquishHash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        uint32_t c = *p;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        h = (h << 4) + c;
        uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h |= g >> 24;
            h |= g;
        }
    }
    return h & 0x7FFFFFFFu;
}

namespace msgapi_detail {

namespace {

constexpr uint32_t kFrameId = 0xAFAE4453u;
constexpr uint32_t kBaseSize = 256;
constexpr uint32_t kFrameSize = 28;
constexpr uint32_t kXmsgSize = 238;
constexpr uint32_t kIdxSize = 12;
constexpr uint16_t kMsgFrame = 0;
constexpr uint16_t kFreeFrame = 1;
constexpr uint16_t kReservedFrame = 2;
constexpr uint16_t kUpdateFrame = 3;
constexpr uint32_t kInvalidUid = 0xFFFFFFFFu;
// Free frames looked at for a best fit; the chain may be long and appends
// must not cost more as it grows.
constexpr int kFreeSearch = 16;

// Base header offsets.
constexpr uint32_t B_LEN = 0, B_NUM = 4, B_HIGH = 8, B_UID = 20, B_BEGIN = 104, B_LAST = 108,
                   B_FREE = 112, B_LASTFREE = 116, B_END = 120, B_SZHDR = 130;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

struct Base {
    uint8_t raw[kBaseSize];
    uint32_t get(uint32_t off) const { return get32(raw + off); }
    void set(uint32_t off, uint32_t v) { put32(raw + off, v); }
};

struct Frame {
    uint32_t id = kFrameId, next = 0, prev = 0, frameLength = 0, msgLength = 0, clen = 0;
    uint16_t type = kMsgFrame, reserved = 0;
};

void decodeFrame(const uint8_t* p, Frame& f) {
    f.id = get32(p);
    f.next = get32(p + 4);
    f.prev = get32(p + 8);
    f.frameLength = get32(p + 12);
    f.msgLength = get32(p + 16);
    f.clen = get32(p + 20);
    f.type = get16(p + 24);
    f.reserved = get16(p + 26);
}
void encodeFrame(const Frame& f, uint8_t* p) {
    put32(p, f.id);
    put32(p + 4, f.next);
    put32(p + 8, f.prev);
    put32(p + 12, f.frameLength);
    put32(p + 16, f.msgLength);
    put32(p + 20, f.clen);
    put16(p + 24, f.type);
    put16(p + 26, f.reserved);
}

void copyName(uint8_t* dst, const char* src, size_t size) {
    std::memcpy(dst, src, size);
    if (!std::memchr(dst, 0, size)) dst[size - 1] = 0;
}

void encodeXmsg(const _xmsg& x, uint8_t* p) {
    put32(p, x.attr);
    copyName(p + 4, x.from, XMSG_FROM_SIZE);
    copyName(p + 40, x.to, XMSG_TO_SIZE);
    copyName(p + 76, x.subj, XMSG_SUBJ_SIZE);
    const _netaddr* a[2] = {&x.orig, &x.dest};
    for (int i = 0; i < 2; ++i) {
        uint8_t* q = p + 148 + 8 * i;
        put16(q, a[i]->zone);
        put16(q + 2, a[i]->net);
        put16(q + 4, a[i]->node);
        put16(q + 6, a[i]->point);
    }
    put16(p + 164, stampDateWord(x.date_written));
    put16(p + 166, stampTimeWord(x.date_written));
    put16(p + 168, stampDateWord(x.date_arrived));
    put16(p + 170, stampTimeWord(x.date_arrived));
    put16(p + 172, uint16_t(x.utc_ofs));
    put32(p + 174, x.replyto);
    for (int i = 0; i < MAX_REPLY; ++i) put32(p + 178 + 4 * i, x.replies[i]);
    put32(p + 214, x.umsgid);
    std::memcpy(p + 218, x.ftsc_date, XMSG_FTSC_SIZE);
}

void decodeXmsg(const uint8_t* p, _xmsg& x) {
    x.attr = get32(p);
    std::memcpy(x.from, p + 4, XMSG_FROM_SIZE);
    std::memcpy(x.to, p + 40, XMSG_TO_SIZE);
    std::memcpy(x.subj, p + 76, XMSG_SUBJ_SIZE);
    _netaddr* a[2] = {&x.orig, &x.dest};
    for (int i = 0; i < 2; ++i) {
        const uint8_t* q = p + 148 + 8 * i;
        a[i]->zone = get16(q);
        a[i]->net = get16(q + 2);
        a[i]->node = get16(q + 4);
        a[i]->point = get16(q + 6);
    }
    x.date_written = stampFromWords(get16(p + 164), get16(p + 166));
    x.date_arrived = stampFromWords(get16(p + 168), get16(p + 170));
    x.utc_ofs = int16_t(get16(p + 172));
    x.replyto = get32(p + 174);
    for (int i = 0; i < MAX_REPLY; ++i) x.replies[i] = get32(p + 178 + 4 * i);
    x.umsgid = get32(p + 214);
    std::memcpy(x.ftsc_date, p + 218, XMSG_FTSC_SIZE);
}

// Index hash of an encoded XMSG: to name (bounded by its field) and read bit.
uint32_t indexHash(const uint8_t* xmsg) {
    char to[XMSG_TO_SIZE + 1];
    std::memcpy(to, xmsg + 40, XMSG_TO_SIZE);
    to[XMSG_TO_SIZE] = 0;
    uint32_t h = SquishHash(to);
    if (get32(xmsg) & MSGREAD) h |= 0x80000000u;
    return h;
}

bool fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool fail(int code, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    msgapierr = code;
    g_detail = buf;
    return false;
}

// 1 = all read, 0 = end of file first, -1 = error.
int readFull(int fd, void* buf, size_t n, uint64_t ofs) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, off_t(ofs));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        p += r;
        n -= size_t(r);
        ofs += uint64_t(r);
    }
    return 1;
}

bool writevFull(int fd, iovec* iov, int cnt, uint64_t ofs) {
    while (cnt > 0) {
        ssize_t w = ::pwritev(fd, iov, cnt, off_t(ofs));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        ofs += uint64_t(w);
        size_t left = size_t(w);
        while (cnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --cnt;
        }
        if (cnt > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
        while (cnt > 0 && iov->iov_len == 0) {
            ++iov;
            --cnt;
        }
    }
    return true;
}

// One buffer: pwrite, which spares the kernel copying an iovec array.
bool writeFull(int fd, const void* buf, size_t n, uint64_t ofs) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off_t(ofs));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        ofs += uint64_t(w);
    }
    return true;
}

uint64_t fileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

}  // namespace

// What must stay the same for kept descriptors to stand for a path: the
// file itself, and who may open it how.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const FileId&) const = default;
};
FileId fileId(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid}; }

// What a path names now, with its size. statx is asked for these fields
// only: a request for times would make the kernel give every following
// write a fresh fine-grained time stamp, an inode update per append.
bool statPath(const std::string& path, FileId& id, uint64_t& size) {
    struct statx sx;
    constexpr unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) return false;
    if ((sx.stx_mask & mask) != mask) return false;
    id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_mode, sx.stx_uid, sx.stx_gid};
    size = sx.stx_size;
    return true;
}

struct Area {
    std::string sqdPath, sqiPath;
    int sqd = -1, sqi = -1;
    bool haveIds = false;  // sqdId and sqiId were taken from the open files
    FileId sqdId, sqiId;
    int lockDepth = 0;
    bool stale = true;    // the cached header must be read and checked again
    // Size of the .sqd as of the last check, kept up to date by our own
    // writes; valid while the lock is held and stale is false.
    uint64_t sqdSize = 0;
    bool mayCreate = false;
    int openMsgs = 0;
    Base hdr{};
    _msgapi pub{};

    ~Area() {
        if (sqd >= 0) ::close(sqd);
        if (sqi >= 0) ::close(sqi);
    }

    const char* name() const { return sqdPath.c_str(); }
    uint32_t h(uint32_t off) const { return hdr.get(off); }
    void publish() {
        pub.num_msg = h(B_NUM);
        pub.high_msg = h(B_HIGH);
    }

    // I/O with the failure described once, here.
    bool readSqd(void* buf, size_t n, uint64_t ofs, const char* what) {
        int r = readFull(sqd, buf, n, ofs);
        if (r > 0) return true;
        if (r == 0) return fail(MERR_BADF, "%s: %s at %llu lies past the end of the file", name(), what,
                                (unsigned long long)ofs);
        return fail(MERR_IO, "%s: cannot read %s: %s", name(), what, std::strerror(errno));
    }
    bool readSqi(void* buf, size_t n, uint64_t ofs) {
        int r = readFull(sqi, buf, n, ofs);
        if (r > 0) return true;
        if (r == 0) return fail(MERR_BADF, "%s: index shorter than the base header says", sqiPath.c_str());
        return fail(MERR_IO, "%s: cannot read: %s", sqiPath.c_str(), std::strerror(errno));
    }
    bool writeSqd(const void* buf, size_t n, uint64_t ofs) {
        if (writeFull(sqd, buf, n, ofs)) return true;
        stale = true;
        return fail(MERR_NODS, "%s: write failed: %s", name(), std::strerror(errno));
    }
    bool writeSqd32(uint64_t ofs, uint32_t v) {
        uint8_t b[4];
        put32(b, v);
        return writeSqd(b, 4, ofs);
    }
    bool writeSqi(const void* buf, size_t n, uint64_t ofs) {
        if (writeFull(sqi, buf, n, ofs)) return true;
        stale = true;
        return fail(MERR_NODS, "%s: write failed: %s", sqiPath.c_str(), std::strerror(errno));
    }
    bool writeHeader() { return writeSqd(hdr.raw, kBaseSize, 0); }

    bool readFrame(uint32_t ofs, Frame& f) {
        uint8_t b[kFrameSize];
        if (!readSqd(b, kFrameSize, ofs, "frame")) return false;
        decodeFrame(b, f);
        return true;
    }
    bool writeFrame(uint32_t ofs, const Frame& f) {
        uint8_t b[kFrameSize];
        encodeFrame(f, b);
        return writeSqd(b, kFrameSize, ofs);
    }

    struct Rec {
        uint32_t ofs, uid, hash;
    };
    bool readRec(uint32_t i, Rec& r) {
        uint8_t b[kIdxSize];
        if (!readSqi(b, kIdxSize, uint64_t(i) * kIdxSize)) return false;
        r = {get32(b), get32(b + 4), get32(b + 8)};
        return true;
    }
    bool writeRec(uint32_t i, const Rec& r) {
        uint8_t b[kIdxSize];
        put32(b, r.ofs);
        put32(b + 4, r.uid);
        put32(b + 8, r.hash);
        return writeSqi(b, kIdxSize, uint64_t(i) * kIdxSize);
    }
};

namespace {

// Descriptors of closed areas, kept for the next MsgOpenArea of the same
// path: the import opens an area for every mail, and opening and closing two
// files cost more than the rest of an append. They are handed back only
// while both paths still name the same files (same device, inode, mode and
// owner), checked under the lock. A kept pair belongs to no handle; a handle
// takes it out of the pool, so two handles never share an open file
// description (their locks would not keep them apart). A forked child drops
// what it inherited for the same reason.
struct Parked {
    std::string sqdPath;
    int sqd, sqi;
    FileId sqdId, sqiId;
};
constexpr size_t kParkedMax = 8;

struct Pool {
    std::mutex mutex;
    std::vector<Parked> items;  // oldest first
};
Pool* g_pool = nullptr;

void closeParked(std::vector<Parked>& items) {
    for (Parked& p : items) {
        ::close(p.sqd);
        ::close(p.sqi);
    }
    items.clear();
}

Pool& pool() {
    static Pool* p = [] {
        g_pool = new Pool;  // never destroyed: areas may be closed from exit handlers
        ::pthread_atfork([] { g_pool->mutex.lock(); }, [] { g_pool->mutex.unlock(); },
                         [] {
                             closeParked(g_pool->items);
                             g_pool->mutex.unlock();
                         });
        return g_pool;
    }();
    return *p;
}

bool poolTake(const std::string& sqdPath, Parked& out) {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.mutex);
    for (size_t i = p.items.size(); i-- > 0;) {
        if (p.items[i].sqdPath != sqdPath) continue;
        out = std::move(p.items[i]);
        p.items.erase(p.items.begin() + ptrdiff_t(i));
        return true;
    }
    return false;
}

void poolPark(Parked item) {
    Pool& p = pool();
    std::vector<Parked> evicted;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        p.items.push_back(std::move(item));
        if (p.items.size() > kParkedMax) {
            evicted.push_back(std::move(p.items.front()));
            p.items.erase(p.items.begin());
        }
    }
    closeParked(evicted);
}

void poolFlush() {
    Pool& p = pool();
    std::vector<Parked> all;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        all.swap(p.items);
    }
    closeParked(all);
}

}  // namespace

struct Msg {
    Area* area = nullptr;
    int mode = 0;
    bool isNew = false;
    uint32_t msgn = 0, uid = 0;
    _msgh pub{};
};

namespace {

// A frame that holds a message, checked against the file before use.
bool frameFits(const Frame& f, uint32_t ofs, uint64_t size) {
    return ofs >= kBaseSize && uint64_t(ofs) + kFrameSize <= size &&
           uint64_t(f.frameLength) <= size - ofs - kFrameSize;
}
bool messageLengthsAgree(const Frame& f) {
    return f.msgLength <= f.frameLength && f.msgLength >= kXmsgSize && f.clen <= f.msgLength - kXmsgSize;
}

bool initialise(Area& a) {
    if (::ftruncate(a.sqi, 0) != 0)
        return fail(MERR_NODS, "%s: cannot create: %s", a.sqiPath.c_str(), std::strerror(errno));
    std::memset(a.hdr.raw, 0, kBaseSize);
    put16(a.hdr.raw + B_LEN, kBaseSize);
    a.hdr.set(B_UID, 1);
    a.hdr.set(B_END, kBaseSize);
    put16(a.hdr.raw + B_SZHDR, kFrameSize);
    if (!a.writeHeader()) {
        // Left empty, the next opener creates it again.
        int rc = ::ftruncate(a.sqd, 0);
        (void)rc;
        return false;
    }
    return true;
}

// The constant-time check: only the base header, the last index record and
// the first and last frame headers are looked at.
// atBase: the frame header that follows the base header, when it was read
// with it (the first frame usually lies there).
bool quickCheck(Area& a, uint64_t sqdSize, uint64_t sqiSize, const uint8_t* atBase) {
    auto frameAt = [&](uint32_t ofs, uint8_t* fb) {
        if (atBase && ofs == kBaseSize) {
            std::memcpy(fb, atBase, kFrameSize);
            return true;
        }
        return readFull(a.sqd, fb, kFrameSize, ofs) > 0;
    };
    uint32_t num = a.h(B_NUM), begin = a.h(B_BEGIN), last = a.h(B_LAST), end = a.h(B_END);
    if (a.h(B_HIGH) != num) return false;
    if (sqiSize != uint64_t(num) * kIdxSize) return false;
    if (end < kBaseSize || end > sqdSize) return false;
    if (a.h(B_UID) == 0) return false;
    if (num == 0) return begin == 0 && last == 0;
    if (begin == 0 || last == 0) return false;
    uint8_t b[kIdxSize];
    if (readFull(a.sqi, b, kIdxSize, uint64_t(num - 1) * kIdxSize) <= 0) return false;
    if (get32(b) != last || get32(b + 4) >= a.h(B_UID)) return false;
    uint8_t fb[kFrameSize];
    Frame f;
    if (!frameAt(last, fb)) return false;
    decodeFrame(fb, f);
    if (f.id != kFrameId || f.type != kMsgFrame || f.next != 0 || !frameFits(f, last, end)) return false;
    if (begin != last) {
        if (!frameAt(begin, fb)) return false;
        decodeFrame(fb, f);
        if (f.id != kFrameId || f.prev != 0 || !frameFits(f, begin, end)) return false;
    } else if (f.prev != 0) {
        return false;
    }
    return true;
}

// Walks the chains and makes the base whole again after a writer died, or
// reports damage it cannot explain. Runs under the lock.
bool repair(Area& a, uint64_t size) {
    const char* nm = a.name();
    struct Item {
        uint32_t ofs;
        Frame f;
    };

    // The message chain.
    std::vector<Item> chain;
    std::unordered_set<uint32_t> seen;
    for (uint32_t cur = a.h(B_BEGIN); cur != 0;) {
        if (!seen.insert(cur).second) return fail(MERR_BADF, "%s: loop in the frame chain at %u", nm, cur);
        if (cur < kBaseSize || uint64_t(cur) + kFrameSize > size)
            return fail(MERR_BADF, "%s: frame chain points past the end of the file (%u)", nm, cur);
        Item it{cur, {}};
        if (!a.readFrame(cur, it.f)) return false;
        if (it.f.id != kFrameId) return fail(MERR_BADF, "%s: frame at %u: bad frame id", nm, cur);
        chain.push_back(it);
        cur = it.f.next;
    }

    // The old index: every record must point at a frame.
    uint64_t sqiSize = fileSize(a.sqi);
    size_t oldCount = size_t(sqiSize / kIdxSize);
    std::vector<uint8_t> oldIdx(oldCount * kIdxSize);
    if (oldCount && !a.readSqi(oldIdx.data(), oldIdx.size(), 0)) return false;
    std::unordered_map<uint32_t, uint32_t> oldUid;
    for (size_t i = 0; i < oldCount; ++i) {
        uint32_t ofs = get32(&oldIdx[i * kIdxSize]), uid = get32(&oldIdx[i * kIdxSize + 4]);
        if (ofs == 0 || uid == kInvalidUid) continue;
        if (!seen.count(ofs)) {
            if (ofs < kBaseSize || uint64_t(ofs) + kFrameSize > size)
                return fail(MERR_BADF, "%s: index record %zu points past the end of the file", nm, i + 1);
            Frame f;
            if (!a.readFrame(ofs, f)) return false;
            if (f.id != kFrameId)
                return fail(MERR_BADF, "%s: index record %zu points where no frame is", nm, i + 1);
        }
        oldUid.emplace(ofs, uid);
    }

    // Which chain frames are messages.
    std::vector<Item> msgs;
    std::vector<Item> toFree;
    for (size_t i = 0; i < chain.size(); ++i) {
        Item& it = chain[i];
        bool atEnd = i + 1 == chain.size();
        bool fits = frameFits(it.f, it.ofs, size);
        if (it.f.type == kUpdateFrame) {
            if (fits) toFree.push_back(it);
            continue;
        }
        if (it.f.type != kMsgFrame && it.f.type != kReservedFrame && it.f.type != kFreeFrame)
            return fail(MERR_BADF, "%s: frame at %u: unknown frame type %u", nm, it.ofs, it.f.type);
        bool whole = fits && messageLengthsAgree(it.f) && it.f.type != kFreeFrame;
        if (!whole) {
            // A frame linked by a writer that died before finishing it.
            if (atEnd && !oldUid.count(it.ofs)) continue;
            return fail(MERR_BADF, "%s: frame at %u: lengths disagree", nm, it.ofs);
        }
        msgs.push_back(it);
    }

    // UMSGIDs: from the header when marked valid, else from the old index.
    std::vector<Area::Rec> recs(msgs.size());
    uint32_t uidNext = a.h(B_UID) ? a.h(B_UID) : 1;
    uint32_t maxUid = 0;
    std::vector<size_t> unknown;
    for (size_t i = 0; i < msgs.size(); ++i) {
        uint8_t x[kXmsgSize];
        if (!a.readSqd(x, kXmsgSize, uint64_t(msgs[i].ofs) + kFrameSize, "message header")) return false;
        uint32_t uid = 0;
        auto o = oldUid.find(msgs[i].ofs);
        if ((get32(x) & MSGUID) && get32(x + 214) != 0 && get32(x + 214) != kInvalidUid)
            uid = get32(x + 214);
        else if (o != oldUid.end())
            uid = o->second;
        else
            unknown.push_back(i);
        recs[i] = {msgs[i].ofs, uid, indexHash(x)};
        maxUid = std::max(maxUid, uid);
    }
    uidNext = std::max(uidNext, maxUid + 1);
    for (size_t i : unknown) {
        if (uidNext == kInvalidUid) return fail(MERR_BADF, "%s: no UMSGIDs left", nm);
        recs[i].uid = uidNext++;
    }
    for (size_t i = 1; i < recs.size(); ++i)
        if (recs[i].uid <= recs[i - 1].uid)
            return fail(MERR_BADF, "%s: UMSGIDs of messages %zu and %zu are out of order", nm, i, i + 1);

    // Frames must not overlap; the free chain is only kept where it is sound.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (auto& m : msgs) ranges.push_back({m.ofs, uint64_t(m.ofs) + kFrameSize + m.f.frameLength});
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            return fail(MERR_BADF, "%s: frames at %llu and %llu overlap", nm,
                        (unsigned long long)ranges[i - 1].first, (unsigned long long)ranges[i].first);
    auto overlapsMessage = [&](uint64_t b, uint64_t e) {
        auto it = std::lower_bound(ranges.begin(), ranges.end(), std::make_pair(e, uint64_t(0)));
        return it != ranges.begin() && std::prev(it)->second > b;
    };

    std::unordered_set<uint32_t> msgSet;
    for (auto& m : msgs) msgSet.insert(m.ofs);
    std::vector<Item> freeList;
    std::unordered_set<uint32_t> fseen;
    for (uint32_t cur = a.h(B_FREE); cur != 0;) {
        if (fseen.count(cur) || msgSet.count(cur) || cur < kBaseSize || uint64_t(cur) + kFrameSize > size) break;
        Item it{cur, {}};
        if (!a.readFrame(cur, it.f)) return false;
        if (it.f.id != kFrameId || it.f.type != kFreeFrame || !frameFits(it.f, cur, size)) break;
        if (overlapsMessage(cur, uint64_t(cur) + kFrameSize + it.f.frameLength)) break;
        fseen.insert(cur);
        freeList.push_back(it);
        cur = it.f.next;
    }
    for (auto& it : toFree)
        if (!fseen.count(it.ofs) && !overlapsMessage(it.ofs, uint64_t(it.ofs) + kFrameSize + it.f.frameLength)) {
            fseen.insert(it.ofs);
            freeList.push_back(it);
        }
    {
        std::vector<std::pair<uint64_t, uint64_t>> fr;
        for (auto& f : freeList) fr.push_back({f.ofs, uint64_t(f.ofs) + kFrameSize + f.f.frameLength});
        std::sort(fr.begin(), fr.end());
        for (size_t i = 1; i < fr.size(); ++i)
            if (fr[i].first < fr[i - 1].second) {
                freeList.clear();  // leaked space is harmless, a wrong link is not
                break;
            }
    }

    // Write: message chain links, index, free chain, base header.
    uint64_t end = kBaseSize;
    for (size_t i = 0; i < msgs.size(); ++i) {
        Frame want = msgs[i].f;
        want.prev = i ? msgs[i - 1].ofs : 0;
        want.next = i + 1 < msgs.size() ? msgs[i + 1].ofs : 0;
        if (want.prev != msgs[i].f.prev || want.next != msgs[i].f.next)
            if (!a.writeFrame(msgs[i].ofs, want)) return false;
        end = std::max(end, uint64_t(msgs[i].ofs) + kFrameSize + want.frameLength);
    }
    std::vector<uint8_t> idx(recs.size() * kIdxSize);
    for (size_t i = 0; i < recs.size(); ++i) {
        put32(&idx[i * kIdxSize], recs[i].ofs);
        put32(&idx[i * kIdxSize + 4], recs[i].uid);
        put32(&idx[i * kIdxSize + 8], recs[i].hash);
    }
    if (!idx.empty() && !a.writeSqi(idx.data(), idx.size(), 0)) return false;
    if (::ftruncate(a.sqi, off_t(idx.size())) != 0)
        return fail(MERR_NODS, "%s: cannot truncate: %s", a.sqiPath.c_str(), std::strerror(errno));
    for (size_t i = 0; i < freeList.size(); ++i) {
        Frame want = freeList[i].f;
        want.type = kFreeFrame;
        want.prev = i ? freeList[i - 1].ofs : 0;
        want.next = i + 1 < freeList.size() ? freeList[i + 1].ofs : 0;
        if (want.prev != freeList[i].f.prev || want.next != freeList[i].f.next || freeList[i].f.type != kFreeFrame)
            if (!a.writeFrame(freeList[i].ofs, want)) return false;
        end = std::max(end, uint64_t(freeList[i].ofs) + kFrameSize + want.frameLength);
    }
    a.hdr.set(B_NUM, uint32_t(msgs.size()));
    a.hdr.set(B_HIGH, uint32_t(msgs.size()));
    a.hdr.set(B_UID, uidNext);
    a.hdr.set(B_BEGIN, msgs.empty() ? 0 : msgs.front().ofs);
    a.hdr.set(B_LAST, msgs.empty() ? 0 : msgs.back().ofs);
    a.hdr.set(B_FREE, freeList.empty() ? 0 : freeList.front().ofs);
    a.hdr.set(B_LASTFREE, freeList.empty() ? 0 : freeList.back().ofs);
    a.hdr.set(B_END, uint32_t(end));
    return a.writeHeader();
}

// Reads the base header afresh and checks it; repairs when needed. The
// sizes of both files may be given when they were just taken under the lock.
bool loadAndCheck(Area& a, const uint64_t* knownSizes = nullptr) {
    uint64_t size = knownSizes ? knownSizes[0] : fileSize(a.sqd);
    bool created = false;
    if (size == 0 && a.mayCreate) {
        if (!initialise(a)) return false;
        size = kBaseSize;
        created = true;  // with an empty index
    }
    if (size < kBaseSize) return fail(MERR_BADF, "%s: shorter than its 256-byte header", a.name());
    // One read for the base header and the frame header behind it.
    uint8_t head[kBaseSize + kFrameSize];
    const bool withFrame = size >= sizeof head;
    if (!a.readSqd(head, withFrame ? sizeof head : kBaseSize, 0, "base header")) return false;
    std::memcpy(a.hdr.raw, head, kBaseSize);
    if (get16(a.hdr.raw + B_LEN) != kBaseSize)
        return fail(MERR_BADF, "%s: base header length %u, not 256", a.name(), get16(a.hdr.raw + B_LEN));
    if (get16(a.hdr.raw + B_SZHDR) != kFrameSize)
        return fail(MERR_BADF, "%s: frame header size %u: not Squish version 1", a.name(),
                    get16(a.hdr.raw + B_SZHDR));
    uint64_t sqiSize = created ? 0 : knownSizes ? knownSizes[1] : fileSize(a.sqi);
    if (!quickCheck(a, size, sqiSize, withFrame ? head + kBaseSize : nullptr) && !repair(a, size)) return false;
    a.sqdSize = size;
    a.stale = false;
    a.publish();
    return true;
}

bool takeLock(Area& a) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (::fcntl(a.sqd, F_OFD_SETLKW, &fl) != 0)
        if (errno != EINTR) return fail(MERR_NOLOCK, "%s: cannot lock: %s", a.name(), std::strerror(errno));
    return true;
}

void dropLock(Area& a) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ::fcntl(a.sqd, F_OFD_SETLK, &fl);
}

// Holds the lock for one call unless MsgLock already holds it, with the
// header read and checked.
class Guard {
public:
    explicit Guard(Area& a) : a_(a) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        if (held_ && --a_.lockDepth == 0) dropLock(a_);
    }
    bool enter() {
        if (a_.lockDepth == 0) {
            if (!takeLock(a_)) return false;
            a_.stale = true;
        }
        ++a_.lockDepth;
        held_ = true;
        return !a_.stale || loadAndCheck(a_);
    }

private:
    Area& a_;
    bool held_ = false;
};

// Where a message is now: found by its UMSGID, its number may have moved.
struct Located {
    uint32_t msgn = 0;
    uint32_t ofs = 0;
    Frame f;
};

bool locateNumber(Area& a, uint32_t msgn, Located& loc, Area::Rec* recOut = nullptr) {
    if (msgn == 0 || msgn > a.h(B_NUM)) return fail(MERR_NOENT, "%s: no message %u", a.name(), msgn);
    Area::Rec r;
    if (!a.readRec(msgn - 1, r)) return false;
    if (recOut) *recOut = r;
    if (r.ofs == 0 || r.uid == kInvalidUid) return fail(MERR_BADMSG, "%s: message %u: invalid index record", a.name(), msgn);
    uint64_t size = fileSize(a.sqd);
    if (r.ofs < kBaseSize || uint64_t(r.ofs) + kFrameSize > size)
        return fail(MERR_BADMSG, "%s: message %u: index points past the end of the file", a.name(), msgn);
    if (!a.readFrame(r.ofs, loc.f)) return false;
    if (loc.f.id != kFrameId) return fail(MERR_BADMSG, "%s: message %u: bad frame id at %u", a.name(), msgn, r.ofs);
    if (loc.f.type != kMsgFrame && loc.f.type != kReservedFrame)
        return fail(MERR_BADMSG, "%s: message %u: frame at %u is not a message frame", a.name(), msgn, r.ofs);
    if (!frameFits(loc.f, r.ofs, size))
        return fail(MERR_BADMSG, "%s: message %u: frame at %u runs past the end of the file", a.name(), msgn, r.ofs);
    if (!messageLengthsAgree(loc.f))
        return fail(MERR_BADMSG, "%s: message %u: lengths disagree in frame at %u", a.name(), msgn, r.ofs);
    loc.msgn = msgn;
    loc.ofs = r.ofs;
    return true;
}

// Binary search of the index by UMSGID; returns the record position.
bool searchUid(Area& a, uint32_t uid, int type, uint32_t& msgn) {
    uint32_t lo = 0, hi = a.h(B_NUM);  // first record with uid >= wanted
    bool exact = false;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        Area::Rec r;
        if (!a.readRec(mid, r)) return false;
        if (r.uid == uid) {
            lo = mid;
            exact = true;
            break;
        }
        if (r.uid < uid) lo = mid + 1;
        else hi = mid;
    }
    msgn = 0;
    if (exact) msgn = lo + 1;
    else if (type == UID_NEXT && lo < a.h(B_NUM)) msgn = lo + 1;
    else if (type == UID_PREV && lo > 0) msgn = lo;
    return true;
}

bool locateMsg(Msg& m, Located& loc) {
    Area& a = *m.area;
    if (m.isNew) return fail(MERR_NOENT, "%s: message not written yet", a.name());
    if (m.msgn >= 1 && m.msgn <= a.h(B_NUM)) {
        Area::Rec r;
        if (!a.readRec(m.msgn - 1, r)) return false;
        if (r.uid == m.uid) return locateNumber(a, m.msgn, loc);
    }
    uint32_t n;
    if (!searchUid(a, m.uid, UID_EXACT, n)) return false;
    if (n == 0) return fail(MERR_NOENT, "%s: message with UMSGID %u was deleted", a.name(), m.uid);
    m.msgn = n;
    return locateNumber(a, n, loc);
}

// Text and control information as handed out: stored bytes plus a closing
// NUL when the file holds none.
struct Span {
    uint64_t at;        // file offset of the stored bytes
    uint32_t stored;    // stored length
    uint32_t logical;   // length handed out
};

bool spanAt(Area& a, uint64_t at, uint32_t stored, Span& p) {
    p = {at, stored, stored + 1};
    if (stored > 0) {
        uint8_t last;
        if (!a.readSqd(&last, 1, at + stored - 1, "message")) return false;
        if (last == 0) p.logical = stored;
    }
    return true;
}
bool textSpan(Area& a, const Located& l, Span& p) {
    return spanAt(a, uint64_t(l.ofs) + kFrameSize + kXmsgSize + l.f.clen, l.f.msgLength - kXmsgSize - l.f.clen, p);
}
bool ctrlSpan(Area& a, const Located& l, Span& p) {
    return spanAt(a, uint64_t(l.ofs) + kFrameSize + kXmsgSize, l.f.clen, p);
}
bool readSpan(Area& a, const Span& p, uint32_t from, uint32_t n, uint8_t* out, uint32_t& got) {
    got = 0;
    if (from >= p.logical) return true;
    n = std::min(n, p.logical - from);
    uint32_t fromFile = from < p.stored ? std::min(n, p.stored - from) : 0;
    if (fromFile && !a.readSqd(out, fromFile, p.at + from, "message text")) return false;
    if (fromFile < n) out[fromFile] = 0;  // the added closing NUL
    got = n;
    return true;
}

// A free frame large enough, found among the first kFreeSearch of the chain.
struct FreePick {
    uint32_t ofs = 0, walkPrev = 0;
    Frame f;
};

bool findFree(Area& a, uint64_t need, FreePick& pick) {
    uint64_t limit = std::min<uint64_t>(a.h(B_END), a.sqdSize);
    uint32_t prev = 0;
    bool found = false;
    std::unordered_set<uint32_t> seen;
    uint32_t cur = a.h(B_FREE);
    for (int i = 0; i < kFreeSearch && cur != 0; ++i) {
        if (!seen.insert(cur).second) break;
        Frame f;
        uint8_t b[kFrameSize];
        if (cur < kBaseSize || readFull(a.sqd, b, kFrameSize, cur) <= 0) break;
        decodeFrame(b, f);
        if (f.id != kFrameId || f.type != kFreeFrame || !frameFits(f, cur, limit)) break;
        if (f.frameLength >= need && (!found || f.frameLength < pick.f.frameLength)) {
            pick = {cur, prev, f};
            found = true;
        }
        prev = cur;
        cur = f.next;
    }
    return found;
}

// Takes a picked frame off the free chain. Back pointers are trusted only
// when the frame they name points back.
bool unlinkFree(Area& a, const FreePick& p) {
    if (p.walkPrev) {
        if (!a.writeSqd32(uint64_t(p.walkPrev) + 4, p.f.next)) return false;
    } else {
        a.hdr.set(B_FREE, p.f.next);
        if (!a.writeSqd32(B_FREE, p.f.next)) return false;
    }
    if (p.f.next) {
        Frame n;
        uint8_t b[kFrameSize];
        if (readFull(a.sqd, b, kFrameSize, p.f.next) > 0) {
            decodeFrame(b, n);
            if (n.id == kFrameId && n.prev == p.ofs && !a.writeSqd32(uint64_t(p.f.next) + 8, p.walkPrev))
                return false;
        }
    }
    if (a.h(B_LASTFREE) == p.ofs) {
        a.hdr.set(B_LASTFREE, p.walkPrev);
        if (!a.writeSqd32(B_LASTFREE, p.walkPrev)) return false;
    }
    return true;
}

// Puts a frame that is off the message chain onto the end of the free chain;
// the base header is written by the caller.
bool addFree(Area& a, uint32_t ofs, Frame f) {
    uint32_t tail = a.h(B_LASTFREE);
    bool tailOk = false;
    if (tail) {
        Frame t;
        uint8_t b[kFrameSize];
        if (readFull(a.sqd, b, kFrameSize, tail) > 0) {
            decodeFrame(b, t);
            tailOk = t.id == kFrameId && t.type == kFreeFrame && t.next == 0 && tail != ofs;
        }
    }
    f.type = kFreeFrame;
    f.next = 0;
    f.prev = tailOk ? tail : 0;
    f.msgLength = 0;
    f.clen = 0;
    if (!a.writeFrame(ofs, f)) return false;
    if (tailOk) {
        if (!a.writeSqd32(uint64_t(tail) + 4, ofs)) return false;
        a.hdr.set(B_LASTFREE, ofs);
    } else if (a.h(B_FREE) == 0) {
        a.hdr.set(B_FREE, ofs);
        a.hdr.set(B_LASTFREE, ofs);
    }
    // else the free chain is broken: the frame is left out of it (leaked).
    return true;
}

// Frame contents to write: XMSG, control information, text.
struct Body {
    uint8_t xmsg[kXmsgSize];
    const uint8_t* ctrl;
    uint32_t clen;
    const uint8_t* text;
    uint32_t textlen;
    uint32_t frameNeed;  // 238 + clen + reserved text space
};

bool writeBody(Area& a, uint32_t ofs, Body& b, Frame* withHeader) {
    uint8_t hb[kFrameSize];
    iovec v[4];
    int n = 0;
    uint64_t at = uint64_t(ofs) + kFrameSize;
    if (withHeader) {
        encodeFrame(*withHeader, hb);
        v[n++] = {hb, kFrameSize};
        at = ofs;
    }
    v[n++] = {b.xmsg, kXmsgSize};
    if (b.clen) v[n++] = {const_cast<uint8_t*>(b.ctrl), b.clen};
    if (b.textlen) v[n++] = {const_cast<uint8_t*>(b.text), b.textlen};
    if (!writevFull(a.sqd, v, n, at)) {
        a.stale = true;
        return fail(MERR_NODS, "%s: write failed: %s", a.name(), std::strerror(errno));
    }
    return true;
}

// Marks the base as being changed: last_frame 0 fails the open check, so a
// writer that dies before the final header write leaves it for repair.
bool markChanging(Area& a) { return a.writeSqd32(B_LAST, 0); }

// A new frame at end_frame or in a free frame, written completely and off
// every chain: header (type 0, with the links given) and body.
bool placeFrame(Area& a, Body& b, uint32_t prev, uint32_t next, uint32_t& ofs, Frame& f, bool marked) {
    FreePick pick;
    f = Frame{};
    f.prev = prev;
    f.next = next;
    f.msgLength = kXmsgSize + b.clen + b.textlen;
    f.clen = b.clen;
    if (findFree(a, b.frameNeed, pick)) {
        // Taking a frame off the free chain takes several writes: under the
        // mark, a death in between is repaired. Body first: until the header
        // changes the frame is still free.
        if (!marked && !markChanging(a)) return false;
        a.stale = true;
        ofs = pick.ofs;
        f.frameLength = pick.f.frameLength;
        f.reserved = pick.f.reserved;
        return writeBody(a, ofs, b, nullptr) && unlinkFree(a, pick) && a.writeFrame(ofs, f);
    }
    uint64_t end = a.h(B_END);
    if (end + kFrameSize + b.frameNeed > 0xFFFFFFFFull)
        return fail(MERR_TOOBIG, "%s: the data file would pass 4 GB", a.name());
    ofs = uint32_t(end);
    f.frameLength = b.frameNeed;
    if (!writeBody(a, ofs, b, &f)) return false;
    uint64_t frameEnd = end + kFrameSize + f.frameLength;
    // The body write ended at the end of the text; reserved space beyond it
    // must exist in the file too.
    a.sqdSize = std::max(a.sqdSize, end + kFrameSize + kXmsgSize + b.clen + b.textlen);
    if (a.sqdSize < frameEnd) {
        // Asked of the file itself: ftruncate must only ever extend it.
        uint64_t now = fileSize(a.sqd);
        if (now < frameEnd && ::ftruncate(a.sqd, off_t(frameEnd)) != 0) {
            a.stale = true;
            return fail(MERR_NODS, "%s: cannot extend: %s", a.name(), std::strerror(errno));
        }
        a.sqdSize = std::max(now, frameEnd);
    }
    a.hdr.set(B_END, uint32_t(frameEnd));
    return true;
}

bool appendMessage(Area& a, Msg& m, Body& b) {
    uint32_t uid = a.h(B_UID), num = a.h(B_NUM), last = a.h(B_LAST);
    if (uid == 0 || uid == kInvalidUid) return fail(MERR_TOOBIG, "%s: no UMSGIDs left", a.name());
    put32(b.xmsg + 214, uid);
    put32(b.xmsg, get32(b.xmsg) | MSGUID);
    uint32_t ofs;
    Frame f;
    // 1. the frame, off every chain; 2. link it; 3. its index record; 4. the
    // base header. A death after 2 fails the open check and is repaired.
    if (!placeFrame(a, b, last, 0, ofs, f, false)) return false;
    bool linked = last ? a.writeSqd32(uint64_t(last) + 4, ofs) : a.writeSqd32(B_BEGIN, ofs);
    if (!linked) return false;
    // A failure from here unlinks the frame again, so that a full disk or an
    // I/O error leaves the message out, as the caller is told.
    auto undo = [&] {
        int saved = msgapierr;
        std::string detail = g_detail;
        if (last ? a.writeSqd32(uint64_t(last) + 4, 0) : a.writeSqd32(B_BEGIN, 0)) {
            int rc = ::ftruncate(a.sqi, off_t(uint64_t(num) * kIdxSize));
            (void)rc;
        }
        msgapierr = saved;
        g_detail = detail;
        a.stale = true;
        return false;
    };
    if (!a.writeRec(num, {ofs, uid, indexHash(b.xmsg)})) return undo();
    Base before = a.hdr;
    a.hdr.set(B_NUM, num + 1);
    a.hdr.set(B_HIGH, num + 1);
    a.hdr.set(B_UID, uid + 1);
    a.hdr.set(B_LAST, ofs);
    if (!last) a.hdr.set(B_BEGIN, ofs);
    if (!a.writeHeader()) {
        a.hdr = before;
        return undo();
    }
    a.stale = false;
    m.isNew = false;
    m.msgn = num + 1;
    m.uid = uid;
    a.publish();
    return true;
}


// Neighbours of a message frame, checked to point back at it before any of
// them is written.
bool checkNeighbours(Area& a, const Located& l) {
    uint64_t size = fileSize(a.sqd);
    if (l.f.prev) {
        Frame p;
        if (l.f.prev < kBaseSize || uint64_t(l.f.prev) + kFrameSize > size || !a.readFrame(l.f.prev, p) ||
            p.id != kFrameId || p.next != l.ofs)
            return fail(MERR_BADF, "%s: frame chain before message %u is damaged", a.name(), l.msgn);
    } else if (a.h(B_BEGIN) != l.ofs) {
        return fail(MERR_BADF, "%s: frame chain before message %u is damaged", a.name(), l.msgn);
    }
    if (l.f.next) {
        Frame n;
        if (l.f.next < kBaseSize || uint64_t(l.f.next) + kFrameSize > size || !a.readFrame(l.f.next, n) ||
            n.id != kFrameId || n.prev != l.ofs)
            return fail(MERR_BADF, "%s: frame chain after message %u is damaged", a.name(), l.msgn);
    } else if (a.h(B_LAST) != l.ofs) {
        return fail(MERR_BADF, "%s: frame chain after message %u is damaged", a.name(), l.msgn);
    }
    return true;
}

// Points the neighbours of old at neu (0 = remove old from the chain).
bool relink(Area& a, const Located& l, uint32_t neu) {
    uint32_t forPrev = neu ? neu : l.f.next, forNext = neu ? neu : l.f.prev;
    if (l.f.prev) {
        if (!a.writeSqd32(uint64_t(l.f.prev) + 4, forPrev)) return false;
    } else {
        a.hdr.set(B_BEGIN, forPrev);
        if (!a.writeSqd32(B_BEGIN, forPrev)) return false;
    }
    if (l.f.next) {
        if (!a.writeSqd32(uint64_t(l.f.next) + 8, forNext)) return false;
    } else {
        a.hdr.set(B_LAST, forNext);
    }
    return true;
}

bool rewriteMessage(Area& a, Msg& m, Body& b) {
    Located l;
    if (!locateMsg(m, l)) return false;
    put32(b.xmsg + 214, m.uid);
    put32(b.xmsg, get32(b.xmsg) | MSGUID);
    Area::Rec rec{l.ofs, m.uid, indexHash(b.xmsg)};
    if (b.frameNeed <= l.f.frameLength) {
        // Fits: text before header, then the index hash.
        Frame f = l.f;
        f.msgLength = kXmsgSize + b.clen + b.textlen;
        f.clen = b.clen;
        return writeBody(a, l.ofs, b, nullptr) && a.writeFrame(l.ofs, f) && a.writeRec(l.msgn - 1, rec);
    }
    if (!checkNeighbours(a, l)) return false;
    if (!markChanging(a)) return false;
    // From here a failure leaves the mark: the next call checks and repairs.
    uint32_t ofs;
    Frame f;
    if (!placeFrame(a, b, l.f.prev, l.f.next, ofs, f, true) || !relink(a, l, ofs) ||
        !a.writeRec(l.msgn - 1, {ofs, m.uid, rec.hash}) || !addFree(a, l.ofs, l.f) || !a.writeHeader()) {
        a.stale = true;
        return false;
    }
    a.stale = false;
    m.msgn = l.msgn;
    return true;
}

bool headerOnly(Area& a, Msg& m, uint8_t* xmsg) {
    Located l;
    if (!locateMsg(m, l)) return false;
    put32(xmsg + 214, m.uid);
    put32(xmsg, get32(xmsg) | MSGUID);
    if (!a.writeSqd(xmsg, kXmsgSize, uint64_t(l.ofs) + kFrameSize)) return false;
    uint8_t h[4];
    put32(h, indexHash(xmsg));
    return a.writeSqi(h, 4, uint64_t(l.msgn - 1) * kIdxSize + 8);
}

bool killMessage(Area& a, uint32_t msgn) {
    Located l;
    if (!locateNumber(a, msgn, l) || !checkNeighbours(a, l)) return false;
    uint32_t num = a.h(B_NUM);
    // Unlink, drop the index record, free the frame, then the clean header.
    if (!markChanging(a)) return false;
    a.stale = true;  // until the clean header is written
    if (!relink(a, l, 0)) return false;
    uint32_t tail = num - msgn;
    if (tail) {
        std::vector<uint8_t> recs(size_t(tail) * kIdxSize);
        if (!a.readSqi(recs.data(), recs.size(), uint64_t(msgn) * kIdxSize) ||
            !a.writeSqi(recs.data(), recs.size(), uint64_t(msgn - 1) * kIdxSize)) {
            a.stale = true;
            return false;
        }
    }
    if (::ftruncate(a.sqi, off_t(uint64_t(num - 1) * kIdxSize)) != 0) {
        a.stale = true;
        return fail(MERR_NODS, "%s: cannot truncate: %s", a.sqiPath.c_str(), std::strerror(errno));
    }
    if (!addFree(a, l.ofs, l.f)) return false;
    a.hdr.set(B_NUM, num - 1);
    a.hdr.set(B_HIGH, num - 1);
    if (!a.writeHeader()) return false;
    a.stale = false;
    a.publish();
    return true;
}

Area* areaOf(_msgapi* p) {
    if (!p || !p->impl) {
        fail(MERR_BADH, "bad area handle");
        return nullptr;
    }
    return p->impl;
}

Msg* msgOf(_msgh* p) {
    if (!p || !p->impl) {
        fail(MERR_BADH, "bad message handle");
        return nullptr;
    }
    return p->impl;
}

}  // namespace
}  // namespace msgapi_detail

using namespace msgapi_detail;

int MsgOpenApi(MsgApiSetup*) {
    return 0;
}

int MsgCloseApi() {
    poolFlush();
    return 0;
}

namespace {

// Kept descriptors of this area, when there are any and both paths still
// name their files. 1: the area is open, locked and checked; 0: nothing
// usable was kept (open the files afresh); -1: the check failed.
int openParked(Area& a) {
    Parked p;
    if (!poolTake(a.sqdPath, p)) return 0;
    a.sqd = p.sqd;
    a.sqi = p.sqi;
    a.sqdId = p.sqdId;
    a.sqiId = p.sqiId;
    a.haveIds = true;
    auto discard = [&] {
        ::close(a.sqd);
        ::close(a.sqi);
        a.sqd = a.sqi = -1;
        a.haveIds = false;
        return 0;
    };
    if (!takeLock(a)) return discard();
    // Under the lock: the paths name the kept files, and the sizes are those
    // the check needs.
    FileId did, iid;
    uint64_t sizes[2];
    if (!statPath(a.sqdPath, did, sizes[0]) || !statPath(a.sqiPath, iid, sizes[1]) || !(did == a.sqdId) ||
        !(iid == a.sqiId)) {
        dropLock(a);
        return discard();
    }
    a.lockDepth = 1;
    a.stale = true;
    return loadAndCheck(a, sizes) ? 1 : -1;
}

bool openFresh(Area& a) {
    a.sqd = ::open(a.sqdPath.c_str(), O_RDWR | O_CLOEXEC | (a.mayCreate ? O_CREAT : 0), 0666);
    if (a.sqd < 0)
        return fail(errno == ENOENT ? MERR_NOENT : MERR_EACCES, "%s: %s", a.sqdPath.c_str(), std::strerror(errno));
    // A missing index is created (empty) and filled by the open check's repair.
    a.sqi = ::open(a.sqiPath.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, 0666);
    if (a.sqi < 0) return fail(MERR_EACCES, "%s: %s", a.sqiPath.c_str(), std::strerror(errno));
    // Reads need not update the access time: after each append it would
    // be one more inode write per read. Only the owner may ask this; for
    // other users' files reads update it as before.
    for (int fd : {a.sqd, a.sqi}) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NOATIME);
    }
    struct stat ds, is;
    if (::fstat(a.sqd, &ds) == 0 && ::fstat(a.sqi, &is) == 0) {
        a.sqdId = fileId(ds);
        a.sqiId = fileId(is);
        a.haveIds = true;
    }
    if (!takeLock(a)) return false;
    a.lockDepth = 1;
    a.stale = true;
    return loadAndCheck(a);
}

_msgapi* openArea(const char* path, int mode, int type, bool keepLock) {
    if (!path || !*path) {
        fail(MERR_BADA, "no area path");
        return nullptr;
    }
    if ((type & 0x7F) != MSGTYPE_SQUISH || (mode != MSGAREA_NORMAL && mode != MSGAREA_CRIFNEC)) {
        fail(MERR_BADA, "%s: unsupported area type %d or mode %d", path, type, mode);
        return nullptr;
    }
    auto* a = new (std::nothrow) Area;
    if (!a) {
        fail(MERR_NOMEM, "out of memory");
        return nullptr;
    }
    a->sqdPath = std::string(path) + ".sqd";
    a->sqiPath = std::string(path) + ".sqi";
    a->mayCreate = mode == MSGAREA_CRIFNEC;
    a->pub.impl = a;
    int parked = openParked(*a);
    bool ok = parked > 0 || (parked == 0 && openFresh(*a));
    if (!ok) {
        if (a->lockDepth > 0) dropLock(*a);
        delete a;  // keeps msgapierr and the detail
        return nullptr;
    }
    // With keepLock the hold becomes MsgLock's: the check just made under
    // this lock stays true as long as the lock is not let go.
    if (!keepLock) {
        dropLock(*a);
        a->lockDepth = 0;
    }
    return &a->pub;
}
}  // namespace

_msgapi* MsgOpenArea(const char* path, int mode, int type) {
    return openArea(path, mode, type, false);
}

_msgapi* MsgOpenAreaLocked(const char* path, int mode, int type) {
    return openArea(path, mode, type, true);
}

int MsgCloseArea(_msgapi* area) {
    Area* a = areaOf(area);
    if (!a) return -1;
    if (a->openMsgs > 0) {
        fail(MERR_EOPEN, "%s: %d messages still open", a->name(), a->openMsgs);
        return -1;
    }
    if (a->lockDepth > 0) dropLock(*a);
    if (a->haveIds) {
        poolPark({a->sqdPath, a->sqd, a->sqi, a->sqdId, a->sqiId});
        a->sqd = a->sqi = -1;
    }
    a->pub.impl = nullptr;
    delete a;
    return 0;
}

int MsgLock(_msgapi* area) {
    Area* a = areaOf(area);
    if (!a) return -1;
    if (a->lockDepth == 0) {
        if (!takeLock(*a)) return -1;
        a->stale = true;
    }
    ++a->lockDepth;
    if (a->stale && !loadAndCheck(*a)) {
        if (--a->lockDepth == 0) dropLock(*a);
        return -1;
    }
    return 0;
}

int MsgUnlock(_msgapi* area) {
    Area* a = areaOf(area);
    if (!a) return -1;
    if (a->lockDepth == 0) {
        fail(MERR_BADA, "%s: not locked", a->name());
        return -1;
    }
    if (--a->lockDepth == 0) dropLock(*a);
    return 0;
}

_msgh* MsgOpenMsg(_msgapi* area, int mode, uint32_t msgn) {
    Area* a = areaOf(area);
    if (!a) return nullptr;
    if (mode < MOPEN_CREATE || mode > MOPEN_RW) {
        fail(MERR_BADA, "%s: bad open mode %d", a->name(), mode);
        return nullptr;
    }
    Guard g(*a);
    if (!g.enter()) return nullptr;
    auto* m = new (std::nothrow) Msg;
    if (!m) {
        fail(MERR_NOMEM, "out of memory");
        return nullptr;
    }
    m->area = a;
    m->mode = mode;
    if (mode == MOPEN_CREATE && msgn == 0) {
        m->isNew = true;
    } else {
        Located l;
        Area::Rec r;
        if (!locateNumber(*a, msgn, l, &r)) {
            delete m;
            return nullptr;
        }
        m->msgn = msgn;
        m->uid = r.uid;
    }
    m->pub.impl = m;
    ++a->openMsgs;
    return &m->pub;
}

int MsgCloseMsg(_msgh* msgh) {
    Msg* m = msgOf(msgh);
    if (!m) return -1;
    --m->area->openMsgs;
    m->pub.impl = nullptr;
    delete m;
    return 0;
}

int32_t MsgReadMsg(_msgh* msgh, _xmsg* msg, uint32_t textOffset, uint32_t bytes, uint8_t* text, uint32_t clen,
                   uint8_t* ctxt) {
    Msg* m = msgOf(msgh);
    if (!m) return -1;
    Area& a = *m->area;
    Guard g(a);
    Located l;
    if (!g.enter() || !locateMsg(*m, l)) return -1;
    if (msg) {
        uint8_t x[kXmsgSize];
        if (!a.readSqd(x, kXmsgSize, uint64_t(l.ofs) + kFrameSize, "message header")) return -1;
        decodeXmsg(x, *msg);
    }
    uint32_t got = 0;
    if (ctxt && clen > 0) {
        Span p;
        if (!ctrlSpan(a, l, p) || !readSpan(a, p, 0, clen, ctxt, got)) return -1;
    }
    got = 0;
    if (text && bytes > 0) {
        Span p;
        if (!textSpan(a, l, p) || !readSpan(a, p, textOffset, bytes, text, got)) return -1;
    }
    return int32_t(got);
}

int MsgWriteMsg(_msgh* msgh, int append, _xmsg* msg, const uint8_t* text, uint32_t textlen, uint32_t totlen,
                uint32_t clen, const uint8_t* ctxt) {
    Msg* m = msgOf(msgh);
    if (!m) return -1;
    Area& a = *m->area;
    if (m->mode == MOPEN_READ) {
        fail(MERR_BADA, "%s: message opened for reading", a.name());
        return -1;
    }
    if (append != 0) { fail(MERR_BADA, "%s: appending to a message is not supported", a.name()); return -1; }
    if (!msg) { fail(MERR_BADA, "%s: no message header", a.name()); return -1; }
    if ((textlen && !text) || (clen && !ctxt))
        { fail(MERR_BADA, "%s: length without data", a.name()); return -1; }
    Guard g(a);
    if (!g.enter()) return -1;
    Body b;
    encodeXmsg(*msg, b.xmsg);
    bool headerOnlyWrite = !text && !ctxt && !m->isNew;
    if (headerOnlyWrite) {
        if (!headerOnly(a, *m, b.xmsg)) return -1;
        msg->attr |= MSGUID;
        msg->umsgid = m->uid;
        return 0;
    }
    uint64_t need = uint64_t(kXmsgSize) + clen + std::max(textlen, totlen);
    if (need > 0x7FFFFFFFull) { fail(MERR_TOOBIG, "%s: message of %llu bytes", a.name(),
                                          (unsigned long long)need); return -1; }
    b.ctrl = ctxt;
    b.clen = clen;
    b.text = text;
    b.textlen = textlen;
    b.frameNeed = uint32_t(need);
    bool ok = m->isNew ? appendMessage(a, *m, b) : rewriteMessage(a, *m, b);
    if (!ok) return -1;
    msg->attr |= MSGUID;
    msg->umsgid = m->uid;
    return 0;
}

int MsgKillMsg(_msgapi* area, uint32_t msgn) {
    Area* a = areaOf(area);
    if (!a) return -1;
    Guard g(*a);
    if (!g.enter() || !killMessage(*a, msgn)) return -1;
    return 0;
}

uint32_t MsgMsgnToUid(_msgapi* area, uint32_t msgn) {
    Area* a = areaOf(area);
    if (!a) return 0;
    Guard g(*a);
    if (!g.enter()) return 0;
    if (msgn == 0 || msgn > a->h(B_NUM)) {
        fail(MERR_NOENT, "%s: no message %u", a->name(), msgn);
        return 0;
    }
    Area::Rec r;
    if (!a->readRec(msgn - 1, r) || r.uid == kInvalidUid) return 0;
    return r.uid;
}

uint32_t MsgUidToMsgn(_msgapi* area, uint32_t umsgid, int type) {
    Area* a = areaOf(area);
    if (!a) return 0;
    Guard g(*a);
    uint32_t n = 0;
    if (!g.enter() || !searchUid(*a, umsgid, type, n)) return 0;
    return n;
}

namespace {
uint32_t spanLen(_msgh* msgh, bool ctrl) {
    Msg* m = msgOf(msgh);
    if (!m || m->isNew) return 0;
    Area& a = *m->area;
    Guard g(a);
    Located l;
    Span p;
    if (!g.enter() || !locateMsg(*m, l)) return 0;
    if (!(ctrl ? ctrlSpan(a, l, p) : textSpan(a, l, p))) return 0;
    return p.logical;
}
}  // namespace

uint32_t MsgGetTextLen(_msgh* msgh) { return spanLen(msgh, false); }
uint32_t MsgGetCtrlLen(_msgh* msgh) { return spanLen(msgh, true); }

uint32_t MsgGetNumMsg(_msgapi* area) {
    Area* a = areaOf(area);
    if (!a) return 0;
    Guard g(*a);
    if (!g.enter()) return 0;
    return a->h(B_NUM);
}

uint32_t MsgGetHighMsg(_msgapi* area) {
    Area* a = areaOf(area);
    if (!a) return 0;
    Guard g(*a);
    if (!g.enter()) return 0;
    return a->h(B_HIGH);
}
