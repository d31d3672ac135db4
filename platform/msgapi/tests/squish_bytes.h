/*
 * Builds Squish .sqd/.sqi files byte by byte and reads them back with every format rule checked,
 * using only the offsets written here and never the library. Little-endian put/get helpers write
 * every field. RawMsg and xmsgBytes give the 238-byte XMSG record. RawBase appends message and
 * free frames while keeping the base header's counts, chain heads and tails, uid and end_frame in
 * step. foreignAppend changes existing files the way another program would, and parse walks the
 * message chain, the index and then the free chain, reporting the first rule broken.
 */
#pragma once
// Squish areas assembled and taken apart byte by byte from the format tables,
// independently of the library: fixtures are built here, and what the
// library wrote is checked here.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sqbytes {

// Little-endian; the vector grows with zero bytes when the field lies past its end, so a header
// can be written field by field in any order.
inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    if (v.size() < at + 2) v.resize(at + 2);
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (v.size() < at + 4) v.resize(at + 4);
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
// Reads do not grow the vector, so the caller must keep at+1 (at+3 for get32) inside it.
inline uint16_t get16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | (v[at + 1] << 8)); }
inline uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
// Copies at most `field` bytes and leaves the rest as it was, which is zero in a fresh record; a
// string that fills its field has no terminating NUL.
inline void putStr(std::vector<uint8_t>& v, size_t at, const std::string& s, size_t field) {
    if (v.size() < at + field) v.resize(at + field);
    std::memcpy(&v[at], s.data(), std::min(s.size(), field));
}

// The to-name hash as the index table describes it.
inline uint32_t hashOf(const std::string& to) {
    // Letters are lowercased first, so "AB" and "ab" agree: 'a' gives 97, then 97 << 4 plus 98
    // gives 1650; hashing stops at the first NUL.
    uint32_t h = 0;
    for (unsigned char c : to) {
        if (c == 0) break;
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        h = (h << 4) + c;
        uint32_t g = h & 0xF0000000u;
        if (g) {
            h |= g >> 24;
            h |= g;
        }
    }
    // The top bit is masked off so that index records can use it as a flag (attr bit 4, see add
    // and parse).
    return h & 0x7FFFFFFFu;
}

// Defaults describe a plain valid message; slack bytes are filled with 0xEE so a reader that
// strays past the message length sees non-text.
struct RawMsg {
    uint32_t attr = 0;
    std::string from = "Sender", to = "Receiver", subj = "Subject";
    uint16_t orig[4] = {2, 240, 1, 0}, dest[4] = {2, 240, 2, 3};
    uint16_t written[2] = {0x2A21, 0x6000}, arrived[2] = {0x2A22, 0x6001};
    int16_t utcOfs = 0;
    uint32_t replyto = 0, replies[9] = {};
    uint32_t umsgid = 0;          // written into the XMSG as given
    std::string ftsc = "01 Jan 01  00:00:00";
    std::string ctrl, text;       // stored exactly, NULs included when wanted
    uint32_t slack = 0;           // unused bytes at the end of the frame
    uint16_t frameReserved = 0;
};

// Offsets follow the XMSG layout, with the to-name at 40 and the UMSGID at 214, both of which
// parse reads back at frame+28.
inline std::vector<uint8_t> xmsgBytes(const RawMsg& m) {
    std::vector<uint8_t> x(238, 0);
    put32(x, 0, m.attr);
    putStr(x, 4, m.from, 36);
    putStr(x, 40, m.to, 36);
    putStr(x, 76, m.subj, 72);
    for (int i = 0; i < 4; ++i) put16(x, 148 + 2 * i, m.orig[i]);
    for (int i = 0; i < 4; ++i) put16(x, 156 + 2 * i, m.dest[i]);
    put16(x, 164, m.written[0]);
    put16(x, 166, m.written[1]);
    put16(x, 168, m.arrived[0]);
    put16(x, 170, m.arrived[1]);
    put16(x, 172, uint16_t(m.utcOfs));
    put32(x, 174, m.replyto);
    for (int i = 0; i < 9; ++i) put32(x, 178 + 4 * i, m.replies[i]);
    put32(x, 214, m.umsgid);
    putStr(x, 218, m.ftsc, 20);
    return x;
}

