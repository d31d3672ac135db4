// Bytes from a peer, in arbitrary splits, through the line reader and the
// POP3 and SMTP reply readers and the reader of multi-line replies. Input: a mode byte, a buffer-size byte, then
// chunks each preceded by a length byte.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TCPIPDll/pop3socket.h"
#include "TCPIPDll/smtpsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 65536) return 0;
    const int mode = data[0] % 4;
    const int bufSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    POP3Socket pop;
    SMTPSocket smtp;
    Socket line;
    Socket& s = mode == 0 || mode == 3 ? line : mode == 1 ? static_cast<Socket&>(pop) : static_cast<Socket&>(smtp);
    s.attach(fds[0], "peer");
    s.timeout = 1;  // no waiting: an empty queue is a time-out at once
    std::size_t fed = 0, taken = 0;
    std::vector<char> buf(static_cast<std::size_t>(bufSize));
    while (size > 0 && s.isOpen()) {
        std::size_t n = std::min<std::size_t>(size - 1, data[0]);
        if (n > 0 && write(fds[1], data + 1, n) != static_cast<ssize_t>(n)) break;
        fed += n;
        data += n + 1;
        size -= n + 1;
        if (size == 0) shutdown(fds[1], SHUT_WR);
        for (int guard = 0; guard < 70000 && s.isOpen(); ++guard) {
            try {
                if (mode == 0) {
                    s.soGets(buf.data(), bufSize);
                    std::size_t len = std::strlen(buf.data());
                    if (len >= static_cast<std::size_t>(bufSize)) std::abort();
                    taken += len;
                } else if (mode == 3) {
                    bool cut = false;
                    s.readDataLine(buf.data(), bufSize, &cut);
                    if (std::strlen(buf.data()) >= static_cast<std::size_t>(bufSize)) std::abort();
                } else if (mode == 1) {
                    pop.checkOK();
                } else {
                    smtp.getReply("250");
                }
            } catch (const SocketException& e) {
                if (e.errorId() == sockerr::timeout || e.errorId() == sockerr::recvFailed) break;
            }
        }
    }
    if (taken > fed) std::abort();
    if (s.bytesRead > fed) std::abort();
    close(fds[1]);
    return 0;
}
