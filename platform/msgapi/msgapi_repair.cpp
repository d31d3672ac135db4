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
    // A moving rewrite that died halfway can leave the old and the new frame
    // of one message next to each other, with the same UMSGID: the one the
    // index points at is the message, the other goes on the free chain.
    for (size_t i = 1; i < msgs.size(); ++i) {
        if (recs[i].uid == 0 || recs[i].uid != recs[i - 1].uid) continue;
        auto o = oldUid.find(msgs[i].ofs);
        size_t drop = o != oldUid.end() && o->second == recs[i].uid ? i - 1 : i;
        toFree.push_back(msgs[drop]);
        msgs.erase(msgs.begin() + std::ptrdiff_t(drop));
        recs.erase(recs.begin() + std::ptrdiff_t(drop));
        --i;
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
    if (!a.truncateSqi(idx.size()))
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
    if (a.h(B_MARK) == kChangingMark) a.hdr.set(B_MARK, 0);
    return a.writeHeader();
}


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
    if (!quickCheck(a, size, sqiSize, withFrame ? head + kBaseSize : nullptr) && !repair(a, size)) return false;
    a.sqdSize = size;
    a.marked = false;
    a.stale = false;
    ++a.version;
    a.publish();
    return true;
}

}  // namespace msgapi_detail
