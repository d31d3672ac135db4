// Squish message base: errors, DOS stamps, the index hash, the XMSG codec
// and the file I/O helpers. Every field is read and written by offset,
// little-endian, never by casting a struct.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/msgapi/msgapi_internal.h"
#include "platform/posixfile/posixfile.h"

namespace msgapi_detail {
thread_local int g_error = 0;
thread_local std::string g_detail;
thread_local std::vector<std::string> g_repairNotes;

void noteRepair(std::string line) {
    // A caller that never takes them must not make them grow without end.
    constexpr size_t kKept = 32;
    if (g_repairNotes.size() >= kKept) g_repairNotes.erase(g_repairNotes.begin());
    g_repairNotes.push_back(std::move(line));
}
}  // namespace msgapi_detail

using msgapi_detail::g_detail;
using msgapi_detail::g_error;

int* msgapiErrorLocation() { return &g_error; }

const std::string& MsgErrorDetail() { return g_detail; }

std::vector<std::string> MsgTakeRepairNotes() {
    std::vector<std::string> out;
    out.swap(msgapi_detail::g_repairNotes);
    return out;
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
    const qv::ReadResult r = qv::preadFull(fd, buf, n, ofs);
    if (r.error != 0) {
        errno = r.error;
        return -1;
    }
    return r.bytes == n ? 1 : 0;
}

void (*g_beforeWrite)() = nullptr;

bool truncateFile(int fd, uint64_t size) {
    if (g_beforeWrite) g_beforeWrite();
    return ::ftruncate(fd, off_t(size)) == 0;
}

bool writevFull(int fd, iovec* iov, int cnt, uint64_t ofs) {
    if (g_beforeWrite) g_beforeWrite();
    return qv::pwritevFull(fd, iov, cnt, ofs);
}

// One buffer: pwrite, which spares the kernel copying an iovec array.
bool writeFull(int fd, const void* buf, size_t n, uint64_t ofs) {
    if (g_beforeWrite) g_beforeWrite();
    return qv::pwriteFull(fd, buf, n, ofs);
}

uint64_t fileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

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

}  // namespace msgapi_detail
