// Squish message base: the open check, made whenever the lock is newly
// taken, and the repair of an area that a writer left half-written.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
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

// Rebuilds an area whose check failed: after a writer of ours died halfway
// (the change mark, a frame linked past last_frame), or after damage. Every
// whole message frame that the chain from begin_frame, the chain backwards
// from last_frame or the old index reaches is kept; a frame that is not
// whole is left where it lies, and nothing in the file is ever overwritten
// (end_frame becomes the end of the file). Runs under the lock. The phases
// run in order, each on what the ones before found; a read or write that
// fails, or an area with nothing left to rebuild from, ends it with false
// and the error set. What it found that our own writes do not leave is said
// in one line for the caller (MsgTakeRepairNotes).
class Repair {
public:
    Repair(Area& a, uint64_t size)
        : a_(a), size_(size), nm_(a.name()), marked_(a.h(B_MARK) == kChangingMark), before_(a.h(B_NUM)) {}

    bool run() {
        return walkForward() && walkBackward() && readOldIndex() && pickMessages() && dropOverlaps() &&
               assignUids() && dropTwins() && order() && judge() && gatherFreeFrames() && write() && report();
    }

private:
    // A frame some pointer reached, and how.
    struct Cand {
        uint32_t ofs;
        Frame f;
        bool fwd = false, bwd = false, idx = false;
        uint32_t idxUid = 0;     // UMSGID of the first index record naming it
        bool idxBelowNum = false;  // named by one of the first num_msg records
        uint32_t cutLength = 0;    // frame_length cut to end where the next frame starts
    };
    struct Item {
        uint32_t ofs;
        Frame f;
    };
    struct Message {
        Cand* c;
        uint32_t uid;     // 0: none known yet
        uint32_t xuid;    // UMSGID in its header (0: not marked valid)
        uint32_t hash;
    };

    static uint64_t frameEnd(uint32_t ofs, const Frame& f) { return uint64_t(ofs) + kFrameSize + f.frameLength; }

