#pragma once
// Shared inside the Squish message base layer: on-disk constants, byte
// codecs, file I/O helpers and the area record. Not part of the public API.

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/msgapi/msgapi.h"

namespace msgapi_detail {

extern thread_local int g_error;
extern thread_local std::string g_detail;
// A repair's line for the caller (MsgTakeRepairNotes).
void noteRepair(std::string line);

inline constexpr uint32_t kFrameId = 0xAFAE4453u;
inline constexpr uint32_t kBaseSize = 256;
inline constexpr uint32_t kFrameSize = 28;
inline constexpr uint32_t kXmsgSize = 238;
inline constexpr uint32_t kIdxSize = 12;
inline constexpr uint16_t kMsgFrame = 0;
inline constexpr uint16_t kFreeFrame = 1;
inline constexpr uint16_t kReservedFrame = 2;
inline constexpr uint16_t kUpdateFrame = 3;
inline constexpr uint32_t kInvalidUid = 0xFFFFFFFFu;
// Free frames looked at for a best fit; the chain may be long and appends
// must not cost more as it grows.
inline constexpr int kFreeSearch = 16;

// Base header offsets.
inline constexpr uint32_t B_LEN = 0, B_NUM = 4, B_HIGH = 8, B_UID = 20, B_BEGIN = 104, B_LAST = 108,
                   B_FREE = 112, B_LASTFREE = 116, B_END = 120, B_SZHDR = 130;
// Our own "being changed" mark: the last word of the reserved part of the
// base header, which other Squish programs keep as they find it and never
// act on. Fields they do act on (last_frame above all) always hold real
// values, so a death halfway leaves them an area they can append to.
inline constexpr uint32_t B_MARK = 252;
inline constexpr uint32_t kChangingMark = 0x6B726D51u;  // "Qmrk"

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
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

inline void decodeFrame(const uint8_t* p, Frame& f) {
    f.id = get32(p);
    f.next = get32(p + 4);
    f.prev = get32(p + 8);
    f.frameLength = get32(p + 12);
    f.msgLength = get32(p + 16);
    f.clen = get32(p + 20);
    f.type = get16(p + 24);
    f.reserved = get16(p + 26);
}
inline void encodeFrame(const Frame& f, uint8_t* p) {
    put32(p, f.id);
    put32(p + 4, f.next);
    put32(p + 8, f.prev);
    put32(p + 12, f.frameLength);
    put32(p + 16, f.msgLength);
    put32(p + 20, f.clen);
    put16(p + 24, f.type);
    put16(p + 26, f.reserved);
}

void encodeXmsg(const _xmsg& x, uint8_t* p);
void decodeXmsg(const uint8_t* p, _xmsg& x);
// Index hash of an encoded XMSG: to name (bounded by its field) and read bit.
uint32_t indexHash(const uint8_t* xmsg);

// Sets msgapierr and the detail line; returns false.
bool fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// 1 = all read, 0 = end of file first, -1 = error.
int readFull(int fd, void* buf, size_t n, uint64_t ofs);
bool writevFull(int fd, iovec* iov, int cnt, uint64_t ofs);
bool writeFull(int fd, const void* buf, size_t n, uint64_t ofs);
uint64_t fileSize(int fd);
// ftruncate through the same write point as the writes.
bool truncateFile(int fd, uint64_t size);

// Called before every write to the area files (writes and truncations).
// Tests set it to stop a writer at a chosen write; null otherwise.
extern void (*g_beforeWrite)();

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
FileId fileId(const struct stat& st);
// What a path names now, with its size.
bool statPath(const std::string& path, FileId& id, uint64_t& size);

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
    // Changes with every fresh check and every change of ours: what a
    // message handle found under one value still holds while it lasts.
    uint64_t version = 1;
    bool mayCreate = false;
    // Opened with MSGAREA_READONLY: read lock, nothing written, no repair;
    // needsRepair when the last check failed (counts then come from the
    // index, see loadAndCheck).
    bool readOnly = false;
    bool needsRepair = false;
    // The change mark is set in the file (and in hdr); markWas is the
    // reserved word it replaced, put back by the final header write.
    bool marked = false;
    uint32_t markWas = 0;
    int openMsgs = 0;
    Base hdr{};
    _msgapi pub{};
    // What was read of the .sqd in one go behind a located frame header (the
    // message header and the start of its control information), so that
    // reading them next costs no call. Valid only while the lock is held and
    // nothing was written: every write, and taking or letting go the lock,
    // drops it.
    uint64_t aheadAt = 0;
    std::vector<uint8_t> ahead;
    void dropAhead() { ahead.clear(); }
    // Index records read under the lock, a block of them at a time, so that
    // a search or a run of opens reads each block once. Our own index
    // writes go into it too; it is dropped whenever the lock is taken or let
    // go, the index is cut or a write of it fails.
    static constexpr uint32_t kIndexBlock = 1024;  // records
    uint64_t indexAt = 0;
    std::vector<uint8_t> indexBlock;
    void dropIndex() { indexBlock.clear(); }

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
        if (!ahead.empty() && ofs >= aheadAt && ofs - aheadAt <= ahead.size() && n <= ahead.size() - (ofs - aheadAt)) {
            std::memcpy(buf, ahead.data() + (ofs - aheadAt), n);
            return true;
        }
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
        dropAhead();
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
        dropAhead();
        if (writeFull(sqi, buf, n, ofs)) {
            const uint64_t end = indexAt + indexBlock.size();
            if (ofs < end && ofs + n > indexAt) {
                const uint64_t from = std::max(ofs, indexAt), to = std::min(ofs + n, end);
                std::memcpy(indexBlock.data() + (from - indexAt), static_cast<const uint8_t*>(buf) + (from - ofs),
                            to - from);
            }
            return true;
        }
        dropIndex();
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
    // readFrame of a message frame, reading on in the same call as far as
    // the message header and `extra` bytes after it (not past `size`).
    bool readFrameAhead(uint32_t ofs, Frame& f, uint64_t size, size_t extra) {
        if (ofs >= size || size - ofs < kFrameSize) return readFrame(ofs, f);
        const size_t want = size_t(std::min<uint64_t>(kFrameSize + kXmsgSize + extra, size - ofs));
        dropAhead();
        std::vector<uint8_t> buf(want);
        if (!readSqd(buf.data(), want, ofs, "frame")) return false;
        decodeFrame(buf.data(), f);
        ahead = std::move(buf);
        aheadAt = ofs;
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
        const uint64_t ofs = uint64_t(i) * kIdxSize;
        if (ofs < indexAt || ofs + kIdxSize > indexAt + indexBlock.size()) {
            const uint32_t num = h(B_NUM);
            if (i >= num) {
                uint8_t b[kIdxSize];
                if (!readSqi(b, kIdxSize, ofs)) return false;
                r = {get32(b), get32(b + 4), get32(b + 8)};
                return true;
            }
            const uint32_t first = i / kIndexBlock * kIndexBlock;
            std::vector<uint8_t> block(size_t(std::min(num - first, kIndexBlock)) * kIdxSize);
            if (!readSqi(block.data(), block.size(), uint64_t(first) * kIdxSize)) return false;
            indexBlock = std::move(block);
            indexAt = uint64_t(first) * kIdxSize;
        }
        const uint8_t* b = indexBlock.data() + (ofs - indexAt);
        r = {get32(b), get32(b + 4), get32(b + 8)};
        return true;
    }
    // Cuts the index, with what is kept of it in memory.
    bool truncateSqi(uint64_t size) {
        dropIndex();
        return truncateFile(sqi, size);
    }
    bool writeRec(uint32_t i, const Rec& r) {
        uint8_t b[kIdxSize];
        put32(b, r.ofs);
        put32(b + 4, r.uid);
        put32(b + 8, r.hash);
        return writeSqi(b, kIdxSize, uint64_t(i) * kIdxSize);
    }
};

