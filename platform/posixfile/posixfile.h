#pragma once
// Files through POSIX descriptors: one owner per descriptor, and reads and
// writes that go on after a signal interrupted them (EINTR) and after short
// transfers, so no caller writes that loop again.
//
// Conventions: functions returning bool give false with errno set; those
// returning int give 0 or an errno value. Nothing throws, nothing is logged.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// Owns a descriptor and closes it once, keeping errno as it was.
class OwnedFd {
public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and holds fd.
    void reset(int fd = -1) noexcept;
    // Closes now and reports it: 0 or the errno of close(2), where a
    // delayed write failure shows.
    int close() noexcept;

private:
    int fd_ = -1;
};

// The name of a temporary file, removed when the object goes unless keep is
// set (the file was renamed into place). Declared before the descriptor's
// OwnedFd, so that the file is closed before its name goes.
struct TempName {
    std::string path;
    bool keep = false;
    ~TempName();
};

// Puts bytes in place of the file at path, whole or not at all: written to a
// new file beside it (mode, whatever the umask), flushed to disk and renamed
// over it. 0, or the errno value of the step that failed (the old file then
// stays as it was); renaming tells whether that step was the rename.
int replaceFile(const std::string& path, std::string_view bytes, mode_t mode, bool* renaming = nullptr);

// open(2) with O_CLOEXEC added, again after EINTR; -1 with errno set.
int openFile(const char* path, int flags, mode_t mode = 0);
inline int openFile(const std::string& path, int flags, mode_t mode = 0) {
    return openFile(path.c_str(), flags, mode);
}

// What a read brought: the bytes read and, when it stopped on a failure,
// its errno value. Fewer bytes than asked with error 0: the file ended.
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads until n bytes are in, the file ends or a read fails.
ReadResult readFull(int fd, void* buf, std::size_t n);
// The same at offset `at`, leaving the file position alone.
ReadResult preadFull(int fd, void* buf, std::size_t n, std::uint64_t at);

// Writes all n bytes (a file that takes nothing more fails with ENOSPC).
bool writeFull(int fd, const void* buf, std::size_t n);
inline bool writeFull(int fd, std::string_view text) { return writeFull(fd, text.data(), text.size()); }
bool pwriteFull(int fd, const void* buf, std::size_t n, std::uint64_t at);
// All the pieces at offset `at`; iov is used up on the way (its entries change).
bool pwritevFull(int fd, iovec* iov, int count, std::uint64_t at);

// Appends the rest of the file to out: 0 or an errno value, EFBIG once out
// would grow past `limit` bytes. What was read before a failure stays in out.
int readToEnd(int fd, std::string& out, std::size_t limit = SIZE_MAX);
// Opens path for reading (extraFlags added, O_NOFOLLOW for instance) and
// reads it whole into out; 0 or an errno value.
int readFile(const std::string& path, std::string& out, int extraFlags = 0);

// Makes the folder dir and the missing ones above it, each with mode 0700,
// so that folders holding mail are private; one that exists keeps its mode.
// 0, or the errno value of the first folder that could not be made, which
// failed (when given) gets; made (when given) is called with each folder
// made, outermost first. The caller logs.
int makePrivateFolders(const std::string& dir, std::string* failed = nullptr,
                       void (*made)(const std::string&) = nullptr);

// Brings a file or folder (extraFlags O_DIRECTORY) to disk with fsync.
bool syncPath(const char* path, int extraFlags = 0);
inline bool syncPath(const std::string& path, int extraFlags = 0) { return syncPath(path.c_str(), extraFlags); }

}  // namespace qv
