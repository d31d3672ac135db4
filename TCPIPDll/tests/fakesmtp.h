#pragma once
// A small SMTP server on the loopback for the export tests: one connection,
// every command answered as it comes (pipelined ones too), DATA and BDAT
// texts read whole, whatever the client announces it will send. Faults make
// it lie about one mail's final reply as a broken server would; mails are
// counted by their MAIL command, from 1.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TCPIPDll/tests/loopback.h"

class FakeSmtp {
public:
    struct Faults {
        int leaveOut = 0;    // this mail's final reply is never sent
        int twice = 0;       // this mail's final reply is sent twice
        int temporary = 0;   // this mail's text is answered with a 451
        int closeAfter = 0;  // the connection is closed after this mail's final reply (or where it would be)
        int closeAtMail = 0; // the connection is closed after the reply to this mail's MAIL
        int rcptTemporary = 0;  // this mail's RCPT is answered with a 450, its DATA or BDAT with a 554
    };
    // What became of one mail on the server.
    struct Mail {
        std::string recipient;
        bool gotText = false;   // its whole text came
        bool answered = false;  // a final reply went out for it
        bool took = false;      // and that reply was a 2xx
    };

    FakeSmtp(std::vector<std::string> extensions, Faults faults,
             std::chrono::milliseconds patience = std::chrono::seconds(10))
        : extensions_(std::move(extensions)), faults_(faults), patience_(patience) {
        listen_ = listenOnLoopback(4, port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeSmtp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;
    int port() const { return port_; }
    // Waits for the session to end; every mail begun, in order.
    std::vector<Mail> finish() {
        if (thread_.joinable()) thread_.join();
        return mails_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // More bytes from the client; false at its end of stream, at stop or
    // after the patience without a byte.
    bool fill() {
        const auto end = Clock::now() + patience_;
        while (!stop_ && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }
    bool line(std::string& l) {
        while (!takeLine(in_, l))
            if (!fill()) return false;
        return true;
    }
    bool skip(std::size_t n) {
        while (in_.size() < n)
            if (!fill()) return false;
        in_.erase(0, n);
        return true;
    }
    void send(const std::string& s) { sendAll(fd_, s); }
    // The final reply of mail n once its text came; false when the
    // connection is to close after it.
    bool final(int n) {
        Mail& m = mails_.back();
        m.gotText = true;
        if (n != faults_.leaveOut) {
            const std::string reply = n == faults_.temporary ? "451 try later\r\n" : "250 queued\r\n";
            send(n == faults_.twice ? reply + reply : reply);
            m.answered = true;
            m.took = reply[0] == '2';
        }
        return n != faults_.closeAfter;
    }
    void run() {
        const auto end = Clock::now() + patience_;
        while (fd_ < 0 && !stop_ && Clock::now() < end) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) fd_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd_ < 0) return;
        send("220 fake ESMTP\r\n");
        std::string l;
        bool open = true;
        while (open && line(l)) {
            const std::string verb = l.substr(0, 4);
            const int n = static_cast<int>(mails_.size());
            if (verb == "EHLO") {
                std::string reply = extensions_.empty() ? "250 fake\r\n" : "250-fake\r\n";
                for (std::size_t i = 0; i < extensions_.size(); ++i)
                    reply += (i + 1 < extensions_.size() ? "250-" : "250 ") + extensions_[i] + "\r\n";
                send(reply);
            } else if (verb == "MAIL") {
                mails_.push_back({});
                send("250 sender ok\r\n");
                open = n + 1 != faults_.closeAtMail;
            } else if (verb == "RCPT") {
                const std::size_t lt = l.find('<'), gt = l.find('>');
                if (n > 0 && lt != std::string::npos && gt != std::string::npos)
                    mails_.back().recipient = l.substr(lt + 1, gt - lt - 1);
                send(n == faults_.rcptTemporary ? "450 try later\r\n" : "250 rcpt ok\r\n");
            } else if ((verb == "DATA" || verb == "BDAT") && n == faults_.rcptTemporary) {
                if (verb == "BDAT") open = skip(std::strtoul(l.c_str() + 5, nullptr, 10));
                send("554 no valid recipients\r\n");
            } else if (verb == "DATA" && n > 0) {
                send("354 go\r\n");
                while ((open = line(l)) && l != ".") {
                }
                open = open && final(n);
            } else if (verb == "BDAT" && n > 0) {
                open = skip(std::strtoul(l.c_str() + 5, nullptr, 10)) && final(n);
            } else if (verb == "QUIT") {
                send("221 bye\r\n");
                open = false;
            } else {
                send(verb == "RSET" || verb == "NOOP" ? "250 ok\r\n" : "500 what\r\n");
            }
        }
        ::close(fd_);
    }

    std::vector<std::string> extensions_;
    Faults faults_;
    std::chrono::milliseconds patience_;
    int listen_ = -1, fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::string in_;
    std::vector<Mail> mails_;
    std::thread thread_;
};