// last and lastFree hold the tail frame of each chain, so the next frame can be linked behind it.
struct RawBase {
    std::vector<uint8_t> sqd, sqi;
    uint32_t last = 0, lastFree = 0;

    RawBase() {
        // Starts with a bare 256-byte header: no frames, end_frame right after the header, and uid
        // 1 for the first message.
        sqd.assign(256, 0);
        put16(sqd, 0, 256);
        put32(sqd, 20, 1);     // uid
        put32(sqd, 120, 256);  // end_frame
        put16(sqd, 130, 28);   // sz_sqhdr
    }
    uint32_t h32(size_t off) const { return get32(sqd, off); }
    void set32(size_t off, uint32_t v) { put32(sqd, off, v); }

    // Appends a 28-byte frame header at the current end of sqd and returns its offset; the body
    // follows it directly.
    uint32_t frame(uint32_t next, uint32_t prev, uint32_t frameLen, uint32_t msgLen, uint32_t clen,
                   uint16_t type, uint16_t reserved) {
        uint32_t at = uint32_t(sqd.size());
        put32(sqd, at, 0xAFAE4453u);
        put32(sqd, at + 4, next);
        put32(sqd, at + 8, prev);
        put32(sqd, at + 12, frameLen);
        put32(sqd, at + 16, msgLen);
        put32(sqd, at + 20, clen);
        put16(sqd, at + 24, type);
        put16(sqd, at + 26, reserved);
        return at;
    }

    // Appends a message frame and its index record (uid as given).
    uint32_t add(const RawMsg& m, uint32_t uid) {
        // For text "Message 1\r\0" with no control info, body is 249; the first frame sits at 256
        // and the next one at 256+28+249 = 533.
        uint32_t body = 238 + uint32_t(m.ctrl.size() + m.text.size());
        uint32_t at = frame(0, last, body + m.slack, body, uint32_t(m.ctrl.size()), 0, m.frameReserved);
        auto x = xmsgBytes(m);
        sqd.insert(sqd.end(), x.begin(), x.end());
        sqd.insert(sqd.end(), m.ctrl.begin(), m.ctrl.end());
        sqd.insert(sqd.end(), m.text.begin(), m.text.end());
        sqd.resize(sqd.size() + m.slack, 0xEE);
        // Links the new frame behind the old tail, or makes it begin_frame (104) when the chain
        // was empty.
        if (last) put32(sqd, last + 4, at);
        else set32(104, at);
        last = at;
        set32(108, at);
        size_t r = sqi.size();
        put32(sqi, r, at);
        put32(sqi, r + 4, uid);
        // Index record is offset, UMSGID and hash, with the top bit set when attr has bit 4.
        put32(sqi, r + 8, hashOf(m.to) | ((m.attr & 4) ? 0x80000000u : 0));
        set32(4, h32(4) + 1);
        set32(8, h32(8) + 1);
        // Keeps the header uid above every UMSGID given, which parse requires.
        if (uid >= h32(20)) set32(20, uid + 1);
        set32(120, uint32_t(sqd.size()));
        return at;
    }

    // A free frame is type 1, filled with 0xDD, and linked through the free head at 112 and tail
    // at 116.
    uint32_t addFree(uint32_t frameLen) {
        uint32_t at = frame(0, lastFree, frameLen, 0, 0, 1, 0);
        sqd.resize(sqd.size() + frameLen, 0xDD);
        if (lastFree) put32(sqd, lastFree + 4, at);
        else set32(112, at);
        lastFree = at;
        set32(116, at);
        set32(120, uint32_t(sqd.size()));
        return at;
    }