    // Only the first few are kept to be said; a damaged index of millions
    // of records must not make millions of lines.
    static constexpr size_t kShown = 6;
    void finding(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        ++found_;
        if (findings_.size() >= kShown) return;
        char buf[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        findings_.push_back(buf);
    }

    // The frame at ofs, read once; null (and a finding naming `from`) when
    // no frame is there.
    bool probe(uint32_t ofs, const char* from, Cand*& out) {
        out = nullptr;
        auto it = cands_.find(ofs);
        if (it != cands_.end()) {
            out = &it->second;
            return true;
        }
        if (ofs < kBaseSize || uint64_t(ofs) + kFrameSize > size_) {
            finding("%s points outside the frames (%u)", from, ofs);
            return true;
        }
        Frame f;
        if (!a_.readFrame(ofs, f)) return false;
        if (f.id != kFrameId) {
            // Said once, with the first places that point there.
            auto seen = noFrame_.find(ofs);
            if (seen == noFrame_.end()) {
                noFrame_.emplace(ofs, std::make_pair(findings_.size(), 1));
                finding("no frame at %u (named by %s)", ofs, from);
            } else if (seen->second.first < findings_.size() && seen->second.second <= 3) {
                std::string& f = findings_[seen->second.first];
                f.insert(f.size() - 1, ++seen->second.second > 3 ? std::string(", ...") : std::string(", ") + from);
            }
            return true;
        }
        out = &cands_.emplace(ofs, Cand{ofs, f}).first->second;
        return true;
    }

    // The chain from begin_frame by next_frame, and the chain back from
    // last_frame by prev_frame, each as far as it leads to frames.
    bool walkForward() { return walk(a_.h(B_BEGIN), "begin_frame", "next_frame", true); }
    bool walkBackward() { return walk(a_.h(B_LAST), "last_frame", "prev_frame", false); }

    bool walk(uint32_t cur, const char* start, const char* link, bool forward) {
        std::unordered_set<uint32_t> seen;
        char from[64];
        std::snprintf(from, sizeof from, "%s", start);
        while (cur != 0) {
            if (!seen.insert(cur).second) {
                finding("%s loops back to %u", from, cur);
                break;
            }
            Cand* c;
            if (!probe(cur, from, c)) return false;
            if (!c) break;
            (forward ? c->fwd : c->bwd) = true;
            if (forward) fwd_.push_back(cur);
            std::snprintf(from, sizeof from, "%s of frame at %u", link, cur);
            cur = forward ? c->f.next : c->f.prev;
        }
        return true;
    }

    // Every real record of the old index, the padding of other programs
    // aside; its UMSGIDs are kept by frame.
    bool readOldIndex() {
        const size_t oldCount = size_t(fileSize(a_.sqi) / kIdxSize);
        idxRecords_ = oldCount;
        std::vector<uint8_t> oldIdx(oldCount * kIdxSize);
        if (oldCount && !a_.readSqi(oldIdx.data(), oldIdx.size(), 0)) return false;
        for (size_t i = 0; i < oldCount; ++i) {
            const uint32_t ofs = get32(&oldIdx[i * kIdxSize]), uid = get32(&oldIdx[i * kIdxSize + 4]);
            if (ofs == 0 || uid == kInvalidUid) continue;
            char from[48];
            std::snprintf(from, sizeof from, "index record %zu", i + 1);
            Cand* c;
            if (!probe(ofs, from, c)) return false;
            if (!c) continue;
            if (!c->idx) c->idxUid = uid;
            c->idx = true;
            if (i < a_.h(B_NUM)) c->idxBelowNum = true;
        }
        return true;
    }

    // Which reached frames are messages: whole (inside the file, lengths
    // that agree) and of a message type. Frames being updated go on the free
    // chain; every other frame is left where it lies, reached by nothing.
    bool pickMessages() {
        for (auto& [ofs, c] : cands_) {
            const bool fits = frameFits(c.f, ofs, size_);
            if (c.f.type == kUpdateFrame) {
                finding("frame at %u was being updated: freed", ofs);
                if (fits) toFree_.push_back({ofs, c.f});
                continue;
            }
            if (c.f.type != kMsgFrame) {
                leftOut(ofs, "not a message frame (type " + std::to_string(c.f.type) + ")");
                continue;
            }
            if (!fits) {
                leftOut(ofs, "runs past the end of the file");
                continue;
            }
            if (!messageLengthsAgree(c.f)) {
                leftOut(ofs, "lengths disagree");
                continue;
            }
            uint8_t x[kXmsgSize];
            if (!a_.readSqd(x, kXmsgSize, uint64_t(ofs) + kFrameSize, "message header")) return false;
            const uint32_t xu = get32(x + 214);
            const bool valid = (get32(x) & MSGUID) && xu != 0 && xu != kInvalidUid;
            msgs_.push_back({&c, 0, valid ? xu : 0, indexHash(x)});
        }
        return true;
    }

    void leftOut(uint32_t ofs, const std::string& why) {
        finding("frame at %u left out: %s", ofs, why.c_str());
        ++leftOut_;
    }

    // Message frames must not overlap. A frame_length that reaches into the
    // next frame someone points at, while the message itself ends before
    // it, is the damage: it is cut to end there, and both stay. A message
    // that still runs into a frame header behind it has lengths that cannot
    // be right: the frame behind stays, it is left out.
    bool dropOverlaps() {
        for (Message& m : msgs_) {
            Cand& c = *m.c;
            auto next = cands_.upper_bound(c.ofs);
            if (next == cands_.end() || frameEnd(c.ofs, c.f) <= next->first) continue;
            if (uint64_t(c.ofs) + kFrameSize + c.f.msgLength > next->first) continue;
            c.cutLength = c.f.frameLength;
            c.f.frameLength = next->first - c.ofs - kFrameSize;
            finding("frame at %u: frame_length %u ran into the frame at %u, cut to %u", c.ofs, c.cutLength, next->first,
                    c.f.frameLength);
        }
        std::vector<Message> byOfs = msgs_;
        std::sort(byOfs.begin(), byOfs.end(), [](const Message& x, const Message& y) { return x.c->ofs > y.c->ofs; });
        msgs_.clear();
        // Every frame kept so far lies behind this one: only the first of
        // them can be reached by it.
        uint64_t nextKept = UINT64_MAX;
        for (const Message& m : byOfs) {
            if (frameEnd(m.c->ofs, m.c->f) > nextKept) {
                leftOut(m.c->ofs, "runs into the frame at " + std::to_string(nextKept));
                continue;
            }
            nextKept = m.c->ofs;
            msgs_.push_back(m);
        }
        return true;
    }

    // UMSGIDs: from the header when marked valid, else from the old index.
    bool assignUids() {
        for (Message& m : msgs_) m.uid = m.xuid ? m.xuid : m.c->idx ? m.c->idxUid : 0;
        return true;
    }

    // Two frames with one UMSGID: under our change mark, the old and the new
    // frame of a moving rewrite; the one the old index names stays (else the
    // one on the chain from begin_frame), the other goes on the free chain.
    // Without the mark they are two messages: the second gets a new UMSGID.
    bool dropTwins() {
        std::map<uint32_t, std::vector<size_t>> byUid;
        for (size_t i = 0; i < msgs_.size(); ++i)
            if (msgs_[i].uid) byUid[msgs_[i].uid].push_back(i);
        std::vector<bool> drop(msgs_.size(), false);
        for (auto& [uid, at] : byUid) {
            if (at.size() < 2) continue;
            auto rank = [&, u = uid](size_t i) {
                const Cand& c = *msgs_[i].c;
                return std::make_tuple(!(c.idx && c.idxUid == u), !c.fwd, c.ofs);
            };
            std::sort(at.begin(), at.end(), [&](size_t x, size_t y) { return rank(x) < rank(y); });
            for (size_t k = 1; k < at.size(); ++k) {
                Message& m = msgs_[at[k]];
                if (marked_) {
                    toFree_.push_back({m.c->ofs, m.c->f});
                    if (m.c->fwd) twinOnForward_.insert(uid);
                    drop[at[k]] = true;
                } else {
                    finding("frames at %u and %u both hold UMSGID %u", msgs_[at[0]].c->ofs, m.c->ofs, uid);
                    m.uid = 0;
                }
            }
        }
        size_t w = 0;
        for (size_t i = 0; i < msgs_.size(); ++i)
            if (!drop[i]) msgs_[w++] = msgs_[i];
        msgs_.resize(w);
        return true;
    }

    // Number order is UMSGID order; frames without one come last, in file
    // order, with new UMSGIDs above the highest.
    bool order() {
        std::stable_sort(msgs_.begin(), msgs_.end(), [](const Message& x, const Message& y) {
            if ((x.uid == 0) != (y.uid == 0)) return y.uid == 0;
            return x.uid ? x.uid < y.uid : x.c->ofs < y.c->ofs;
        });
        uint32_t maxUid = 0;
        for (const Message& m : msgs_) maxUid = std::max(maxUid, m.uid);
        maxUid_ = maxUid;
        uidNext_ = std::max(a_.h(B_UID) ? a_.h(B_UID) : 1, maxUid + 1);
        for (Message& m : msgs_) {
            if (m.uid) continue;
            if (uidNext_ == kInvalidUid) return fail(MERR_BADF, "%s: no UMSGIDs left", nm_);
            m.uid = uidNext_++;
        }
        return true;
    }

    // What our own writes cannot have left is damage: it is said. Under the
    // change mark a kill, a moving rewrite or an append into a free frame
    // may have stopped anywhere; without it only an append, its frame linked
    // past last_frame and perhaps its index record written.
    bool judge() {
        const uint32_t num = a_.h(B_NUM), last = a_.h(B_LAST), uidField = a_.h(B_UID);
        const size_t after = msgs_.size();
        if (!after && (num || a_.h(B_BEGIN) || last))
            return fail(MERR_BADF, "%s: no whole message frame found (num_msg %u)%s%s", nm_, num,
                        findings_.empty() ? "" : ": ", findings_.empty() ? "" : findings_.front().c_str());
        if (a_.h(B_HIGH) != num) finding("high_msg %u, num_msg %u", a_.h(B_HIGH), num);
        if (idxRecords_ < num) finding("the index holds %zu records for num_msg %u", idxRecords_, num);
        if (a_.h(B_END) > size_) finding("end_frame %u lies past the end of the file", a_.h(B_END));
        if (uidField == 0 || maxUid_ > uidField || (maxUid_ == uidField && after <= num))
            finding("uid %u is not above every UMSGID", uidField);
        if ((after + 1 < num || after > uint64_t(num) + 1) && found_ == 0)
            finding("num_msg %u, %zu messages found", num, after);
        if (marked_) {
            // Off the chain from begin_frame our writes leave only the frame
            // a kill takes out (named past num_msg) and one of two twins.
            for (const Message& m : msgs_)
                if (!m.c->fwd && m.c->idxBelowNum && !twinOnForward_.count(m.uid)) {
                    finding("message at %u is off the chain from begin_frame", m.c->ofs);
                    break;
                }
            return true;
        }
        // Unmarked: the messages are the chain from begin_frame, its frame
        // num_msg at last_frame, perhaps one more behind it.
        bool asAppend = num == 0 ? last == 0 && a_.h(B_BEGIN) == 0
                                 : fwd_.size() >= num && fwd_[num - 1] == last;
        if (asAppend && num > 0) {
            asAppend = after == fwd_.size();
            for (size_t i = 0; asAppend && i < after; ++i) asAppend = msgs_[i].c->ofs == fwd_[i];
        }
        if (!asAppend) {
            const auto off = std::find_if(msgs_.begin(), msgs_.end(), [](const Message& m) { return !m.c->fwd; });
            if (a_.h(B_BEGIN) == 0 && num)
                finding("begin_frame is 0");
            else if (last == 0 && num)
                finding("last_frame is 0");
            else if (off != msgs_.end())
                finding("message at %u is off the chain from begin_frame", off->c->ofs);
            else if (found_ == 0)
                finding("the chain from begin_frame does not match the base header");
        }
        for (size_t i = 0; asAppend && i < after; ++i)
            if (msgs_[i].c->f.prev != (i ? msgs_[i - 1].c->ofs : 0)) {
                finding("prev_frame of frame at %u does not point back", msgs_[i].c->ofs);
                break;
            }
        return true;
    }

    // The free chain is only kept as far as it is sound (never followed
    // into a message), then the frames freed above join it; where free
    // frames overlap, none is kept.
    bool gatherFreeFrames() {
        for (const Message& m : msgs_) ranges_.push_back({m.c->ofs, frameEnd(m.c->ofs, m.c->f)});
        std::sort(ranges_.begin(), ranges_.end());
        std::unordered_set<uint32_t> fseen;
        for (uint32_t cur = a_.h(B_FREE); cur != 0;) {
            const char* why = nullptr;
            Item it{cur, {}};
            if (fseen.count(cur)) {
                why = "it loops";
            } else if (cur < kBaseSize || uint64_t(cur) + kFrameSize > size_) {
                why = "it points outside the frames";
            } else {
                if (!a_.readFrame(cur, it.f)) return false;
                if (it.f.id != kFrameId || it.f.type != kFreeFrame || !frameFits(it.f, cur, size_))
                    why = "no free frame there";
                else if (inMessage(cur, frameEnd(cur, it.f)))
                    why = "it runs into a message";
            }
            if (why) {
                finding("the free chain is cut at %u: %s", cur, why);
                break;
            }
            fseen.insert(cur);
            freeList_.push_back(it);
            cur = it.f.next;
        }
        for (const Item& it : toFree_)
            if (!fseen.count(it.ofs) && !inMessage(it.ofs, frameEnd(it.ofs, it.f))) {
                fseen.insert(it.ofs);
                freeList_.push_back(it);
            }
        std::vector<std::pair<uint64_t, uint64_t>> fr;
        for (const Item& f : freeList_) fr.push_back({f.ofs, frameEnd(f.ofs, f.f)});
        std::sort(fr.begin(), fr.end());
        for (size_t i = 1; i < fr.size(); ++i)
            if (fr[i].first < fr[i - 1].second) {
                freeList_.clear();  // leaked space is harmless, a wrong link is not
                finding("free frames overlap: the free chain is dropped");
                break;
            }
        return true;
    }

    bool inMessage(uint64_t b, uint64_t e) const {
        auto it = std::lower_bound(ranges_.begin(), ranges_.end(), std::make_pair(e, uint64_t(0)));
        return it != ranges_.begin() && std::prev(it)->second > b;
    }

    // Write: message chain links, index, free chain, base header.
    bool write() { return writeMessageChain() && writeIndex() && writeFreeChain() && writeBaseHeader(); }

    bool writeMessageChain() {
        for (size_t i = 0; i < msgs_.size(); ++i) {
            const Cand& c = *msgs_[i].c;
            Frame want = c.f;
            want.prev = i ? msgs_[i - 1].c->ofs : 0;
            want.next = i + 1 < msgs_.size() ? msgs_[i + 1].c->ofs : 0;
            if (want.prev != c.f.prev || want.next != c.f.next || c.cutLength)
                if (!a_.writeFrame(c.ofs, want)) return false;
            // A header that names another UMSGID than its index record.
            if (msgs_[i].xuid && msgs_[i].xuid != msgs_[i].uid &&
                !a_.writeSqd32(uint64_t(c.ofs) + kFrameSize + 214, msgs_[i].uid))
                return false;
        }
        return true;
    }

    bool writeIndex() {
        std::vector<uint8_t> idx(msgs_.size() * kIdxSize);
        for (size_t i = 0; i < msgs_.size(); ++i) {
            put32(&idx[i * kIdxSize], msgs_[i].c->ofs);
            put32(&idx[i * kIdxSize + 4], msgs_[i].uid);
            put32(&idx[i * kIdxSize + 8], msgs_[i].hash);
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
        }
        return true;
    }

    // end_frame is the end of the file: frames left out, and whole frames
    // nothing reaches, are never overwritten by the next append, ours or
    // another program's.
    bool writeBaseHeader() {
        const uint32_t end = uint32_t(std::min<uint64_t>(size_, 0xFFFFFFFFu));
        a_.hdr.set(B_NUM, uint32_t(msgs_.size()));
        a_.hdr.set(B_HIGH, uint32_t(msgs_.size()));
        a_.hdr.set(B_UID, uidNext_);
        a_.hdr.set(B_BEGIN, msgs_.empty() ? 0 : msgs_.front().c->ofs);
        a_.hdr.set(B_LAST, msgs_.empty() ? 0 : msgs_.back().c->ofs);
        a_.hdr.set(B_FREE, freeList_.empty() ? 0 : freeList_.front().ofs);
        a_.hdr.set(B_LASTFREE, freeList_.empty() ? 0 : freeList_.back().ofs);
        a_.hdr.set(B_END, end);
        if (marked_) a_.hdr.set(B_MARK, 0);
        return a_.writeHeader();
    }

    // One line for the caller when the repair found damage.
    bool report() {
        if (found_ == 0) return true;
        std::string line = std::string(nm_) + ": ";
        for (size_t i = 0; i < findings_.size(); ++i) line += (i ? "; " : "") + findings_[i];
        if (found_ > findings_.size()) line += "; and " + std::to_string(found_ - findings_.size()) + " more";
        line += "; messages: " + std::to_string(before_) + " before, " + std::to_string(msgs_.size()) + " after";
        if (leftOut_) line += "; frames left out: " + std::to_string(leftOut_);
        noteRepair(std::move(line));
        return true;
    }

    Area& a_;
    const uint64_t size_;
    const char* nm_;
    const bool marked_;
    std::map<uint32_t, Cand> cands_;  // every frame reached, by offset
    std::vector<uint32_t> fwd_;       // the chain from begin_frame
    size_t idxRecords_ = 0;
    std::vector<Message> msgs_;
    std::vector<Item> toFree_;
    std::vector<std::string> findings_;  // the first kShown of found_
    size_t found_ = 0;
    std::unordered_set<uint32_t> twinOnForward_;
    // offset without a frame -> its finding, places named in it
    std::map<uint32_t, std::pair<size_t, int>> noFrame_;  // UMSGIDs whose freed twin was on that chain
    size_t leftOut_ = 0;
    const uint32_t before_;  // num_msg as found
    uint32_t maxUid_ = 0, uidNext_ = 1;
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // message frames, sorted
    std::vector<Item> freeList_;
};

// A damaged area opened for reading is read as other programs read it, by
// its index: as many messages as it has real records (the padding of other
// programs at its end aside). Only the copy of the header in memory says so.
bool readByIndex(Area& a, uint64_t sqiSize) {
    a.needsRepair = true;
    uint64_t n = sqiSize / kIdxSize;
    for (; n > 0; --n) {
        uint8_t r[kIdxSize];
        const int got = readFull(a.sqi, r, kIdxSize, (n - 1) * kIdxSize);
        if (got < 0) return fail(MERR_IO, "%s: cannot read: %s", a.sqiPath.c_str(), std::strerror(errno));
        if (got == 0 || (get32(r) != 0 && get32(r + 4) != kInvalidUid)) break;
    }
    const uint32_t num = uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
    a.hdr.set(B_NUM, num);
    a.hdr.set(B_HIGH, num);
    return true;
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
    uint64_t sqiSize = created ? 0 : knownSizes ? knownSizes[1] : a.sqi < 0 ? 0 : fileSize(a.sqi);
    a.needsRepair = false;
    if (!quickCheck(a, size, sqiSize, withFrame ? head + kBaseSize : nullptr)) {
        if (!a.readOnly && !Repair(a, size).run()) return false;
        if (a.readOnly && !readByIndex(a, sqiSize)) return false;
    }
    a.sqdSize = size;
    a.marked = false;
    a.stale = false;
    ++a.version;
    a.publish();
    return true;
}

}  // namespace msgapi_detail
