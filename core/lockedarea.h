#pragma once
// The owners of open Squish areas: an area opened and locked in one step and
// let go on every path out (LockedArea), runs of new messages under one lock
// (AreaBatch), and an open message (MessageHandle).

#include <cstdint>
#include <memory>
#include <string>

#include "core/newmessage.h"
#include "platform/msgapi/msgapi.h"

// How a caller goes on when an area cannot be opened and locked.
enum class OnAreaFailure { goOn, stopRun };

// One open, locked area. Opened (created when missing, with the missing
// folders of its path: mode 0700, each one logged) and locked in one step,
// so that the check made when opening holds for the lock. When that fails:
// text 1302 with the path and the library's detail (or the folder that could
// not be made) in the log, errorBit added (0: none), cfg.abbruch set for
// stopRun, and the owner holds nothing. Unlocked and closed on every path
// out; closing keeps the area's files open in the message base layer for the
// next open of the same path.
class LockedArea {
public:
    LockedArea() = default;
    LockedArea(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule);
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
    long store(const NewMessage& m, std::uint32_t* uid = nullptr) const;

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
// once it has stored `messages` messages or held the lock for `holdMs`, so that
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
    long store(const std::string& path, const NewMessage& m, std::uint32_t* uid = nullptr);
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