    void save(const std::string& base) const {
        // Each temporary stream is flushed and closed at the end of its statement.
        std::ofstream(base + ".sqd", std::ios::binary).write(reinterpret_cast<const char*>(sqd.data()), sqd.size());
        std::ofstream(base + ".sqi", std::ios::binary).write(reinterpret_cast<const char*>(sqi.data()), sqi.size());
    }
};

// A missing file reads as an empty vector.
inline std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void store(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// An append as another Squish program makes it: it trusts only last_frame,
// end_frame and num_msg (and uid for the new UMSGID), and keeps the rest of
// the base header as it found it.
inline uint32_t foreignAppend(const std::string& base, const std::string& text) {
    // Nothing is verified: a header whose last_frame is not the real tail loses the frames behind
    // it, which is what the write-order test looks for.
    auto d = slurp(base + ".sqd"), x = slurp(base + ".sqi");
    const uint32_t num = get32(d, 4), last = get32(d, 108), end = get32(d, 120), uid = get32(d, 20);
    RawMsg m;
    m.attr = 0x20000;  // UMSGID valid
    m.to = "Foreign";
    m.umsgid = uid;
    // Frame length equals message length (no slack, no control info); the +1 is the NUL pushed
    // after the text. For "foreign\r" that is 247, so 275 bytes with the frame header.
    const uint32_t len = uint32_t(238 + text.size() + 1);
    std::vector<uint8_t> f(28, 0);
    put32(f, 0, 0xAFAE4453u);
    put32(f, 8, last);
    put32(f, 12, len);
    put32(f, 16, len);
    auto xm = xmsgBytes(m);
    f.insert(f.end(), xm.begin(), xm.end());
    f.insert(f.end(), text.begin(), text.end());
    f.push_back(0);
    // end_frame may lie past the file's end; the file is extended so the frame fits there.
    if (d.size() < end + f.size()) d.resize(end + f.size());
    std::copy(f.begin(), f.end(), d.begin() + end);
    put32(d, last ? last + 4 : 104, end);
    // The record goes at position num_msg, overwriting any padding records beyond it.
    put32(x, size_t(num) * 12, end);
    put32(x, size_t(num) * 12 + 4, uid);
    // attr has no bit 4 here, so the hash carries no flag bit.
    put32(x, size_t(num) * 12 + 8, hashOf(m.to));
    put32(d, 4, num + 1);
    put32(d, 8, num + 1);
    put32(d, 20, uid + 1);
    put32(d, 108, end);
    put32(d, 120, uint32_t(end + f.size()));
    store(base + ".sqd", d);
    store(base + ".sqi", x);
    return uid;
}

// An area as found on disk, with every rule of the format checked; `error`
// names the first rule broken.
struct Parsed {
    // msgs are in chain order; uid holds the index's UMSGID once parse has checked it against the
    // XMSG.
    struct Msg {
        uint32_t ofs, uid;
        uint32_t attr;
        std::string to, ctrl, text;
    };
    std::vector<Msg> msgs;
    std::vector<uint32_t> freeFrames;
    std::string error;
};

inline Parsed parse(const std::string& base) {
    Parsed p;
    auto d = slurp(base + ".sqd"), x = slurp(base + ".sqi");
    // Returns the partly filled result, so msgs gathered before the broken rule are kept.
    auto bad = [&](const std::string& e) {
        p.error = e;
        return p;
    };
    if (d.size() < 256 || get16(d, 0) != 256 || get16(d, 130) != 28) return bad("base header");
    uint32_t num = get32(d, 4);
    if (get32(d, 8) != num) return bad("high_msg != num_msg");
    // Longer is valid when the rest is padding (invalid records).
    if (x.size() < size_t(num) * 12 || x.size() % 12) return bad("index size");
    for (size_t i = num; i < x.size() / 12; ++i)
        if (get32(x, i * 12 + 4) != 0xFFFFFFFFu) return bad("index longer than num_msg");
    uint32_t end = get32(d, 120);
    if (end > d.size()) return bad("end_frame past the end");
    std::set<uint32_t> seen;
    uint32_t prev = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint32_t cur = get32(d, 104); cur; cur = get32(d, cur + 4)) {
        // seen is shared with the free-chain walk, so a frame on both chains is also caught there.
        if (!seen.insert(cur).second) return bad("loop");
        if (cur + 28 > end || get32(d, cur) != 0xAFAE4453u) return bad("bad frame");
        if (get32(d, cur + 8) != prev) return bad("prev link");
        if (get16(d, cur + 24) != 0) return bad("message frame type");
        uint32_t flen = get32(d, cur + 12), mlen = get32(d, cur + 16), clen = get32(d, cur + 20);
        // 64-bit sums keep a huge frame length from wrapping; mlen must at least cover the XMSG
        // and the control bytes.
        if (uint64_t(cur) + 28 + flen > end || mlen > flen || mlen < 238 + clen) return bad("frame lengths");
        ranges.push_back({cur, uint64_t(cur) + 28 + flen});
        Parsed::Msg m;
        m.ofs = cur;
        m.attr = get32(d, cur + 28);
        m.to = std::string(reinterpret_cast<const char*>(&d[cur + 28 + 40]), 36);
        m.to = m.to.substr(0, m.to.find('\0'));
        m.ctrl.assign(reinterpret_cast<const char*>(&d[cur + 28 + 238]), clen);
        m.text.assign(reinterpret_cast<const char*>(&d[cur + 28 + 238 + clen]), mlen - 238 - clen);
        m.uid = get32(d, cur + 28 + 214);
        // The XMSG UMSGID counts only when attr bit 0x20000 marks it valid; otherwise the index
        // value is taken unchecked.
        if (!(m.attr & 0x20000)) m.uid = 0;
        p.msgs.push_back(m);
        prev = cur;
    }
    if (get32(d, 108) != prev) return bad("last_frame");
    if (p.msgs.size() != num) return bad("chain length != num_msg");
    for (size_t i = 0; i < num; ++i) {
        uint32_t ofs = get32(x, i * 12), uid = get32(x, i * 12 + 4), hash = get32(x, i * 12 + 8);
        if (ofs != p.msgs[i].ofs) return bad("index and chain disagree at " + std::to_string(i + 1));
        if (p.msgs[i].uid && p.msgs[i].uid != uid) return bad("XMSG and index UMSGID differ");
        p.msgs[i].uid = uid;
        // UMSGIDs must rise strictly in chain order, so duplicates fail here.
        if (i && uid <= p.msgs[i - 1].uid) return bad("UMSGIDs not ascending");
        if (uid >= get32(d, 20)) return bad("uid not above every UMSGID");
        if (hash != (hashOf(p.msgs[i].to) | ((p.msgs[i].attr & 4) ? 0x80000000u : 0))) return bad("hash");
    }
    prev = 0;
    for (uint32_t cur = get32(d, 112); cur; cur = get32(d, cur + 4)) {
        if (!seen.insert(cur).second) return bad("free chain loop or shared frame");
        if (cur + 28 > end || get32(d, cur) != 0xAFAE4453u || get16(d, cur + 24) != 1) return bad("free frame");
        if (get32(d, cur + 8) != prev) return bad("free prev link");
        ranges.push_back({cur, uint64_t(cur) + 28 + get32(d, cur + 12)});
        p.freeFrames.push_back(cur);
        prev = cur;
    }
    if (get32(d, 116) != prev) return bad("last_free_frame");
    // Sorted by start, any overlap shows up between neighbours, and every frame must end by
    // end_frame.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second || ranges[i].second > end) return bad("frames overlap");
    return p;
}

}  // namespace sqbytes
