/*
 * Wraps POSIX descriptor calls so that callers get whole transfers and an errno-style result
 * without writing retry loops. Reads and writes share two templated loops. Each loop takes the
 * real call as a lambda and passes it the running count, so the positioned variants can move their
 * offset along. OwnedFd and TempName restore errno in their destructors, so cleanup on an error
 * path keeps the value the caller is about to return. replaceFile and makePrivateFolders are built
 * from these pieces.
 */
#include "platform/posixfile/posixfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qv {

void OwnedFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // close may set errno; it is put back, so a destructor that runs after a failed call
        // leaves that call's errno for the caller.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

int OwnedFd::close() noexcept {
    if (fd_ < 0) return 0;
    // Never again after a failure: on Linux the descriptor is gone either way.
    return ::close(release()) == 0 ? 0 : errno;
}

TempName::~TempName() {
    // An empty path means no temporary file was made, so there is nothing to remove.
    if (keep || path.empty()) return;
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
}

int openFile(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC is always added, so the descriptor is closed in any program started by exec.
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// One loop for both reads: `io` is read or pread at the running offset.
template <class Io>
ReadResult readLoop(Io io, void* buf, std::size_t n) {
    ReadResult r;
    char* p = static_cast<char*>(buf);
    // The third argument is the count so far: pread adds it to its start offset, and read ignores
    // it.
    while (r.bytes < n) {
        const ssize_t got = io(p + r.bytes, n - r.bytes, r.bytes);
        // An interrupted read is retried. Any other failure keeps the bytes already read and
        // records errno.
        if (got < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        // A read of 0 is end of file: the result is short with error 0.
        if (got == 0) break;
        r.bytes += static_cast<std::size_t>(got);
    }
    return r;
}

// What a write's result says: the bytes written, 0 to write again (a signal
// came first), or -1 to give up with errno set.
ssize_t written(ssize_t put) {
    if (put > 0) return put;
    if (put < 0 && errno == EINTR) return 0;
    // Without this, a write that keeps returning 0 would loop forever; giving ENOSPC ends it with
    // a reason.
    if (put == 0) errno = ENOSPC;  // a file that takes nothing more
    return -1;
}

template <class Io>
bool writeLoop(Io io, const void* buf, std::size_t n) {
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = written(io(p + done, n - done, done));
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

ReadResult readFull(int fd, void* buf, std::size_t n) {
    return readLoop([fd](char* p, std::size_t k, std::size_t) { return ::read(fd, p, k); }, buf, n);
}

ReadResult preadFull(int fd, void* buf, std::size_t n, std::uint64_t at) {
    return readLoop([fd, at](char* p, std::size_t k, std::size_t done) {
        return ::pread(fd, p, k, static_cast<off_t>(at + done));
    }, buf, n);
}

bool writeFull(int fd, const void* buf, std::size_t n) {
    return writeLoop([fd](const char* p, std::size_t k, std::size_t) { return ::write(fd, p, k); }, buf, n);
}

bool pwriteFull(int fd, const void* buf, std::size_t n, std::uint64_t at) {
    return writeLoop([fd, at](const char* p, std::size_t k, std::size_t done) {
        return ::pwrite(fd, p, k, static_cast<off_t>(at + done));
    }, buf, n);
}

bool pwritevFull(int fd, iovec* iov, int count, std::uint64_t at) {
    for (;;) {
        // Empty entries are skipped first, so a count of 0, or only empty entries, returns true
        // without a call.
        while (count > 0 && iov->iov_len == 0) {
            ++iov;
            --count;
        }
        if (count == 0) return true;
        const ssize_t put = written(::pwritev(fd, iov, count, static_cast<off_t>(at)));
        if (put < 0) return false;
        at += static_cast<std::uint64_t>(put);
        // Consumes `put` bytes from the front of iov. E.g. pieces ab and cde with 3 bytes written:
        // ab is used up and dropped, cde moves on by 1 to de with length 2, and the next pwritev
        // starts there.
        for (auto left = static_cast<std::size_t>(put); left > 0 && count > 0;) {
            const std::size_t step = std::min(left, iov->iov_len);
            iov->iov_base = static_cast<char*>(iov->iov_base) + step;
            iov->iov_len -= step;
            left -= step;
            if (iov->iov_len == 0) {
                ++iov;
                --count;
            }
        }
    }
}

int readToEnd(int fd, std::string& out, std::size_t limit) {
    // readFull fills the buffer unless the file ends or a read fails, so a short result means
    // stop.
    char buf[65536];
    for (;;) {
        const ReadResult r = readFull(fd, buf, sizeof buf);
        // Checked before appending and in a form that cannot overflow, so on EFBIG out keeps what
        // it had. E.g. out "ab", limit 11, 10 bytes read: 2 > 11 - 10 gives EFBIG.
        if (r.bytes > limit || out.size() > limit - r.bytes) return EFBIG;
        out.append(buf, r.bytes);
        // The bytes read before a failure are appended first, and then the error is returned.
        if (r.error != 0) return r.error;
        if (r.bytes < sizeof buf) return 0;
    }
}

int readFile(const std::string& path, std::string& out, int extraFlags) {
    const OwnedFd fd(openFile(path, O_RDONLY | extraFlags));
    if (!fd.valid()) return errno;
    return readToEnd(fd.get(), out);
}

bool syncPath(const char* path, int extraFlags) {
    OwnedFd fd(openFile(path, O_RDONLY | extraFlags));
    if (!fd.valid()) return false;
    if (::fsync(fd.get()) != 0) return false;  // the destructor keeps errno
    return true;
}

int replaceFile(const std::string& path, std::string_view bytes, mode_t mode, bool* renaming) {
    if (renaming) *renaming = false;
    // A hidden name in the same folder, so that the rename stays on one file system.
    const std::size_t slash = path.rfind('/');
    // E.g. /d/list.txt gives /d/.list.txt.XXXXXX; a path without a slash puts the temporary in the
    // current folder.
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string tmpl = path.substr(0, nameAt) + "." + path.substr(nameAt) + ".XXXXXX";
    TempName tmp;
    OwnedFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return errno;
    // The path is set only once the file exists, so a failure to create it unlinks nothing.
    tmp.path = tmpl;
    // fchmod gives the exact mode whatever the umask; fsync puts the data on disk before the name
    // can point at it.
    if (::fchmod(fd.get(), mode) != 0 || !writeFull(fd.get(), bytes) || ::fsync(fd.get()) != 0) return errno;
    // close can report a delayed write failure, and that must stop the rename.
    if (const int err = fd.close()) return err;
    if (renaming) *renaming = true;
    // On failure tmp still holds the name, so its destructor removes the temporary and the old
    // file stays.
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) return errno;
    tmp.keep = true;
    return 0;
}

int makePrivateFolders(const std::string& dir, std::string* failed, void (*made)(const std::string&)) {
    namespace fs = std::filesystem;
    if (dir.empty()) return 0;
    std::error_code ec;
    const fs::path d(dir);
    // The error_code form makes a path that cannot be examined count as not a folder, instead of
    // throwing. A folder that exists returns here with its mode untouched.
    if (fs::is_directory(d, ec)) return 0;
    // Parents are made first, so made sees the outermost folder first. The recursion stops at the
    // root, whose parent is itself, or at the first part of a relative path.
    if (d.has_parent_path() && d.parent_path() != d)
        if (const int err = makePrivateFolders(d.parent_path().string(), failed, made)) return err;
    if (::mkdir(d.c_str(), 0700) == 0) {
        if (made) made(dir);
    } else if (errno != EEXIST) {
        const int err = errno;
        if (failed) *failed = dir;
        return err;
    }
    return 0;
}

}  // namespace qv
