// Squish message base: the open check, made whenever the lock is newly
// taken, and the repair of an area that a writer left half-written.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/msgapi/msgapi_internal.h"

namespace msgapi_detail {

namespace {

bool initialise(Area& a) {
    if (!a.truncateSqi(0))
        return fail(MERR_NODS, "%s: cannot create: %s", a.sqiPath.c_str(), std::strerror(errno));
    std::memset(a.hdr.raw, 0, kBaseSize);
    put16(a.hdr.raw + B_LEN, kBaseSize);
    a.hdr.set(B_UID, 1);
    a.hdr.set(B_END, kBaseSize);
    put16(a.hdr.raw + B_SZHDR, kFrameSize);
    if (!a.writeHeader()) {
        // Left empty, the next opener creates it again.
        truncateFile(a.sqd, 0);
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
    if (a.h(B_MARK) == kChangingMark) return false;
    if (a.h(B_HIGH) != num) return false;
    // A longer index is valid when what follows the last record is padding
    // (other programs leave it so after a kill); a real record there is an
    // append of ours that died before its base header write.
    const uint64_t want = uint64_t(num) * kIdxSize;
    if (sqiSize < want || sqiSize % kIdxSize) return false;
    const bool padded = sqiSize > want;
    if (end < kBaseSize || end > sqdSize) return false;
    if (a.h(B_UID) == 0) return false;
    uint8_t b[2 * kIdxSize];
    const uint8_t* pad = b;
    if (num == 0) {
        if (padded && (readFull(a.sqi, b, kIdxSize, 0) <= 0 || get32(pad + 4) != kInvalidUid)) return false;
        return begin == 0 && last == 0;
    }
    if (begin == 0 || last == 0) return false;
    if (readFull(a.sqi, b, padded ? 2 * kIdxSize : kIdxSize, want - kIdxSize) <= 0) return false;
    if (get32(b) != last || get32(b + 4) >= a.h(B_UID)) return false;
    pad = b + kIdxSize;
    if (padded && get32(pad + 4) != kInvalidUid) return false;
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
// reports damage it cannot explain. Runs under the lock. The phases run in
// order, each on what the ones before found; one that meets damage it cannot
// explain, or a read or write that fails, ends the repair with false and the
// error set.
class Repair {
public:
    Repair(Area& a, uint64_t size) : a_(a), size_(size), nm_(a.name()) {}

    bool run() {
        return walkChain() && readOldIndex() && pickMessages() && assignUids() && dropTwins() &&
               checkUidOrder() && checkOverlaps() && gatherFreeFrames() && write();
    }

private:
    struct Item {
        uint32_t ofs;
        Frame f;
    };

    static uint64_t frameEnd(const Item& it) { return uint64_t(it.ofs) + kFrameSize + it.f.frameLength; }

    // The message chain from the base header's first frame.
    bool walkChain() {
        for (uint32_t cur = a_.h(B_BEGIN); cur != 0;) {
            if (!seen_.insert(cur).second) return fail(MERR_BADF, "%s: loop in the frame chain at %u", nm_, cur);
            if (cur < kBaseSize || uint64_t(cur) + kFrameSize > size_)
                return fail(MERR_BADF, "%s: frame chain points past the end of the file (%u)", nm_, cur);
            Item it{cur, {}};
            if (!a_.readFrame(cur, it.f)) return false;
            if (it.f.id != kFrameId) return fail(MERR_BADF, "%s: frame at %u: bad frame id", nm_, cur);
            chain_.push_back(it);
            cur = it.f.next;
        }
        return true;
    }

    // The old index: every record must point at a frame; its UMSGIDs are
    // kept by frame.
    bool readOldIndex() {
        const size_t oldCount = size_t(fileSize(a_.sqi) / kIdxSize);
        std::vector<uint8_t> oldIdx(oldCount * kIdxSize);
        if (oldCount && !a_.readSqi(oldIdx.data(), oldIdx.size(), 0)) return false;
        for (size_t i = 0; i < oldCount; ++i) {
            uint32_t ofs = get32(&oldIdx[i * kIdxSize]), uid = get32(&oldIdx[i * kIdxSize + 4]);
            if (ofs == 0 || uid == kInvalidUid) continue;
            if (!seen_.count(ofs)) {
                if (ofs < kBaseSize || uint64_t(ofs) + kFrameSize > size_)
                    return fail(MERR_BADF, "%s: index record %zu points past the end of the file", nm_, i + 1);
                Frame f;
                if (!a_.readFrame(ofs, f)) return false;
                if (f.id != kFrameId)
                    return fail(MERR_BADF, "%s: index record %zu points where no frame is", nm_, i + 1);
            }
            oldUid_.emplace(ofs, uid);
        }
        return true;
    }

    // Which chain frames are messages; update frames go on the free chain.
    bool pickMessages() {
        for (size_t i = 0; i < chain_.size(); ++i) {
            const Item& it = chain_[i];
            bool atEnd = i + 1 == chain_.size();
            bool fits = frameFits(it.f, it.ofs, size_);
            if (it.f.type == kUpdateFrame) {
                if (fits) toFree_.push_back(it);
                continue;
            }
            if (it.f.type != kMsgFrame && it.f.type != kReservedFrame && it.f.type != kFreeFrame)
                return fail(MERR_BADF, "%s: frame at %u: unknown frame type %u", nm_, it.ofs, it.f.type);
            bool whole = fits && messageLengthsAgree(it.f) && it.f.type != kFreeFrame;
            if (!whole) {
                // A frame linked by a writer that died before finishing it.
                if (atEnd && !oldUid_.count(it.ofs)) continue;
                return fail(MERR_BADF, "%s: frame at %u: lengths disagree", nm_, it.ofs);
            }
            msgs_.push_back(it);
        }
        return true;
    }

    // UMSGIDs: from the header when marked valid, else from the old index,
    // else new ones after the highest.
    bool assignUids() {
        recs_.resize(msgs_.size());
        uidNext_ = a_.h(B_UID) ? a_.h(B_UID) : 1;
        uint32_t maxUid = 0;
        std::vector<size_t> unknown;
        for (size_t i = 0; i < msgs_.size(); ++i) {
            uint8_t x[kXmsgSize];
            if (!a_.readSqd(x, kXmsgSize, uint64_t(msgs_[i].ofs) + kFrameSize, "message header")) return false;
            uint32_t uid = 0;
            auto o = oldUid_.find(msgs_[i].ofs);
            if ((get32(x) & MSGUID) && get32(x + 214) != 0 && get32(x + 214) != kInvalidUid)
                uid = get32(x + 214);
            else if (o != oldUid_.end())
                uid = o->second;
            else
                unknown.push_back(i);
            recs_[i] = {msgs_[i].ofs, uid, indexHash(x)};
            maxUid = std::max(maxUid, uid);
        }
        uidNext_ = std::max(uidNext_, maxUid + 1);
        for (size_t i : unknown) {
            if (uidNext_ == kInvalidUid) return fail(MERR_BADF, "%s: no UMSGIDs left", nm_);
            recs_[i].uid = uidNext_++;
        }
        return true;
    }

    // A moving rewrite that died halfway can leave the old and the new frame
    // of one message next to each other, with the same UMSGID: the one the
    // index points at is the message, the other goes on the free chain.
    bool dropTwins() {
        for (size_t i = 1; i < msgs_.size(); ++i) {
            if (recs_[i].uid == 0 || recs_[i].uid != recs_[i - 1].uid) continue;
            auto o = oldUid_.find(msgs_[i].ofs);
            size_t drop = o != oldUid_.end() && o->second == recs_[i].uid ? i - 1 : i;
            toFree_.push_back(msgs_[drop]);
            msgs_.erase(msgs_.begin() + std::ptrdiff_t(drop));
            recs_.erase(recs_.begin() + std::ptrdiff_t(drop));
            --i;
        }
        return true;
    }

    bool checkUidOrder() const {
        for (size_t i = 1; i < recs_.size(); ++i)
            if (recs_[i].uid <= recs_[i - 1].uid)
                return fail(MERR_BADF, "%s: UMSGIDs of messages %zu and %zu are out of order", nm_, i, i + 1);
        return true;
    }

    // Message frames must not overlap.
    bool checkOverlaps() {
        for (const Item& m : msgs_) ranges_.push_back({m.ofs, frameEnd(m)});
        std::sort(ranges_.begin(), ranges_.end());
        for (size_t i = 1; i < ranges_.size(); ++i)
            if (ranges_[i].first < ranges_[i - 1].second)
                return fail(MERR_BADF, "%s: frames at %llu and %llu overlap", nm_,
                            (unsigned long long)ranges_[i - 1].first, (unsigned long long)ranges_[i].first);
        return true;
    }

    bool overlapsMessage(uint64_t b, uint64_t e) const {
        auto it = std::lower_bound(ranges_.begin(), ranges_.end(), std::make_pair(e, uint64_t(0)));
        return it != ranges_.begin() && std::prev(it)->second > b;
    }

    // The free chain is only kept as far as it is sound, then the frames
    // freed above join it; where free frames overlap, none is kept.
    bool gatherFreeFrames() {
        std::unordered_set<uint32_t> msgSet;
        for (const Item& m : msgs_) msgSet.insert(m.ofs);
        std::unordered_set<uint32_t> fseen;
        for (uint32_t cur = a_.h(B_FREE); cur != 0;) {
            if (fseen.count(cur) || msgSet.count(cur) || cur < kBaseSize || uint64_t(cur) + kFrameSize > size_) break;
            Item it{cur, {}};
            if (!a_.readFrame(cur, it.f)) return false;
            if (it.f.id != kFrameId || it.f.type != kFreeFrame || !frameFits(it.f, cur, size_)) break;
            if (overlapsMessage(cur, frameEnd(it))) break;
            fseen.insert(cur);
            freeList_.push_back(it);
            cur = it.f.next;
        }
        for (const Item& it : toFree_)
            if (!fseen.count(it.ofs) && !overlapsMessage(it.ofs, frameEnd(it))) {
                fseen.insert(it.ofs);
                freeList_.push_back(it);
            }
        std::vector<std::pair<uint64_t, uint64_t>> fr;
        for (const Item& f : freeList_) fr.push_back({f.ofs, frameEnd(f)});
        std::sort(fr.begin(), fr.end());
        for (size_t i = 1; i < fr.size(); ++i)
            if (fr[i].first < fr[i - 1].second) {
                freeList_.clear();  // leaked space is harmless, a wrong link is not
                break;
            }
        return true;
    }

    // Write: message chain links, index, free chain, base header.
    bool write() { return writeMessageChain() && writeIndex() && writeFreeChain() && writeBaseHeader(); }

    bool writeMessageChain() {
        for (size_t i = 0; i < msgs_.size(); ++i) {
            Frame want = msgs_[i].f;
            want.prev = i ? msgs_[i - 1].ofs : 0;
            want.next = i + 1 < msgs_.size() ? msgs_[i + 1].ofs : 0;
            if (want.prev != msgs_[i].f.prev || want.next != msgs_[i].f.next)
                if (!a_.writeFrame(msgs_[i].ofs, want)) return false;
            end_ = std::max(end_, uint64_t(msgs_[i].ofs) + kFrameSize + want.frameLength);
        }
        return true;
    }

    bool writeIndex() {
        std::vector<uint8_t> idx(recs_.size() * kIdxSize);
        for (size_t i = 0; i < recs_.size(); ++i) {
            put32(&idx[i * kIdxSize], recs_[i].ofs);
            put32(&idx[i * kIdxSize + 4], recs_[i].uid);
            put32(&idx[i * kIdxSize + 8], recs_[i].hash);
        }
        if (!idx.empty() && !a_.writeSqi(idx.data(), idx.size(), 0)) return false;
        if (!a_.truncateSqi(idx.size()))
            return fail(MERR_NODS, "%s: cannot truncate: %s", a_.sqiPath.c_str(), std::strerror(errno));
        return true;
    }

    bool writeFreeChain() {
        for (size_t i = 0; i < freeList_.size(); ++i) {
            Frame want = freeList_[i].f;
            want.type = kFreeFrame;
            want.prev = i ? freeList_[i - 1].ofs : 0;
            want.next = i + 1 < freeList_.size() ? freeList_[i + 1].ofs : 0;
            if (want.prev != freeList_[i].f.prev || want.next != freeList_[i].f.next ||
                freeList_[i].f.type != kFreeFrame)
                if (!a_.writeFrame(freeList_[i].ofs, want)) return false;
            end_ = std::max(end_, uint64_t(freeList_[i].ofs) + kFrameSize + want.frameLength);
        }
        return true;
    }

    bool writeBaseHeader() {
        a_.hdr.set(B_NUM, uint32_t(msgs_.size()));
        a_.hdr.set(B_HIGH, uint32_t(msgs_.size()));
        a_.hdr.set(B_UID, uidNext_);
        a_.hdr.set(B_BEGIN, msgs_.empty() ? 0 : msgs_.front().ofs);
        a_.hdr.set(B_LAST, msgs_.empty() ? 0 : msgs_.back().ofs);
        a_.hdr.set(B_FREE, freeList_.empty() ? 0 : freeList_.front().ofs);
        a_.hdr.set(B_LASTFREE, freeList_.empty() ? 0 : freeList_.back().ofs);
        a_.hdr.set(B_END, uint32_t(end_));
        if (a_.h(B_MARK) == kChangingMark) a_.hdr.set(B_MARK, 0);
        return a_.writeHeader();
    }

    Area& a_;
    const uint64_t size_;
    const char* nm_;
    std::vector<Item> chain_;
    std::unordered_set<uint32_t> seen_;          // frames of the message chain
    std::unordered_map<uint32_t, uint32_t> oldUid_;  // frame -> UMSGID of the old index
    std::vector<Item> msgs_;
    std::vector<Item> toFree_;
    std::vector<Area::Rec> recs_;  // the new index, one record per message
    uint32_t uidNext_ = 1;
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // message frames, sorted
    std::vector<Item> freeList_;
    uint64_t end_ = kBaseSize;
};

}  // namespace

// Reads the base header afresh and checks it; repairs when needed. The
// sizes of both files may be given when they were just taken under the lock.
bool loadAndCheck(Area& a, const uint64_t* knownSizes) {
    a.dropAhead();
    a.dropIndex();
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
    if (!quickCheck(a, size, sqiSize, withFrame ? head + kBaseSize : nullptr) && !Repair(a, size).run()) return false;
    a.sqdSize = size;
    a.marked = false;
    a.stale = false;
    ++a.version;
    a.publish();
    return true;
}

}  // namespace msgapi_detail
