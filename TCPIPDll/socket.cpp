/*
 * Carries the TCP side of the mail protocols: connecting, buffered line reading under time-outs,
 * checked command writing, and an optional trace file. openPort or attach sets sock and open;
 * every read goes through the one buffer that readPos and readLeft describe, which fillBuffer
 * refills and which getLine, readWholeLine and readWholeDataLine build on, and every write ends in
 * soWrite. waitReady is where each wait happens. soClose resets the buffer state, so bytes of an
 * old connection are never read on a new one. replyBytes_ carries one multi-line reply's running
 * size from one readWholeDataLine call to the next.
 */
#include "TCPIPDll/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/log.h"

namespace {

// Milliseconds per wait step: the longest gap before waitReady sees the stop flag or a deadline.
constexpr int slice = 333;

// Process-wide, set and read without a lock; null means the system services database is asked.
std::atomic<ServiceLookup> serviceLookup{nullptr};

// 64 << 20 is 67108864 bytes; setReplySizeLimit falls back to it when given 0.
constexpr std::size_t defaultReplySizeLimit = std::size_t{64} << 20;
std::atomic<std::size_t> replyLimit{defaultReplySizeLimit};

// The default argument is evaluated where fail is called, so the exception records its caller's
// location, not this line.
[[noreturn]] void fail(const std::string& text, int id,
                       qv::SourceLocation where = qv::SourceLocation::current()) {
    throw SocketException(text, id, where);
}

// For example errText("soGets", 5, "recv()") gives "soGets(): error 5 from recv()".
std::string errText(const char* fn, int err, const char* call) {
    return std::string(fn) + "(): error " + std::to_string(err) + " from " + call;
}

// Command text: each line ends in CR LF, and no other CR, LF or NUL occurs,
// so that nothing taken from a setting or a reply can end a command early
// and send the rest as a command of its own. `single`: exactly one line.
bool wellFormedCommands(std::string_view text, bool single) {
    // The final CR LF is checked first, so any CR met below has a next byte to look at.
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return false;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\n') return false;
        if (c == '\r') {
            // The LF after a CR is skipped by the ++i below; a bare LF anywhere is caught by the
            // check above.
            if (text[i + 1] != '\n') return false;
            ++lines;
            ++i;
        }
    }
    return !single || lines == 1;
}

