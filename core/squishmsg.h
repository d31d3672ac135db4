#pragma once
// Writing messages into Squish areas, the FidoNet control information that
// travels with them (MSGID, REPLY, PID entries), tear and Origin lines on the
// way out, the packed date stamps of the message base and FidoNet addresses.
//
// Control information is a NUL-terminated string of entries, each introduced
// by the byte 0x01 and running to the next 0x01 or the end. An entry is known
// by the text right after its 0x01 ("MSGID:", "REPLY:", "PID:").
//
// Month and weekday names are always the English (C locale) ones, whatever
// locale the process runs in: they go into mail headers.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgapi/msgapi.h"

// ---- the message base interface --------------------------------------------

// Opens the message base interface (version 1, default zone 2); its status.
int initmapi();
void deinitmapi();

// A From, To or Subject value exactly as it is stored: without the control
// bytes NUL and 0x01, cut to the field's size (35 or 71 bytes). Whoever
// compares with a stored field (the own-mail test, the outgoing scan) takes
// its side through these.
std::string storedName(std::string_view value);
std::string storedSubject(std::string_view value);

// How a caller goes on when an area cannot be opened and locked.
enum class OnAreaFailure { goOn, stopRun };

// Opens the area at path (created when missing, with the missing folders of
// its path: mode 0700, each one logged) and takes its lock in one step. When
// that fails: text 1302 with the path and the library's detail (or the folder
// that could not be made) in the log, errorBit added (0: none), cfg.abbruch
// set for stopRun; null.
_msgapi* openAreaLocked(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule);
// Lets the lock go and closes the area; null is allowed.
void closeAreaLocked(_msgapi* area);

// The owner of one open, locked area: opened as openAreaLocked does, and
// unlocked and closed on every path out. Closing keeps the area's files open
// in the message base layer for the next open of the same path.
class LockedArea {
public:
    LockedArea() = default;
    LockedArea(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule)
        : area_(openAreaLocked(path, errorBit, rule)) {}
    ~LockedArea() { close(); }
    LockedArea(LockedArea&& o) noexcept : area_(o.area_) { o.area_ = nullptr; }
    LockedArea& operator=(LockedArea&& o) noexcept;
    LockedArea(const LockedArea&) = delete;
    LockedArea& operator=(const LockedArea&) = delete;

    explicit operator bool() const { return area_ != nullptr; }
    _msgapi* get() const { return area_; }
    void close();
    // A new message as squishmsg2 writes it: its number, or -1; uid, when
    // given, gets its UMSGID.
    long store(const char* text, const char* from, const char* fidoAddress, const char* to,
               const char* subject, const char* control, const _stamp* date, std::uint32_t attr,
               std::uint32_t* uid = nullptr) const;

private:
    _msgapi* area_ = nullptr;
};

// An open message, closed on every path out (before its area is closed).
struct MessageCloser {
    void operator()(_msgh* msg) const { MsgCloseMsg(msg); }
};
using MessageHandle = std::unique_ptr<_msgh, MessageCloser>;

// Stores runs of messages: the area of the last message stays open and
// locked for the next one into it, so the lock is taken, and the area's
// identity checked, once per run instead of once per message. A run ends when
// a message goes to another area, at release(), after a failed write, and
// once it has stored `messages` messages or held the lock for `hold`, so that
// a reader or tosser waiting for the area is never kept out for long. Every
// message is written in the same crash-safe order as a single one.
class AreaBatch {
public:
    struct Limits {
        int messages = 256;
        int holdMs = 500;
    };
    AreaBatch() = default;
    explicit AreaBatch(Limits limits) : limits_(limits) {}

    // As squishmsg into the area at path; uid, when given, gets the new
    // message's UMSGID.
    long store(const std::string& path, const char* text, const char* from, const char* fidoAddress,
               const char* to, const char* subject, const char* control, const _stamp* date,
               std::uint32_t attr, std::uint32_t* uid = nullptr);
    // Ends the run: the lock goes (the files stay open for the next run).
    void release();
    bool holding() const { return static_cast<bool>(area_); }

private:
    Limits limits_;
    std::string path_;
    LockedArea area_;
    int stored_ = 0;
    std::int64_t since_ = 0;  // when the lock was taken, steady clock ms
};

