/*
 * Runs the scripted loopback server on a thread of its own: the constructor opens the listening
 * socket and starts run, which accepts one client within the patience and then plays the script's
 * steps in order. readLine and receive gather the client's bytes in pending_ and move whole lines
 * into lines_, while problems go to mismatches_. Both vectors are shared with the test's thread
 * under m_. finish and mismatches join the thread before copying, so they block until the script
 * and the connection have ended; the destructor sets stop_ so that the polling waits give up
 * early.
 */
#include "TCPIPDll/tests/fakeserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TCPIPDll/tests/loopback.h"

using Clock = std::chrono::steady_clock;

FakeServer::FakeServer(std::vector<Step> script, int rcvbuf, std::chrono::milliseconds patience)
    : script_(std::move(script)), patience_(patience) {
    listenFd_ = listenOnLoopback(4, port_, rcvbuf);
    // The thread starts only after the listening socket exists, so run never polls an unset
    // descriptor.
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
    // stop_ is set before the join so that run's polling loops leave soon, instead of the
    // destructor waiting out the whole patience of a script that is still running.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

std::vector<std::string> FakeServer::finish() {
    // A second call finds the thread no longer joinable and only copies again; the join makes the
    // copy hold every line the script read.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

std::vector<std::string> FakeServer::mismatches() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(m_);
    return mismatches_;
}

void FakeServer::mismatch(std::string what) {
    std::lock_guard<std::mutex> g(m_);
    mismatches_.push_back(std::move(what));
}

// A line from the client, false at its end of stream, at stop, or when the
// client sent nothing for as long as the server's patience.
bool FakeServer::readLine(int fd, std::string& line) {
    // The deadline restarts with every chunk received, so patience measures silence, not the whole
    // wait: a client sending a byte each second never times out here.
    auto end = Clock::now() + patience_;
    for (;;) {
        if (takeLine(pending_, line)) {
            std::lock_guard<std::mutex> g(m_);
            lines_.push_back(line);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // Short 20 ms polls let stop_ be seen quickly; a poll error is handled like a timeout.
        if (poll(&p, 1, 20) <= 0) {
            if (stop_) return false;
            if (Clock::now() >= end) {
                mismatch("the client sent nothing for " + std::to_string(patience_.count()) + " ms");
                return false;
            }
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is the client's end of stream, negative a failed read; neither records a mismatch
        // here, leaving the calling step to report it.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        end = Clock::now() + patience_;
    }
}

// Makes exactly one recv with no wait of its own; Drip calls it only after poll reported bytes,
// and every whole line is moved out at once.
bool FakeServer::receive(int fd) {
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    for (std::string line; takeLine(pending_, line);) {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(std::move(line));
    }
    return true;
}

void FakeServer::run() {
    int fd = -1;
    // One deadline for the whole accept wait, counted from the start of run rather than from each
    // poll.
    const auto end = Clock::now() + patience_;
    while (fd < 0 && !stop_ && Clock::now() < end) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) {
        // A stop from the destructor is not a failure, so no mismatch is recorded then.
        if (!stop_) mismatch("no client connected within " + std::to_string(patience_.count()) + " ms");
        return;
    }
    // A client that stops reading ends a send after the same patience.
    const auto ms = patience_.count();
    // For example, a patience of 1500 ms gives 1 s and 500000 µs; 10000 ms gives 10 s and 0 µs.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool closed = false;
    for (const Step& st : script_) {
        // Once a step has ended the connection (Close, end of stream, Hold, StopReading, Drip),
        // the remaining steps are skipped.
        if (closed) break;
        std::string line;
        switch (st.kind) {
        case Step::Send: sendAll(fd, st.text + "\r\n"); break;
        case Step::Raw: sendAll(fd, st.text); break;
        case Step::Bytewise:
            for (char c : st.text) {
                sendAll(fd, std::string(1, c));
                usleep(1000);  // each byte in a read of its own
            }
            break;
        case Step::Expect:
            if (!readLine(fd, line)) {
                mismatch("expected '" + st.text + "', got end of stream");
                closed = true;
            } else if (line != st.text) {
                mismatch("expected '" + st.text + "', got '" + line + "'");
            }
            break;
        case Step::Until:
            for (;;) {
                if (!readLine(fd, line)) {
                    mismatch("expected a line starting '" + st.text + "', got end of stream");
                    closed = true;
                    break;
                }
                // rfind at position 0 is a prefix test; lines before the matching one are recorded
                // in lines_ but not compared.
                if (line.rfind(st.text, 0) == 0) break;
            }
            break;
        case Step::Close:
            close(fd);
            // fd becomes -1 so the closing code after the script does not close it a second time.
            fd = -1;
            closed = true;
            break;
        case Step::Hold:
            while (readLine(fd, line)) {
            }
            closed = true;
            break;
        case Step::StopReading: {
            // Until the client gives up and closes: it may take long to fill
            // the buffers first, so only a far limit, for a test that waits
            // for the script with its client still there.
            const auto until = Clock::now() + 6 * patience_;
            for (;;) {
                // POLLRDHUP reports the client's shutdown without reading anything, so the
                // client's unread data stays in the buffers as this step intends.
                pollfd p{fd, POLLRDHUP, 0};
                if (stop_ || (poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))) break;
                if (Clock::now() >= until) {
                    mismatch("the client did not close within " + std::to_string(6 * patience_.count()) + " ms");
                    break;
                }
            }
            closed = true;
            break;
        }
        case Step::Drip: {
            const auto until = Clock::now() + 6 * patience_;
            auto next = Clock::now();
            for (bool open = true; open && !stop_;) {
                const auto now = Clock::now();
                if (now >= until) {
                    mismatch("the client did not close within " + std::to_string(6 * patience_.count()) + " ms");
                    break;
                }
                if (now >= next) {
                    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; a failed send ends
                    // the step as a closed connection would.
                    if (send(fd, st.text.data(), st.text.size(), MSG_NOSIGNAL) <= 0) break;
                    next = now + std::chrono::milliseconds(200);
                }
                pollfd p{fd, POLLIN, 0};
                // The poll waits only until the next send is due, never below zero, so the 200 ms
                // rhythm holds while what the client sends is still taken.
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                if (poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) > 0) open = receive(fd);
            }
            closed = true;
            break;
        }
        }
    }
    if (fd >= 0) {
        std::string line;
        // Unless a step already ended the connection, lines are read and recorded until the client
        // closes; silence for the patience records a mismatch.
        while (!closed && readLine(fd, line)) {
        }
        close(fd);
    }
}