// Asks for received data to be acknowledged at once instead of delayed; fillBuffer sets it after
// every read, and its result is not checked.
void setQuickAck(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

int servicePort(const char* name) {
    // A hook set by setServiceLookup replaces the database lookup completely, its answer included
    // when it is -1.
    if (ServiceLookup f = serviceLookup.load()) return f(name);
    // getservbyname is not re-entrant; the _r form is.
    struct servent se, *res = nullptr;
    char buf[1024];
    if (getservbyname_r(name, "tcp", &se, buf, sizeof buf, &res) != 0 || !res) return -1;
    // The database holds the port in network byte order.
    return ntohs(static_cast<std::uint16_t>(res->s_port));
}

void setServiceLookup(ServiceLookup lookup) { serviceLookup.store(lookup); }

std::size_t replySizeLimit() { return replyLimit.load(); }
void setReplySizeLimit(std::size_t bytes) { replyLimit.store(bytes ? bytes : defaultReplySizeLimit); }

Socket::~Socket() {
    soClose();
    closeTrace();
}

// With no cached address, getIP runs only as a check: it throws getIPFailed for a name that does
// not resolve, and the name itself is what comes back.
std::string Socket::hostToConnect(const std::string& cachedIp, const std::string& server) {
    if (!cachedIp.empty()) return cachedIp;
    getIP(server.c_str());
    return server;
}

std::string Socket::getIP(const char* host) {
    if (!host) return "";
    // Only the first address getaddrinfo gives is turned into numeric text.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) fail("getIP(): invalid Host.", sockerr::getIPFailed);
    char text[NI_MAXHOST];
    int rc = getnameinfo(res->ai_addr, res->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(res);
    if (rc != 0) fail("getIP(): invalid Host.", sockerr::getIPFailed);
    return text;
}

// Waits until the socket is ready for events, in slices that notice the stop
// flag. With a budget it is spent in 333 ms steps; a budget of 333 or less
// only looks once. A budget of 0 waits without end.
bool Socket::waitReady(short events, const char* who, int budget, const Clock::time_point* until) {
    // The first poll only looks; waiting starts after it. With a budget of 1000, for instance, the
    // waits are 333, 333 and 333 ms, and the fourth look breaks out since 1 is left.
    const bool limited = budget > 0;
    bool waited = false;
    for (;;) {
        pollfd p{sock, events, 0};
        if (poll(&p, 1, 0) > 0) return true;
        // beforeWait runs once per call, and only for reads, just before the first real wait.
        if (!waited && (events & POLLIN) && beforeWait) beforeWait();
        waited = true;
        if (cfg.abbruch && !ignoreStop) fail(std::string(who) + "(): cfg.abbruch", sockerr::stopped);
        if (limited && budget <= slice) break;
        int step = slice;
        if (until) {
            // Rounded up, so a deadline less than a millisecond away still gets one short poll
            // instead of being taken as past.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            if (left <= 0) break;
            step = static_cast<int>(std::min<decltype(left)>(left, slice));
        }
        p.revents = 0;
        if (poll(&p, 1, step) > 0) return true;
        if (limited) budget -= slice;
    }
    return false;
}

// One address: false with the errno when it cannot be reached, socketFailed
// telling whether socket() itself failed (an address family the machine
// lacks).
bool Socket::connectOne(const void* addr, unsigned addrlen, int family, int budget, int& lastErrno,
                        bool& socketFailed) {
    // Non-blocking from the start, so connect returns at once and the wait is in waitReady's
    // slices.
    sock = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    socketFailed = sock < 0;
    if (sock < 0) {
        lastErrno = errno;
        return false;
    }
    int err = 0;
    if (connect(sock, static_cast<const sockaddr*>(addr), addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            // A stop during the wait throws; the descriptor is closed first so sock is -1 again.
            try {
                if (waitReady(POLLOUT, "openPort", budget)) {
                    socklen_t len = sizeof err;
                    // After POLLOUT, SO_ERROR tells whether the connection was made (0) or why it
                    // failed.
                    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                } else {
                    err = ETIMEDOUT;
                }
            } catch (...) {
                ::close(sock);
                sock = -1;
                throw;
            }
        }
    }
    if (err != 0) {
        lastErrno = err;
        ::close(sock);
        sock = -1;
        return false;
    }
    return true;
}

void Socket::openPort(const char* host, int port) {
    // Any earlier connection is dropped before the new one is tried.
    soClose();
    host_ = host ? host : "";
    peer_.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    // Both an unresolvable host and a port outside 1 to 65535 end here with invalidHost.
    if (!host || port <= 0 || port > 65535 || getaddrinfo(host, service.c_str(), &hints, &res) != 0 || !res) {
        ++errors;
        fail("openPort(): invalid Host.", sockerr::invalidHost);
    }
    int left = 0;
    for (addrinfo* a = res; a; a = a->ai_next) ++left;
    // Each address in turn (IPv4 and IPv6), all within the one time-out: an
    // address that does not answer gets its share of what is left, so the
    // later ones are still tried.
    using Clock = std::chrono::steady_clock;
    // One deadline for all addresses together; timeout 0 means no limit for each of them.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout);
    int lastErrno = 0;
    bool socketFailed = false, timedOut = false, connected = false;
    try {
        for (addrinfo* a = res; a && !connected; a = a->ai_next, --left) {
            int budget = 0;
            if (timeout > 0) {
                const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
                // With 30000 ms and three addresses, the first gets 10000; if it is refused at
                // once the second gets about 15000. At least 1 is given because a budget of 0
                // would mean waiting without end.
                budget = static_cast<int>(std::max<long long>(1, rest / left));
            }
            connected = connectOne(a->ai_addr, a->ai_addrlen, a->ai_family, budget, lastErrno, socketFailed);
            if (connected) {
                char text[NI_MAXHOST];
                if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                    peer_ = text;
            } else if (lastErrno == ETIMEDOUT) {
                timedOut = true;
            }
        }
    } catch (...) {
        // The address list is freed before a stop from connectOne goes on.
        freeaddrinfo(res);
        throw;
    }
    freeaddrinfo(res);
    if (!connected) {
        ++errors;
        if (timedOut) putsLog(txt::socketTimeout, 0);
        // socketFailed decides the kind from the last address tried alone.
        if (socketFailed) fail(errText("openPort", lastErrno, "socket()"), sockerr::socketFailed);
        fail(errText("openPort", lastErrno, "connect()"), sockerr::connectFailed);
    }
    // Commands go out in one write each, so Nagle only adds delay.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    open = 1;
    // The read buffer starts empty for the new connection.
    readPos = readBuffer;
    readLeft = 0;
}

// Adopts an already connected descriptor; soClose has emptied the read buffer, and the descriptor
// is made non-blocking like the ones openPort makes.
void Socket::attach(int fd, const char* host) {
    soClose();
    host_ = host ? host : "";
    sock = fd;
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    open = 1;
}

void Socket::fillBuffer() {
    readPos = readBuffer;
    readLeft = 0;
    // A status or reply line has a deadline, not only an idle time: a
    // server that trickles its bytes would else keep the reader for ever.
    const bool deadline = inReplyLine_ && timeout > 0;
    // Computed even when not used; only a reply line (inReplyLine_) with a timeout counts against
    // it, starting at replyStart_.
    const Clock::time_point until = replyStart_ + std::chrono::milliseconds(timeout);
    for (;;) {
        // Without a deadline, timeout is an idle time: each refill may wait that long again.
        if ((deadline && Clock::now() >= until) || !waitReady(POLLIN, "soGets", timeout, deadline ? &until : nullptr)) {
            putsLog(txt::socketTimeout, 0);
            ++errors;
            fail("Timeout", sockerr::timeout);
        }
        // Each refill replaces the buffer; getLine has copied out whatever was left in it before
        // calling here.
        ssize_t n = recv(sock, readBuffer, sizeof readBuffer, 0);
        if (n > 0) {
            readLeft = static_cast<int>(n);
            bytesRead += static_cast<std::uint32_t>(n);
            setQuickAck(sock);
            traceRecord("read", readBuffer, static_cast<std::size_t>(n));
            return;
        }
        if (n == 0) {
            // A closed connection stays closed: report it now, not after a time-out.
            printfLog(0, txt::socketPeerClosed, host_);
            ++errors;
            soClose();
            fail("soGets(): error 0 from recv(): connection closed", sockerr::recvFailed);
        }
        // Nothing to read after all, or a signal: wait again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        int err = errno;
        printfLog(0, txt::socketReceiveFailed, err);
        ++errors;
        fail(errText("soGets", err, "recv()"), sockerr::recvFailed);
    }
}

// midLine_ records that the next read continues a cut line, which readDataLine must not take for a
// line start.
bool Socket::soGets(char* buffer, int size) {
    const bool whole = getLine(buffer, size);
    midLine_ = !whole;
    return whole;
}

// Returns false only at the end line: a whole "." read at a line start. A leading dot is removed
// there, so "..x" gives ".x"; a continuation of a cut line is left as it is.
bool Socket::readDataLine(char* buffer, int size, bool* cut) {
    const bool lineStart = !midLine_;
    const bool whole = soGets(buffer, size);
    if (cut) *cut = !whole;
    if (!lineStart || buffer[0] != '.') return true;
    if (whole && buffer[1] == '\0') return false;
    // The length includes the dot's place, so the terminating NUL is moved as well.
    std::memmove(buffer, buffer + 1, std::strlen(buffer));
    return true;
}

// Copies one line without its CR LF into buffer and returns true, or fills size - 1 bytes, returns
// false and leaves the rest for the next call. With size 8, "abc\r\n" gives "abc" and moves on by
// 5; a ten-byte line gives its first seven bytes.
bool Socket::getLine(char* buffer, int size, std::size_t* length) {
    if (length) *length = 0;
    // With no room, or nothing open, the buffer is left empty and true comes back.
    if (size <= 0) return true;
    buffer[0] = '\0';
    if (!open || size == 1) return true;
    int have = 0;
    for (;;) {
        const int room = size - 1 - have;
        char* lf = readLeft > 0 ? static_cast<char*>(std::memchr(readPos, '\n', static_cast<unsigned>(readLeft)))
                                : nullptr;
        if (lf) {
            // The line end does not count against the room.
            const int content = static_cast<int>(lf - readPos);
            const int body = content > 0 && readPos[content - 1] == '\r' ? content - 1 : content;
            // The check leaves out the CR, so a line whose text fills the room exactly still
            // counts as whole.
            if (body <= room) {
                std::memcpy(buffer + have, readPos, static_cast<std::size_t>(body));
                // A CR that came at the end of the previous block.
                if (content == 0 && have > 0 && buffer[have - 1] == '\r') --have;
                have += body;
                buffer[have] = '\0';
                readPos += content + 1;
                readLeft -= content + 1;
                if (length) *length = static_cast<std::size_t>(have);
                return true;
            }
        }
        // With no LF yet, a block that fits is copied and more is read; one cut only when the
        // bytes exceed the room, so a line is not cut before its end is seen.
        if (lf || readLeft > room) {
            std::memcpy(buffer + have, readPos, static_cast<std::size_t>(room));
            readPos += room;
            readLeft -= room;
            buffer[have + room] = '\0';
            if (length) *length = static_cast<std::size_t>(have + room);
            return false;
        }
        std::memcpy(buffer + have, readPos, static_cast<std::size_t>(readLeft));
        have += readLeft;
        readLeft = 0;
        fillBuffer();
    }
}

// Reads a whole data line of any length into line: false at the end line, true otherwise with a
// stuffed dot removed. replyBytes_ adds up the reply across calls and is cleared at its end line
// or when the connection closes.
bool Socket::readWholeDataLine(std::string& line) {
    line.clear();
    if (!open) {
        ++errors;
        fail("readWholeDataLine(): not connected", sockerr::recvFailed);
    }
    midLine_ = false;
    // Read each call, so a new limit takes effect from the next line on.
    const std::size_t limit = replySizeLimit();
    // The end line and a stuffed dot are told by the bytes as they came, so
    // a dropped NUL never makes either.
    bool startsWithDot = false, nulDropped = false, first = true, lastCR = false;
    std::size_t raw = 0;  // bytes of the line as they came, before its LF
    for (;;) {
        if (readLeft == 0) fillBuffer();
        char* lf = static_cast<char*>(std::memchr(readPos, '\n', static_cast<unsigned>(readLeft)));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - readPos) : static_cast<std::size_t>(readLeft);
        if (first && take > 0) {
            startsWithDot = readPos[0] == '.';
            first = false;
        }
        if (take > 0) lastCR = readPos[take - 1] == '\r';
        raw += take;
        // Counted as LIST counts a mail: without the stuffed dot, the line
        // end as two bytes once the line is whole. The end line counts nothing.
        const std::size_t counted = raw - (startsWithDot ? 1 : 0) - (lastCR ? 1 : 0);
        const int used = static_cast<int>(take) + (lf ? 1 : 0);
        // Checked on each block so an endless line is stopped before it is all held in memory;
        // replyOversized does not return.
        if (replyBytes_ + counted > limit) {
            readPos += used;
            readLeft -= used;
            // Swapping with an empty string frees the memory instead of keeping it.
            std::string().swap(line);
            // Passing whether the LF came tells replyOversized if it now stands at a line start,
            // where an end line may follow.
            replyOversized(lf != nullptr, replyBytes_ + counted);
        }
        // A NUL would end the line for every reader after us: it is dropped.
        const char* p = readPos;
        const char* const stop = readPos + take;
        while (const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(stop - p)))) {
            line.append(p, static_cast<std::size_t>(nul - p));
            p = nul + 1;
            nulDropped = true;
        }
        line.append(p, static_cast<std::size_t>(stop - p));
        readPos += used;
        readLeft -= used;
        if (lf) break;
    }
    // The CR of the line end may have come at the end of the previous block.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that became "." only by dropping a NUL is data, not the end.
    if (line == "." && !nulDropped) {
        replyBytes_ = 0;
        line.clear();
        return false;
    }
    replyBytes_ += raw - (startsWithDot ? 1 : 0) - (lastCR ? 1 : 0) + 2;
    if (replyBytes_ > limit) {
        std::string().swap(line);
        replyOversized(true, replyBytes_);
    }
    if (startsWithDot) line.erase(0, 1);
    return true;
}