// Stores one new message in the area at path (created when missing) and
// returns its number, or -1 when nothing was stored (the failure is logged).
// from and to are cut to 35 characters, subject to 71. Origin and destination
// both come from fidoAddress. control may be null (no control information),
// date may be null (now). text is stored with its closing NUL.
long squishmsg(const char* area, const char* text, const char* from, const char* fidoAddress,
               const char* to, const char* subject, const char* control, const _stamp* date,
               std::uint32_t attr);

// As squishmsg, on an area the caller has opened and locked and keeps. uid,
// when given, gets the new message's UMSGID (no need to read it back).
long squishmsg2(_msgapi* area, const char* text, const char* from, const char* fidoAddress,
                const char* to, const char* subject, const char* control, const _stamp* date,
                std::uint32_t attr, std::uint32_t* uid = nullptr);

// ---- FidoNet addresses ------------------------------------------------------

// "zone:net/node.point", every part optional; a missing part is 0. Each
// number is the leading decimal digits of its part (at most 65535).
_netaddr parseFidoAddress(const char* text);
// The "net/node.point" part; zone is left as it is.
void parseNetNode(const char* text, _netaddr& addr);

// ---- date stamps ------------------------------------------------------------

// Local calendar time to stamp. Years before 1980 become 1980 and years after
// 2107 become 2107 (the stamp's seven bits); seconds are halved.
_stamp tmToStamp(const std::tm& t);
// The local time now.
_stamp currentStamp();
// Stamp to a normalised local calendar time (weekday filled in). The C
// library decides daylight saving for the stamp's own date. A stamp that
// cannot be converted gives now. A stamp in the future logs an error and
// sets cfg.abbruch.
std::tm stampToTm(const _stamp& s);
// Stamp to calendar time; 0 when it cannot be converted.
std::time_t getTime(const _stamp& s);

// Reads an RFC 822 style date text ("Mon, 5 Jun 1995 12:34:56 +0100",
// "5 Jun 1995 12:34:56", "Mon, 5 Jun 95 12:34"); the zone and anything after
// the time are ignored. Null when the text is not such a date.
std::unique_ptr<_stamp> getDatum(const char* text);

// The complete header line "Date: Mon, 05 Jun 1995 12:34:56 +0100 (CET)\n".
std::string getDate(const _stamp& s);

// ---- control information ----------------------------------------------------

// The text with every byte 0x01 and NUL removed: safe to put into one entry.
std::string kludgeSafe(std::string_view text);

// The reply address of the first REPLY entry that holds "[" and "]QV"; *id
// (when id is non-null) gets the Message-ID between them, or is reset when
// there is none. With cfg.unsecureReply, a REPLY entry without an id is taken
// when no entry has one. Address and id are at most 256 characters each.
std::optional<std::string> getReplyAddr(const char* control,
                                        std::optional<std::string>* id = nullptr);

// The program name of the first PID entry, blanks removed at both ends;
// empty when there is none.
std::string pidKludge(const char* control);

// Removes the first MSGID entry and appends 0x01 "MSGID: " iAddress " ["
// msgId "]QV099". An empty block becomes that single entry.
void setMsgIdKludge(std::string& control, std::string_view msgId);

// The text after 0x01 "MSGID:" of the first MSGID entry, up to the next
// entry; null when there is none. The control information is not changed.
std::optional<std::string> getMsgId(const char* control);

// ---- stored text ------------------------------------------------------------

// Removes the tear line ("---" at the start of the second-last or the last
// line) and everything after it; the text then ends in one line feed. The
// result is the tear line's text after "---" with blanks removed at both
// ends, or empty when there was no tear line (the text is then unchanged).
std::string delLast2Zeilen(std::string& text);

// Removes the first line with its line end (CR, LF or CR LF).
void delFirstZeile(std::string& text);

// The part of path after the last "\", "/" or ":", else the whole path.
std::string fbase(std::string_view path);
