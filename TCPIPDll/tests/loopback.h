#pragma once
// What every fake server of these tests does with its sockets: listen on a
// free loopback port, take the client's lines from what came, and write a
// reply whole.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

// A listening socket on 127.0.0.1 at a port the system picks (in `port`).
// `rcvbuf` > 0 sets the receive buffer before listening, so that every
// accepted connection has it. Throws when it cannot listen.
inline int listenOnLoopback(int backlog, int& port, int rcvbuf = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("fake server: cannot listen");
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Writes all of `s`; stops at the first write that fails (the client gone,
// or a send time-out).
inline void sendAll(int fd, std::string_view s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Takes the first whole line (without CR LF) out of `pending`, the bytes
// read so far; false while no line end has come.
inline bool takeLine(std::string& pending, std::string& line) {
    const std::size_t lf = pending.find('\n');
    if (lf == std::string::npos) return false;
    line.assign(pending, 0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending.erase(0, lf + 1);
    return true;
}