// Never returns: either replyTooLong drops the connection, or the rest of the reply is read and
// replySkipped is thrown with the connection still open.
void Socket::replyOversized(bool atLineStart, std::size_t counted) {
    if (!skipOversizedReplies) replyTooLong();
    // The rest is read and dropped up to the end line, so that the next
    // reply is told apart; a reply that has not ended within twice the bound
    // is taken for one that never ends.
    const std::size_t limit = replySizeLimit();
    // At a line start 0; after "." 1; after ".\r" 2; elsewhere -1.
    int end = atLineStart ? 0 : -1;
    for (;;) {
        // counted is above limit here, so this is counted > 2 * limit.
        if (counted - limit > limit) replyTooLong();
        if (readLeft == 0) fillBuffer();
        char* lf = static_cast<char*>(std::memchr(readPos, '\n', static_cast<unsigned>(readLeft)));
        const std::size_t take = lf ? static_cast<std::size_t>(lf - readPos) : static_cast<std::size_t>(readLeft);
        // Only a line that is "." or ".\r" before its LF leaves end above 0; "..x" drops to -1 at
        // its second byte.
        for (std::size_t i = 0; i < take && end >= 0; ++i) {
            if (end == 0 && readPos[i] == '.')
                end = 1;
            else if (end == 1 && readPos[i] == '\r')
                end = 2;
            else
                end = -1;
        }
        const int used = static_cast<int>(take) + (lf ? 1 : 0);
        readPos += used;
        readLeft -= used;
        counted += static_cast<std::size_t>(used);
        if (lf) {
            if (end > 0) break;
            // Each LF starts a new line, where an end line may come.
            end = 0;
        }
    }
    replyBytes_ = 0;
    fail("readWholeDataLine(): reply longer than " + std::to_string(limit) + " bytes, read to its end and dropped",
         sockerr::replySkipped);
}

