#pragma once
// What the network benchmarks share: a proxy that delays every piece of data
// in each direction (a far server on loopback), and the floor client, which
// sends a whole dialogue at once and reads the answers to the end, so that
// only the server and the line are measured.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace netbench {

using Clock = std::chrono::steady_clock;

// Bytes read from one side go to the other side `delay` after they came.
class Pipe {
public:
    Pipe(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {
        reader_ = std::thread([this] { read(); });
        writer_ = std::thread([this] { write(); });
    }
    ~Pipe() {
        reader_.join();
        writer_.join();
    }

private:
    void read() {
        std::vector<char> buf(1 << 16);
        for (;;) {
            const ssize_t r = ::recv(from_, buf.data(), buf.size(), 0);
            // The proxy acknowledges what it takes at once, as our client
            // does: a server that keeps Nagle on (INN) would otherwise hold
            // every reply batch smaller than a loopback segment until the
            // proxy's delayed ACK fires, a wait no real line has.
            if (r > 0) {
                int one = 1;
                ::setsockopt(from_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            std::lock_guard<std::mutex> g(m_);
            if (r <= 0) {
                done_ = true;
                cv_.notify_one();
                return;
            }
            q_.push_back({Clock::now() + delay_, std::string(buf.data(), static_cast<std::size_t>(r))});
            cv_.notify_one();
        }
    }
    void write() {
        for (;;) {
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return done_ || !q_.empty(); });
            if (q_.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            auto [due, data] = std::move(q_.front());
            q_.pop_front();
            g.unlock();
            std::this_thread::sleep_until(due);
            std::size_t off = 0;
            while (off < data.size()) {
                const ssize_t w = ::send(to_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
        }
    }
    int from_, to_;
    std::chrono::milliseconds delay_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<Clock::time_point, std::string>> q_;
    bool done_ = false;
    std::thread reader_, writer_;
};

// Listens on address:port and connects each client to 127.0.0.1:port.
class DelayProxy {
public:
    DelayProxy(const char* address, int port, std::chrono::milliseconds delay) : port_(port), delay_(delay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 64) == 0;
        if (ok_) acceptor_ = std::thread([this] { loop(); });
    }
    ~DelayProxy() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_);
        std::lock_guard<std::mutex> g(m_);
        conns_.clear();
    }
    bool ok() const { return ok_; }

private:
    struct Conn {
        int client, server;
        std::unique_ptr<Pipe> up, down;
        ~Conn() {
            up.reset();
            down.reset();
            ::close(client);
            ::close(server);
        }
    };
    void loop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(c);
                ::close(s);
                continue;
            }
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_unique<Conn>();
            conn->client = c;
            conn->server = s;
            conn->up = std::make_unique<Pipe>(c, s, delay_);
            conn->down = std::make_unique<Pipe>(s, c, delay_);
            std::lock_guard<std::mutex> g(m_);
            conns_.push_back(std::move(conn));
        }
    }
    int listen_ = -1;
    int port_;
    bool ok_ = false;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::thread acceptor_;
};

// A connected socket to host:port with Nagle off, or -1.
inline int connectTo(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The floor: connects to host:port, sends the whole dialogue (which ends in
// QUIT) while reading, and reads until the server closes. The bytes read, or
// -1 when the connection failed.
inline long long floorDialogue(const char* host, int port, const std::string& dialogue) {
    const int fd = connectTo(host, port);
    if (fd < 0) return -1;
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < dialogue.size()) {
            const ssize_t w = ::send(fd, dialogue.data() + off, dialogue.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    });
    long long got = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0) break;
        got += r;
    }
    writer.join();
    ::close(fd);
    return got;
}

// The time of one command and its one-line reply, after the greeting; the
// median of a few.
inline double roundTrip(const char* host, int port, const std::string& command) {
    const int fd = connectTo(host, port);
    if (fd < 0) return 0;
    auto line = [fd] {
        char c;
        while (::recv(fd, &c, 1, 0) == 1)
            if (c == '\n') return true;
        return false;
    };
    std::vector<double> times;
    if (line()) {
        for (int i = 0; i < 9; ++i) {
            const auto t0 = Clock::now();
            if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0 || !line()) break;
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    ::close(fd);
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace netbench
