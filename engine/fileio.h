#pragma once
// Small file helpers the transports share.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

// Writes all of text, going on after short writes and EINTR; false with
// errno set when the file takes no more.
inline bool writeAll(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The system's words for an errno value, for the detail line under a text.
inline std::string errorText(int err) { return std::system_category().message(err); }
