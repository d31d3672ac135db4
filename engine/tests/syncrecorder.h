#pragma once
// What the code under test brought to disk: this fsync of the test program
// takes the place of the C library's (the libraries' calls bind to it too),
// notes the path of each file or folder synced and then syncs it. Include
// it in one source file of a test program only.

#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

inline std::mutex syncedMutex;
inline std::set<std::string> syncedPaths;

extern "C" int fsync(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
        std::lock_guard<std::mutex> g(syncedMutex);
        syncedPaths.insert(std::string(path, static_cast<std::size_t>(n)));
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Whether the file or folder at p (relative to the working folder) was synced.
inline bool wasSynced(const std::filesystem::path& p) {
    const std::string abs = std::filesystem::weakly_canonical(std::filesystem::absolute(p)).string();
    std::lock_guard<std::mutex> g(syncedMutex);
    return syncedPaths.count(abs) > 0;
}

inline void forgetSynced() {
    std::lock_guard<std::mutex> g(syncedMutex);
    syncedPaths.clear();
}
