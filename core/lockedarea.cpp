// The owners of open Squish areas: one open, locked area, and runs of new
// messages under one lock.

#include "core/lockedarea.h"

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/config.h"
#include "core/log.h"
#include "platform/posixfile/posixfile.h"

namespace {

// Makes the missing folders above the area's files, each private (0700) and
// logged, as the program's other folders. False with the folder that could
// not be made and why.
bool makeAreaFolders(const std::string& path, std::string& failed) {
    std::string folder;
    const int err = qv::makePrivateFolders(std::filesystem::path(path).parent_path().string(), &folder,
                                           [](const std::string& made) { printfLog(1, txt::areaFolderMade, made); });
    if (err == 0) return true;
    failed = folder + ": " + std::strerror(err);
    return false;
}

_msgapi* openAreaLocked(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule) {
    // Opened and locked in one step: the check made when opening holds for
    // the lock, which is never let go in between.
    constexpr int type = MSGTYPE_SQUISH | MSGTYPE_ECHO;
    _msgapi* a = MsgOpenAreaLocked(path.c_str(), MSGAREA_CRIFNEC, type);
    logAreaRepairs();
    if (a) return a;
    // A new user's areas may name folders that do not exist yet.
    std::string folderFailed;
    if (msgapierr == MERR_NOENT && !path.empty()) {
        if (makeAreaFolders(path, folderFailed)) a = MsgOpenAreaLocked(path.c_str(), MSGAREA_CRIFNEC, type);
        logAreaRepairs();
        if (a) return a;
    }
    printfLog(0, txt::areaOpenFailed, path);
    if (!folderFailed.empty())
        putsLog(folderFailed, 1);
    else
        logMessageBaseDetail();
    if (errorBit) cfg.addError(errorBit);
    if (rule == OnAreaFailure::stopRun) cfg.abbruch = 1;
    return nullptr;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LockedArea::LockedArea(const std::string& path, std::uint32_t errorBit, OnAreaFailure rule)
    : area_(openAreaLocked(path, errorBit, rule)) {}

LockedArea& LockedArea::operator=(LockedArea&& o) noexcept {
    if (this != &o) {
        close();
        area_ = o.area_;
        o.area_ = nullptr;
    }
    return *this;
}

void LockedArea::close() {
    if (!area_) return;
    MsgUnlock(area_);
    MsgCloseArea(area_);
    area_ = nullptr;
    // A repair after a failed write of ours, made while the area was held.
    logAreaRepairs();
}

long LockedArea::store(const NewMessage& m, std::uint32_t* uid) const { return writeNewMessage(area_, m, uid); }

long AreaBatch::store(const std::string& path, const NewMessage& m, std::uint32_t* uid) {
    if (area_ && path != path_) release();
    if (!area_) {
        area_ = LockedArea(path, 0, OnAreaFailure::goOn);
        if (!area_) return -1;
        path_ = path;
        stored_ = 0;
        since_ = nowMs();
    }
    const long number = writeNewMessage(area_.get(), m, uid, path.c_str());
    // The end of a run by its length or its time: a program waiting for the
    // area gets its turn.
    if (number < 0 || ++stored_ >= limits_.messages || nowMs() - since_ >= limits_.holdMs) release();
    return number;
}

void AreaBatch::release() {
    area_.close();
    path_.clear();
    stored_ = 0;
}
