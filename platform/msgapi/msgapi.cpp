// Squish message base: the operations, the lock and the write orders.
// docs/squish.md explains the lock, the write orders and the repair done
// when an area was left half-written.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/msgapi/msgapi_internal.h"
#include "platform/posixfile/posixfile.h"

namespace msgapi_detail {

namespace {

bool takeLock(Area& a) {
    struct flock fl{};
    // A reader shares the byte with other readers; writers wait for it.
    fl.l_type = a.readOnly ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    a.dropAhead();  // another program may write before we hold the lock
    a.dropIndex();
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
    a.dropAhead();
    a.dropIndex();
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

// A change of ours, done or not: what handles found before may have moved.
class Changing {
public:
    explicit Changing(Area& a) : a_(a) {}
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;
    ~Changing() { ++a_.version; }

private:
    Area& a_;
};

// Bytes of control information read together with a located frame.
constexpr size_t kReadAhead = 256;

// Where a message is now: found by its UMSGID, its number may have moved.
struct Located {
    uint32_t msgn = 0;
    uint32_t ofs = 0;
    Frame f;
    uint32_t hash = 0;  // of its index record
};

// `known`: the message's index record, when the caller has just read it.
bool locateNumber(Area& a, uint32_t msgn, Located& loc, Area::Rec* recOut = nullptr,
                  const Area::Rec* known = nullptr) {
    if (msgn == 0 || msgn > a.h(B_NUM)) return fail(MERR_NOENT, "%s: no message %u", a.name(), msgn);
    Area::Rec r;
    if (known) r = *known;
    else if (!a.readRec(msgn - 1, r)) return false;
    if (recOut) *recOut = r;
    loc.hash = r.hash;
    if (r.ofs == 0 || r.uid == kInvalidUid) return fail(MERR_BADMSG, "%s: message %u: invalid index record", a.name(), msgn);
    // Known under the lock: the check's size, kept up to date by our writes.
    const uint64_t size = a.sqdSize;
    if (r.ofs < kBaseSize || uint64_t(r.ofs) + kFrameSize > size)
        return fail(MERR_BADMSG, "%s: message %u: index points past the end of the file", a.name(), msgn);
    // The message header and the start of the control information come with
    // the frame header: reading them next costs nothing.
    if (!a.readFrameAhead(r.ofs, loc.f, size, kReadAhead)) return false;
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

// Search of the index by UMSGID; returns the record position. UMSGIDs
// ascend and are mostly dense (one more per message, gaps where messages
// were killed), so the first guess is where the UMSGID would be without
// gaps, which in an area without kills is the record itself: one read
// instead of about log2(n). Guesses alternate with halvings, so the reads
// stay within twice a binary search's.
bool searchUid(Area& a, uint32_t uid, int type, uint32_t& msgn) {
    uint32_t lo = 0, hi = a.h(B_NUM);  // first record with uid >= wanted
    // The UMSGIDs of records lo .. hi - 1 lie between these two.
    uint64_t below = 0, above = a.h(B_UID);
    bool guess = true;
    bool exact = false;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (guess && uid > below && uid < above) {
            const uint64_t at = lo + (uint64_t(uid) - below - 1) * (hi - lo) / (above - below - 1);
            mid = uint32_t(std::min<uint64_t>(at, hi - 1));
        }
        guess = !guess;
        Area::Rec r;
        if (!a.readRec(mid, r)) return false;
        if (r.uid == uid) {
            lo = mid;
            exact = true;
            break;
        }
        if (r.uid < uid) {
            lo = mid + 1;
            below = r.uid;
        } else {
            hi = mid;
            above = r.uid;
        }
    }
    msgn = 0;
    if (exact) msgn = lo + 1;
    else if (type == UID_NEXT && lo < a.h(B_NUM)) msgn = lo + 1;
    else if (type == UID_PREV && lo > 0) msgn = lo;
    return true;
}

// Remembers where the message is, for the handle's next calls while nothing
// has changed (the lock held throughout, no change of ours).
void noteFound(Msg& m, const Located& loc) {
    if (m.foundIn != m.area->version || m.foundOfs != loc.ofs) m.ctrlLogical = m.textLogical = 0;
    m.foundIn = m.area->version;
    m.foundOfs = loc.ofs;
    m.foundFrame = loc.f;
    m.foundHash = loc.hash;
}

bool locateMsg(Msg& m, Located& loc) {
    Area& a = *m.area;
    if (m.isNew) return fail(MERR_NOENT, "%s: message not written yet", a.name());
    if (m.foundIn == a.version) {
        loc = {m.msgn, m.foundOfs, m.foundFrame, m.foundHash};
        return true;
    }
    bool found = false;
    if (m.msgn >= 1 && m.msgn <= a.h(B_NUM)) {
        Area::Rec r;
        if (!a.readRec(m.msgn - 1, r)) return false;
        if (r.uid == m.uid) {
            if (!locateNumber(a, m.msgn, loc, nullptr, &r)) return false;
            found = true;
        }
    }
    if (!found) {
        uint32_t n;
        if (!searchUid(a, m.uid, UID_EXACT, n)) return false;
        if (n == 0) return fail(MERR_NOENT, "%s: message with UMSGID %u was deleted", a.name(), m.uid);
        m.msgn = n;
        if (!locateNumber(a, n, loc)) return false;
    }
    noteFound(m, loc);
    return true;
}

// Text and control information as handed out: stored bytes plus a closing
// NUL when the file holds none.
struct Span {
    uint64_t at;        // file offset of the stored bytes
    uint32_t stored;    // stored length
    uint32_t logical;   // length handed out
};

// `logical`: the length handed out, when the handle knows it already (0:
// the closing byte is read to find out).
bool spanAt(Area& a, uint64_t at, uint32_t stored, uint32_t& logical, Span& p) {
    p = {at, stored, stored + 1};
    if (logical) {
        p.logical = logical;
        return true;
    }
    if (stored > 0) {
        uint8_t last;
        if (!a.readSqd(&last, 1, at + stored - 1, "message")) return false;
        if (last == 0) p.logical = stored;
    }
    logical = p.logical;
    return true;
}
bool textSpan(Area& a, Msg& m, const Located& l, Span& p) {
    return spanAt(a, uint64_t(l.ofs) + kFrameSize + kXmsgSize + l.f.clen, l.f.msgLength - kXmsgSize - l.f.clen,
                  m.textLogical, p);
}
bool ctrlSpan(Area& a, Msg& m, const Located& l, Span& p) {
    return spanAt(a, uint64_t(l.ofs) + kFrameSize + kXmsgSize, l.f.clen, m.ctrlLogical, p);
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
    a.dropAhead();
    if (!writevFull(a.sqd, v, n, at)) {
        a.stale = true;
        return fail(MERR_NODS, "%s: write failed: %s", a.name(), std::strerror(errno));
    }
    return true;
}

// Marks the base as being changed, for changes whose half-done states the
// constant-time check cannot see: the mark fails the check, so a writer that
// dies before the final header write leaves the area for repair.
bool markChanging(Area& a) {
    a.markWas = a.h(B_MARK);
    a.hdr.set(B_MARK, kChangingMark);
    a.marked = true;
    a.stale = true;  // until the final header write
    return a.writeSqd32(B_MARK, kChangingMark);
}

// The last write of a change: the base header, with the mark taken away.
bool writeFinalHeader(Area& a) {
    if (a.marked) a.hdr.set(B_MARK, a.markWas);
    if (!a.writeHeader()) return false;
    a.marked = false;
    a.stale = false;
    return true;
}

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
        a.dropAhead();
        if (now < frameEnd && !truncateFile(a.sqd, frameEnd)) {
            a.stale = true;
            return fail(MERR_NODS, "%s: cannot extend: %s", a.name(), std::strerror(errno));
        }
        a.sqdSize = std::max(now, frameEnd);
    }
    a.hdr.set(B_END, uint32_t(frameEnd));
    // A frame that is to be linked inside the chain must lie below end_frame
    // first: another program appends at end_frame.
    return !marked || a.writeHeader();
}

bool appendMessage(Area& a, Msg& m, Body& b) {
    uint32_t uid = a.h(B_UID), num = a.h(B_NUM), last = a.h(B_LAST);
    if (uid == 0 || uid == kInvalidUid) return fail(MERR_TOOBIG, "%s: no UMSGIDs left", a.name());
    put32(b.xmsg + 214, uid);
    put32(b.xmsg, get32(b.xmsg) | MSGUID);
    uint32_t ofs;
    Frame f;
    // 1. the frame, off every chain; 2. link it past last_frame; 3. its index
    // record; 4. the base header. Until 4 other programs see the area as it
    // was; a death after 2 fails our open check and is repaired. An empty
    // area is linked by the base header alone.
    if (!placeFrame(a, b, last, 0, ofs, f, false)) return false;
    if (last && !a.writeSqd32(uint64_t(last) + 4, ofs)) return false;
    // A failure from here unlinks the frame again, so that a full disk or an
    // I/O error leaves the message out, as the caller is told.
    auto undo = [&] {
        int saved = msgapierr;
        std::string detail = g_detail;
        if (!last || a.writeSqd32(uint64_t(last) + 4, 0)) a.truncateSqi(uint64_t(num) * kIdxSize);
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
    if (!writeFinalHeader(a)) {
        a.hdr = before;
        return undo();
    }
    m.isNew = false;
    m.msgn = num + 1;
    m.uid = uid;
    a.publish();
    return true;
}


// Neighbours of a message frame, checked to point back at it before any of
// them is written.
bool checkNeighbours(Area& a, const Located& l) {
    const uint64_t size = a.sqdSize;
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
    // From the mark on, a failure leaves it: the next call checks and repairs.
    if (!markChanging(a)) return false;
    const uint32_t prev = l.f.prev, next = l.f.next, old = l.ofs;
    uint32_t ofs;
    Frame f;
    if (!placeFrame(a, b, prev, next, ofs, f, true)) return false;
    // The new frame takes the old one's place. Every write leaves the chain
    // as long as num_msg says, except that of the last of several messages
    // (below).
    const Area::Rec neu{ofs, m.uid, rec.hash};
    bool ok;
    if (next) {
        if (prev) {
            ok = a.writeSqd32(uint64_t(prev) + 4, ofs);
        } else {
            a.hdr.set(B_BEGIN, ofs);
            ok = a.writeHeader();
        }
        ok = ok && a.writeSqd32(uint64_t(next) + 8, ofs) && a.writeRec(l.msgn - 1, neu);
    } else if (!prev) {
        a.hdr.set(B_BEGIN, ofs);
        a.hdr.set(B_LAST, ofs);
        ok = a.writeRec(l.msgn - 1, neu) && a.writeHeader();
    } else {
        // The last message: last_frame and the previous frame's next_frame
        // cannot change together. The new frame goes behind the old one
        // first, so that between the two writes the chain runs through both
        // and an append by last_frame keeps every message; the repair keeps
        // the frame the index names.
        a.hdr.set(B_LAST, ofs);
        ok = a.writeSqd32(uint64_t(old) + 4, ofs) && a.writeRec(l.msgn - 1, neu) && a.writeHeader() &&
             a.writeSqd32(uint64_t(prev) + 4, ofs);
    }
    if (!ok || !addFree(a, old, l.f) || !writeFinalHeader(a)) return false;
    m.msgn = l.msgn;
    return true;
}

bool headerOnly(Area& a, Msg& m, uint8_t* xmsg) {
    Located l;
    if (!locateMsg(m, l)) return false;
    put32(xmsg + 214, m.uid);
    put32(xmsg, get32(xmsg) | MSGUID);
    if (!a.writeSqd(xmsg, kXmsgSize, uint64_t(l.ofs) + kFrameSize)) return false;
    // Reply links leave the hash (to name, read bit) as it was: no write.
    const uint32_t hash = indexHash(xmsg);
    if (hash == l.hash) return true;
    uint8_t h[4];
    put32(h, hash);
    return a.writeSqi(h, 4, uint64_t(l.msgn - 1) * kIdxSize + 8);
}

bool killMessage(Area& a, uint32_t msgn) {
    Located l;
    if (!locateNumber(a, msgn, l) || !checkNeighbours(a, l)) return false;
    const uint32_t num = a.h(B_NUM), prev = l.f.prev, next = l.f.next;
    // From the mark on, a failure leaves it: the next call checks and repairs.
    if (!markChanging(a)) return false;
    // 1. The later index records move down. The last one stays twice until
    // the truncation, so an append by num_msg in between overwrites a copy.
    const uint32_t tail = num - msgn;
    if (tail) {
        std::vector<uint8_t> recs(size_t(tail) * kIdxSize);
        if (!a.readSqi(recs.data(), recs.size(), uint64_t(msgn) * kIdxSize) ||
            !a.writeSqi(recs.data(), recs.size(), uint64_t(msgn - 1) * kIdxSize))
            return false;
    }
    // 2. Out of the chain, with num_msg in the same base header write where
    // the frame hangs at either end. In the middle the previous frame's
    // next_frame must change on its own: for that one write the chain is one
    // frame shorter than num_msg says, and still ends at last_frame.
    bool ok = true;
    if (!prev && !next) {
        a.hdr.set(B_BEGIN, 0);
        a.hdr.set(B_LAST, 0);
    } else if (!prev) {
        ok = a.writeSqd32(uint64_t(next) + 8, 0);
        a.hdr.set(B_BEGIN, next);
    } else if (!next) {
        a.hdr.set(B_LAST, prev);
    } else {
        ok = a.writeSqd32(uint64_t(next) + 8, prev) && a.writeSqd32(uint64_t(prev) + 4, next);
    }
    a.hdr.set(B_NUM, num - 1);
    a.hdr.set(B_HIGH, num - 1);
    if (!ok || !a.writeHeader()) return false;
    // 3. Loose ends: the previous frame's link past the end, the index size,
    // the frame onto the free chain; then the clean header.
    if (prev && !next && !a.writeSqd32(uint64_t(prev) + 4, 0)) return false;
    if (!a.truncateSqi(uint64_t(num - 1) * kIdxSize))
        return fail(MERR_NODS, "%s: cannot truncate: %s", a.sqiPath.c_str(), std::strerror(errno));
    if (!addFree(a, l.ofs, l.f) || !writeFinalHeader(a)) return false;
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
    if (a.readOnly || !poolTake(a.sqdPath, p)) return 0;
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
    // Mail is private: a new area is its owner's alone. An area that exists
    // keeps the mode its owner gave it (to share it with other accounts).
    const int access = a.readOnly ? O_RDONLY : O_RDWR;
    a.sqd = ::open(a.sqdPath.c_str(), access | O_CLOEXEC | (a.mayCreate ? O_CREAT : 0), 0600);
    if (a.sqd < 0)
        return fail(errno == ENOENT ? MERR_NOENT : MERR_EACCES, "%s: %s", a.sqdPath.c_str(), std::strerror(errno));
    // A missing index is created (empty) and filled by the open check's
    // repair, with the data file's mode; a reader reads the area without
    // one (it needs a repair).
    a.sqi = ::open(a.sqiPath.c_str(), access | O_CLOEXEC);
    if (a.sqi < 0 && errno == ENOENT && !a.readOnly) {
        struct stat st;
        const mode_t mode = ::fstat(a.sqd, &st) == 0 ? (st.st_mode & 0666) : 0600;
        a.sqi = ::open(a.sqiPath.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, mode);
    }
    if (a.sqi < 0 && !(a.readOnly && errno == ENOENT))
        return fail(MERR_EACCES, "%s: %s", a.sqiPath.c_str(), std::strerror(errno));
    // Reads need not update the access time: after each append it would
    // be one more inode write per read. Only the owner may ask this; for
    // other users' files reads update it as before.
    for (int fd : {a.sqd, a.sqi}) {
        if (fd < 0) continue;
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NOATIME);
    }
    struct stat ds, is;
    if (!a.readOnly && ::fstat(a.sqd, &ds) == 0 && ::fstat(a.sqi, &is) == 0) {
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
    if ((type & 0x7F) != MSGTYPE_SQUISH ||
        (mode != MSGAREA_NORMAL && mode != MSGAREA_CRIFNEC && mode != MSGAREA_READONLY)) {
        fail(MERR_BADA, "%s: unsupported area type %d or mode %d", path, type, mode);
        return nullptr;
    }
    auto* a = new (std::nothrow) Area;
    if (!a) {
        fail(MERR_NOMEM, "out of memory");
        return nullptr;
    }
    a->sqdPath = std::string(path).append(MsgDataEnding);
    a->sqiPath = std::string(path).append(MsgIndexEnding);
    a->mayCreate = mode == MSGAREA_CRIFNEC;
    a->readOnly = mode == MSGAREA_READONLY;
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

int MsgNeedsRepair(_msgapi* area) {
    Area* a = areaOf(area);
    return a && a->needsRepair ? 1 : 0;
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
    if (a->readOnly && mode != MOPEN_READ) {
        fail(MERR_BADA, "%s: area opened for reading", a->name());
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
        noteFound(*m, l);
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
        if (!ctrlSpan(a, *m, l, p) || !readSpan(a, p, 0, clen, ctxt, got)) return -1;
    }
    got = 0;
    if (text && bytes > 0) {
        Span p;
        if (!textSpan(a, *m, l, p) || !readSpan(a, p, textOffset, bytes, text, got)) return -1;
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
    Changing change(a);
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
    if (a->readOnly) {
        fail(MERR_BADA, "%s: area opened for reading", a->name());
        return -1;
    }
    Guard g(*a);
    if (!g.enter()) return -1;
    Changing change(*a);
    if (!killMessage(*a, msgn)) return -1;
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
    if (!(ctrl ? ctrlSpan(a, *m, l, p) : textSpan(a, *m, l, p))) return 0;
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
int MsgReadIndex(_msgapi* area, std::vector<MsgIndexRecord>& records) {
    records.clear();
    Area* a = areaOf(area);
    if (!a) return -1;
    Guard g(*a);
    if (!g.enter()) return -1;
    const uint32_t num = a->h(B_NUM);
    records.reserve(num);
    constexpr uint32_t kChunk = 1024;  // records per read
    uint8_t raw[kChunk * kIdxSize];
    for (uint32_t at = 0; at < num; at += kChunk) {
        const uint32_t n = std::min(kChunk, num - at);
        if (!a->readSqi(raw, size_t(n) * kIdxSize, uint64_t(at) * kIdxSize)) {
            records.clear();
            return -1;
        }
        for (uint32_t i = 0; i < n; ++i) records.push_back({get32(raw + i * kIdxSize + 4), get32(raw + i * kIdxSize)});
    }
    return 0;
}

// ---- an area brought to disk ------------------------------------------------

int MsgSyncArea(const char* path, std::string* failedPath) {
    const std::string base = path ? path : "";
    const std::size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
    const std::pair<std::string, int> order[] = {
        {std::string(base).append(MsgDataEnding), 0}, {std::string(base).append(MsgIndexEnding), 0},
        {folder, O_DIRECTORY}};
    for (const auto& [p, flags] : order) {
        if (!qv::syncPath(p, flags)) {
            if (failedPath) *failedPath = p;
            return -1;
        }
    }
    return 0;
}
