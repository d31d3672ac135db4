/*
 * Writes text into a private temporary file under TMPDIR or /tmp, and unlinks it when the object
 * is destroyed.
 */
#include "engine/fileio.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posixfile/posixfile.h"

WorkFile::~WorkFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool WorkFile::write(std::string_view text) {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-XXXXXX";
    const int fd = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) {
        path_.clear();
        return false;
    }
    bool ok = qv::writeFull(fd, text);
    // The write's errno survives close; close's own errno counts only if the write succeeded.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    errno = err;
    return ok;
}