// Closes the connection, so nothing later is read out of step with the reply.
void Socket::replyTooLong() {
    printfLog(0, txt::socketReplyTooLong, host_, static_cast<unsigned>(replySizeLimit()));
    dropBroken();
    fail("readWholeDataLine(): reply longer than " + std::to_string(replySizeLimit()) + " bytes",
         sockerr::recvFailed);
}

// Reads one reply line; the part that does not fit in buffer is read and dropped, up to
// replyLineLimit bytes without line ends. sameReply keeps the deadline of the line before, so all
// lines of one reply share it.
void Socket::readWholeLine(char* buffer, int size, bool sameReply) {
    if (!sameReply) replyStart_ = Clock::now();
    inReplyLine_ = true;
    // Clears inReplyLine_ also when a read throws, so later reads have no deadline.
    struct Leave {
        bool& in;
        ~Leave() { in = false; }
    } leave{inReplyLine_};
    std::size_t length = 0, piece = 0;
    bool whole = getLine(buffer, size, &piece);
    char rest[512];
    // The loop stops once the total passes replyLineLimit, even before the line's end, so an
    // endless line is not read on.
    for (length += piece; !whole && length <= replyLineLimit; length += piece) whole = getLine(rest, sizeof rest, &piece);
    midLine_ = false;
    if (length > replyLineLimit) replyLineTooLong();
}

