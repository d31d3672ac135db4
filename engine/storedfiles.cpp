#include "engine/storedfiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/config.h"
#include "platform/msgapi/msgapi.h"
#include "platform/posixfile/posixfile.h"

namespace fs = std::filesystem;

// A second back: a file's times come from a coarser clock than time().
StoredFiles::StoredFiles() : since_(std::time(nullptr) - 1) {}

void StoredFiles::addArea(const std::string& path) { areas_.insert(path); }

bool StoredFiles::flush(std::string& failedPath, int& err) const {
    for (const std::string& a : areas_) {
        if (MsgSyncArea(a.c_str(), &failedPath) != 0) {
            err = errno;
            return false;
        }
    }
    if (cfg.attachments.empty()) return true;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(cfg.attachments, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime >= since_)
            files.push_back(it->path().string());
    }
    if (ec || files.empty()) return true;
    for (const std::string& f : files) {
        if (!qv::syncPath(f, O_NOFOLLOW)) {
            failedPath = f;
            err = errno;
            return false;
        }
    }
    // The folder that lists them; and up from it, while a folder changed
    // during the import (one made for the attachments), the folder that
    // lists that one.
    fs::path dir = fs::absolute(cfg.attachments, ec).lexically_normal();
    if (ec) dir = cfg.attachments;
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing slash
    for (;;) {
        if (!qv::syncPath(dir.string(), O_DIRECTORY)) {
            failedPath = dir.string();
            err = errno;
            return false;
        }
        struct stat st{};
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir || ::stat(dir.c_str(), &st) != 0 || st.st_ctime < since_) break;
        dir = parent;
    }
    return true;
}