struct Msg {
    Area* area = nullptr;
    int mode = 0;
    bool isNew = false;
    uint32_t msgn = 0, uid = 0;
    // Where the message was last found, under area->version `foundIn` (0:
    // not found yet), and the lengths handed out (0: not known yet).
    uint64_t foundIn = 0;
    uint32_t foundOfs = 0;
    Frame foundFrame;
    uint32_t foundHash = 0;
    uint32_t ctrlLogical = 0, textLogical = 0;
    _msgh pub{};
};

// A frame that holds a message, checked against the file before use.
inline bool frameFits(const Frame& f, uint32_t ofs, uint64_t size) {
    return ofs >= kBaseSize && uint64_t(ofs) + kFrameSize <= size &&
           uint64_t(f.frameLength) <= size - ofs - kFrameSize;
}
inline bool messageLengthsAgree(const Frame& f) {
    return f.msgLength <= f.frameLength && f.msgLength >= kXmsgSize && f.clen <= f.msgLength - kXmsgSize;
}

// Kept descriptors of closed areas (msgapi_pool.cpp).
struct Parked {
    std::string sqdPath;
    int sqd, sqi;
    FileId sqdId, sqiId;
};
bool poolTake(const std::string& sqdPath, Parked& out);
void poolPark(Parked item);
void poolFlush();

// Reads the base header afresh and checks it; repairs when needed
// (msgapi_repair.cpp). The sizes of both files may be given when they were
// just taken under the lock.
bool loadAndCheck(Area& a, const uint64_t* knownSizes = nullptr);

}  // namespace msgapi_detail