void Socket::replyLineTooLong() {
    printfLog(0, txt::socketReplyLineTooLong, host_, static_cast<unsigned>(replyLineLimit));
    dropBroken();
    fail("readWholeLine(): reply line longer than " + std::to_string(replyLineLimit) + " bytes",
         sockerr::replyLineTooLong);
}

void Socket::dropBroken() {
    ++errors;
    soClose();
}

void Socket::setReply(std::string_view text) {
    // Text longer than reply_ is cut to fit and always ends in a NUL.
    const std::size_t n = std::min(text.size(), sizeof reply_ - 1);
    std::memcpy(reply_, text.data(), n);
    reply_[n] = '\0';
}

std::string Socket::replyForLog() const {
    std::string r(reply_);
    // Only the first line goes to the log, without its line end.
    if (const std::size_t end = r.find_first_of("\r\n"); end != std::string::npos) r.resize(end);
    return r;
}

int threeDigitCode(std::string_view line) {
    // "250-" and "250 OK" give 250; "25" or "2x0" give -1.
    if (line.size() < 3) return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    // "2001" is no code 200: a fourth digit makes the line a malformed reply.
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') return -1;
    return code;
}

// The plain throw; rethrows the exception being handled, so this must be called inside a catch
// block; the location is added to that same object first.
void rethrowWithLocation(SocketException& e, qv::SourceLocation where) {
    e.addLocation(e.what(), where);
    throw;
}

void Socket::traceRecord(const char* kind, const char* data, std::size_t length) {
    // Each record is its kind and the local time, then the bytes between => and <=; it is flushed
    // at once so the file is complete if the process dies.
    if (!trace) return;
    char when[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%d %b %H:%M:%S", &tm);
    std::fprintf(trace, "%s at %s=>", kind, when);
    std::fwrite(data, 1, length, trace);
    std::fprintf(trace, "<=%s\n", kind);
    std::fflush(trace);
}

// Writes all bytes, waiting while the socket cannot take more; a timeout or send error throws.
// Nothing is written when the connection is not open.
void Socket::soWrite(const char* data, int length) {
    if (!open || length <= 0) return;
    // With hideFrom_ set, only the bytes before it are traced.
    if (hideFrom_ >= 0) {
        // The whole command once, without its secret, whatever the passes.
        std::string shown(data, static_cast<std::size_t>(std::min(hideFrom_, length)));
        traceRecord("write", shown.data(), shown.size());
    }
    while (length > 0) {
        // On a partial send the rest is traced again with the next pass.
        if (hideFrom_ < 0) traceRecord("write", data, static_cast<std::size_t>(length));
        ssize_t n;
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // signal.
            n = send(sock, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
            if (n > 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                int err = errno;
                printfLog(0, txt::socketSendFailed, err);
                ++errors;
                fail(errText("soWrite", err, "send()."), sockerr::sendFailed);
            }
            if (!waitReady(POLLOUT, "soWrite", timeout)) {
                putsLog(txt::socketTimeout, 0);
                ++errors;
                fail("Timeout", sockerr::timeout);
            }
        }
        bytesWritten += static_cast<std::uint32_t>(n);
        data += n;
        length -= static_cast<int>(n);
    }
}

void Socket::sendCommands(std::string_view text, bool single) {
    // Nothing is sent on a closed connection, and no error is raised for it.
    if (!open) return;
    if (!wellFormedCommands(text, single)) {
        putsLog(txt::socketCommandNotOneLine, 0);
        ++errors;
        fail("soWrite(): command holds a line break or NUL.", sockerr::sendFailed);
    }
    soWrite(text.data(), static_cast<int>(text.size()));
}

void Socket::soCommands(std::string_view commands) { sendCommands(commands, false); }

// hideFrom is reset on both the normal and the throwing path, so later writes are traced whole. A
// negative length is taken as empty text, which the command check refuses.
void Socket::writeSecret(const char* data, int length, int hideFrom) {
    hideFrom_ = hideFrom;
    try {
        sendCommands(std::string_view(data, static_cast<std::size_t>(std::max(length, 0))), true);
    } catch (...) {
        hideFrom_ = -1;
        throw;
    }
    hideFrom_ = -1;
}

void Socket::soPuts(std::string_view text) {
    if (!open) return;
    std::string line(text);
    line += "\r\n";
    sendCommands(line, true);
}

void Socket::soPrintf(const char* format, ...) {
    if (!open) return;
    va_list ap;
    va_start(ap, format);
    // A result of sizeof writeBuffer or more means the command was cut; it is refused rather than
    // sent cut.
    int n = std::vsnprintf(writeBuffer, sizeof writeBuffer, format, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof writeBuffer)) {
        putsLog(txt::socketCommandTooLong, 0);
        ++errors;
        fail("soPrintf(): command too long.", sockerr::sendFailed);
    }
    sendCommands(std::string_view(writeBuffer, static_cast<std::size_t>(n)), true);
}

// Turns each LF into CR LF and doubles a dot at a line start: "a\n.b" goes as "a\r\n..b". No end
// line is added.
void Socket::soWriteText(const char* text) {
    if (!open || !text) return;
    // One write for the whole text: no small segment waits on a delayed ACK.
    std::string out;
    out.reserve(std::strlen(text) + 64);
    bool lineStart = true;
    for (const char* p = text; *p; ++p) {
        if (lineStart && *p == '.') out += '.';
        if (*p == '\n') {
            out += "\r\n";
            lineStart = true;
        } else {
            out += *p;
            lineStart = false;
        }
    }
    soWrite(out.data(), static_cast<int>(out.size()));
}

// Sends the text up to the first LF, or all of it, as one line with a stuffed leading dot and CR
// LF.
void Socket::soWriteLine(const char* line) {
    if (!open || !line) return;
    std::string out;
    if (line[0] == '.') out += '.';
    const char* lf = std::strchr(line, '\n');
    out.append(line, lf ? static_cast<std::size_t>(lf - line) : std::strlen(line));
    out += "\r\n";
    soWrite(out.data(), static_cast<int>(out.size()));
}

void Socket::soClose() {
    if (sock >= 0) ::close(sock);
    sock = -1;
    open = 0;
    readPos = readBuffer;
    readLeft = 0;
    midLine_ = false;
    replyBytes_ = 0;
}

// Bytes already in the buffer count as waiting, even though poll would see none.
bool Socket::replyWaiting() {
    if (!open) return false;
    if (readLeft > 0) return true;
    pollfd p{sock, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool Socket::openTrace(const char* fileName) {
    closeTrace();
    if (!fileName) return false;
    // A bare name lands beside the profile, not in whatever folder the run
    // was started from.
    const std::string path = cfg.inProfileFolder(fileName);
    // O_APPEND keeps earlier traces; a new file gets mode 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    trace = fdopen(fd, "ab");
    if (!trace) {
        ::close(fd);
        return false;
    }
    return true;
}

void Socket::closeTrace() {
    if (trace) std::fclose(trace);
    trace = nullptr;
}

// While this object lives, waits ignore the stop flag. If the stop was already set, the timeout is
// also cut to at most 10 seconds, an unlimited one (0) included; the destructor restores both.
ReadOnAfterStop::ReadOnAfterStop(Socket& s) : s_(s), timeout_(s.timeout) {
    constexpr int afterStop = 10000;
    s_.ignoreStop = true;
    if (cfg.abbruch && (s_.timeout == 0 || s_.timeout > afterStop)) s_.timeout = afterStop;
}

ReadOnAfterStop::~ReadOnAfterStop() {
    s_.ignoreStop = false;
    s_.timeout = timeout_;
}
