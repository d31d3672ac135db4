/*
 * A threaded NNTP server on the loopback for tests. The constructor opens the listening socket and
 * starts an acceptor thread; each accepted connection is given the next slot in commands_ and a
 * session thread running serve. serve greets, reads CRLF lines, records each one and answers from
 * groups_, following the public fault settings. The mutex m_ guards groups_, posted_ and
 * commands_, and busy_ counts sessions still running. The destructor sets stop_, which ends the
 * acceptor and every session within one 50 ms poll, and then joins them all.
 */
#pragma once
// A small news server on the loopback for the fetch, import and export
// tests: any number of connections, each served by a thread of its own, the
// articles held in memory. Faults are set per test.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TCPIPDll/tests/loopback.h"

class FakeNntp {
public:
    struct Article {
        std::uint64_t number = 0;
        std::string id;                    // with angle brackets
        std::vector<std::string> header;   // "Name: value"
        std::vector<std::string> body;     // lines as stored on the server
        std::time_t arrived = 0;
    };

    // Faults and settings; set before the client connects.
    bool requireAuth = false;             // 480 until AUTHINFO USER u / PASS p
    // AUTHINFO arguments are compared exactly, so these are case-sensitive, and a PASS is accepted
    // only after the right USER on the same connection.
    std::string user = "u", pass = "p";
    bool numberZeroById = false;          // HEAD <id> answers "221 0 <id>"
    int maxConnections = 100;             // further ones get "400 too many"
    int greetAfter = 0;                   // no greeting until this many connections came (at most 8 s)
    std::string postReply = "340 send it";
    std::string postDone = "240 ok";
    std::time_t serverTime = 0;           // DATE; 0: now
    // Called with the group and the command of every HEAD or BODY before it
    // is answered; returning false closes the connection instead.
    std::function<bool(const std::string& group, const std::string& command)> onArticleCommand;
    std::chrono::milliseconds groupDelay{0};  // GROUP answers late (keeps a connection busy)
    // Replies given instead of the usual one, by command line ("HEAD 3",
    // "GROUP a.b"); one may hold several lines.
    std::map<std::string, std::string> refusals;
    bool knowsListgroup = true;           // LISTGROUP group range
    bool knowsXover = true;               // XOVER range
    // A connection that has sent this many HEAD, BODY and STAT commands is
    // closed (0: no limit): a client walking a huge range fails fast.
    int articleCommandLimit = 0;

    FakeNntp() {
        listen_ = listenOnLoopback(32, port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The acceptor is joined before the sessions because only its thread appends to sessions_, so
    // the vector no longer changes while it is walked.
    ~FakeNntp() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : sessions_) t.join();
        ::close(listen_);
    }
    int port() const { return port_; }

    // Adds an article to a group with the next number (or nextNumber when
    // set); returns its number.
    std::uint64_t add(const std::string& group, std::vector<std::string> header, std::vector<std::string> body,
                      std::time_t arrived = 0) {
        std::lock_guard<std::mutex> g(m_);
        auto& list = groups_[group];
        Article a;
        // nextNumber applies once; otherwise an empty group starts at firstNumber and a filled one
        // continues after its last article. Example: firstNumber 1 and articles 1 to 3 give 4.
        a.number = nextNumber ? nextNumber : list.empty() ? firstNumber : list.back().number + 1;
        nextNumber = 0;
        // The default id is built from the group and the number ("<a.b.4@test>"); a Message-ID
        // header replaces it (the last one wins), and a header without one gets one added, so the
        // stored header and the id always agree.
        a.id = "<" + group + "." + std::to_string(a.number) + "@test>";
        for (const auto& h : header)
            if (h.rfind("Message-ID: ", 0) == 0) a.id = h.substr(12);
        bool hasId = false;
        for (const auto& h : header) hasId |= h.rfind("Message-ID: ", 0) == 0;
        if (!hasId) header.push_back("Message-ID: " + a.id);
        a.header = std::move(header);
        a.body = std::move(body);
        // NEWNEWS compares this time, which defaults to the moment of adding.
        a.arrived = arrived ? arrived : std::time(nullptr);
        list.push_back(std::move(a));
        return list.back().number;
    }
    // A plain article with the given number of body lines.
    std::uint64_t addPlain(const std::string& group, const std::string& subject, int lines = 2,
                           const std::string& date = "Mon, 5 Jun 2023 12:00:00 +0000", std::time_t arrived = 0) {
        std::vector<std::string> body;
        for (int i = 0; i < lines; ++i) body.push_back(subject + " line " + std::to_string(i));
        return add(group,
                   {"From: Ann Other <ann@example.net>", "Newsgroups: " + group, "Subject: " + subject,
                    "Date: " + date, "Lines: " + std::to_string(lines)},
                   body, arrived);
    }
    void remove(const std::string& group, std::uint64_t number) {
        std::lock_guard<std::mutex> g(m_);
        // Indexing creates an unknown group, so removing from it leaves an empty group that GROUP
        // then finds; only the first article with that number is erased.
        auto& list = groups_[group];
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->number == number) {
                list.erase(it);
                return;
            }
    }
    void createGroup(const std::string& group) {
        std::lock_guard<std::mutex> g(m_);
        // Indexing creates the group empty; GROUP then answers with 0 articles, low firstNumber
        // and high firstNumber - 1.
        groups_[group];
    }
    std::vector<Article> posted() {
        std::lock_guard<std::mutex> g(m_);
        return posted_;
    }
    // Every command line received, per connection in connection order.
    std::vector<std::vector<std::string>> commands() {
        std::lock_guard<std::mutex> g(m_);
        return commands_;
    }
    int connections() {
        std::lock_guard<std::mutex> g(m_);
        // Counts every accepted connection, including those refused with "400 too many".
        return static_cast<int>(commands_.size());
    }
    // Waits (at most five seconds) until every connection the client made is
    // closed and its last command recorded.
    void settle() {
        // busy_ covers sessions still running and pendingAccept a connection queued but not yet
        // accepted; 500 steps of 10 ms make the five seconds.
        for (int i = 0; i < 500 && (busy_ > 0 || pendingAccept()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::uint64_t firstNumber = 1;
    std::uint64_t nextNumber = 0;  // the number of the next article added, once

private:
    bool pendingAccept() {
        pollfd p{listen_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // The command slot is reserved under the lock before the session starts, so indexes follow
    // accept order; busy_ is raised before the thread exists, so settle never sees zero while a
    // session is about to run.
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int index;
            {
                std::lock_guard<std::mutex> g(m_);
                index = static_cast<int>(commands_.size());
                commands_.emplace_back();
            }
            ++busy_;
            sessions_.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    // A line already buffered is returned even after stop_ is set; otherwise stop_ is checked
    // between polls of 50 ms. A closed peer or a recv error ends the session.
    bool readLine(int fd, std::string& buf, std::string& line) {
        for (;;) {
            if (takeLine(buf, line)) return true;
            pollfd p{fd, POLLIN, 0};
            if (stop_) return false;
            if (::poll(&p, 1, 50) <= 0) continue;
            char tmp[4096];
            const ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
            if (r <= 0) return false;
            buf.append(tmp, static_cast<std::size_t>(r));
        }
    }

    // Doubles a leading dot and adds the end line. Example: {".x", "y"} gives "..x\r\n" "y\r\n"
    // ".\r\n".
    static std::string dotted(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += (l.rfind('.', 0) == 0 ? "." : "") + l + "\r\n";
        return s + ".\r\n";
    }

    // An argument starting with '<' is looked up by id in every group; anything else is a number
    // in the current group, and a non-number parses as 0, which matches only an article numbered
    // 0.
    const Article* find(const std::string& group, const std::string& arg) {
        if (!arg.empty() && arg[0] == '<') {
            for (auto& [name, list] : groups_)
                for (auto& a : list)
                    if (a.id == arg) return &a;
            return nullptr;
        }
        auto it = groups_.find(group);
        if (it == groups_.end()) return nullptr;
        const unsigned long long n = std::strtoull(arg.c_str(), nullptr, 10);
        for (auto& a : it->second)
            if (a.number == n) return &a;
        return nullptr;
    }

    void serve(int fd, int index) {
        const int now = busy_;
        for (int m = maxBusy_; now > m && !maxBusy_.compare_exchange_weak(m, now);) {
        }
        // Indexes count from 0, so with maxConnections 2 the third connection is refused.
        if (index >= maxConnections) {
            sendAll(fd, "400 too many\r\n");
            ::close(fd);
            --busy_;
            return;
        }
        // connections() already counts this connection; the wait polls every 5 ms and gives up
        // after 8 s or on stop.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
             connections() < greetAfter && std::chrono::steady_clock::now() < until && !stop_;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendAll(fd, "200 fake news server ready\r\n");
        std::string buf, line, group;
        bool authed = !requireAuth, userGiven = false;
        int articleCommands = 0;
        while (readLine(fd, buf, line)) {
            {
                std::lock_guard<std::mutex> g(m_);
                commands_[static_cast<std::size_t>(index)].push_back(line);
            }
            // Only the command word is upper-cased; the argument, the refusals key and the
            // AUTHINFO comparison use the line as sent.
            std::string cmd = line.substr(0, line.find(' '));
            for (auto& ch : cmd) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            // These commands are answered before the authentication check, so they work on an
            // unauthenticated connection.
            if (cmd == "QUIT") {
                sendAll(fd, "205 bye\r\n");
                break;
            }
            if (cmd == "MODE") {
                sendAll(fd, "200 reader\r\n");
                continue;
            }
            if (cmd == "DATE") {
                std::time_t t = serverTime ? serverTime : std::time(nullptr);
                std::tm tm{};
                gmtime_r(&t, &tm);
                char d[64];
                std::strftime(d, sizeof d, "111 %Y%m%d%H%M%S\r\n", &tm);
                sendAll(fd, d);
                continue;
            }
            if (cmd == "AUTHINFO") {
                if (arg == "USER " + user) {
                    userGiven = true;
                    sendAll(fd, "381 password\r\n");
                } else if (userGiven && arg == "PASS " + pass) {
                    authed = true;
                    sendAll(fd, "281 ok\r\n");
                } else {
                    sendAll(fd, "481 no\r\n");
                }
                continue;
            }
            if (cmd == "SLAVE") {
                sendAll(fd, "202 slave\r\n");
                continue;
            }
            if (!authed) {
                sendAll(fd, "480 authentication required\r\n");
                continue;
            }
            std::string out;
            bool closeNow = false;
            {
                std::unique_lock<std::mutex> g(m_);
                // The counter rises only when a limit is set, and the close wins over a refusal.
                // Example: with a limit of 3 the fourth HEAD, BODY or STAT closes the connection
                // without a reply.
                if ((cmd == "HEAD" || cmd == "BODY" || cmd == "STAT") && articleCommandLimit &&
                    ++articleCommands > articleCommandLimit) {
                    closeNow = true;
                } else if (refusals.count(line)) {
                    out = refusals[line] + "\r\n";
                } else if (cmd == "GROUP") {
                    auto it = groups_.find(arg);
                    if (it == groups_.end()) {
                        out = "411 no such group\r\n";
                    } else {
                        group = arg;
                        const auto& l = it->second;
                        char r[200];
                        // The reply is "211 count low high group"; the current group changes only
                        // when it exists.
                        std::snprintf(r, sizeof r, "211 %zu %llu %llu %s\r\n", l.size(),
                                      static_cast<unsigned long long>(l.empty() ? firstNumber : l.front().number),
                                      static_cast<unsigned long long>(l.empty() ? firstNumber - 1 : l.back().number),
                                      arg.c_str());
                        out = r;
                    }
                    // The lock is released for the sleep so other sessions keep being served; the
                    // reply was built before it.
                    if (groupDelay.count()) {
                        g.unlock();
                        std::this_thread::sleep_for(groupDelay);
                        g.lock();
                    }
                } else if (cmd == "LISTGROUP" && knowsListgroup) {
                    char g2[200] = {};
                    unsigned long long lo = 0, hi = ~0ull;
                    // A missing or partial range leaves the bounds at 0 and the largest value, so
                    // "LISTGROUP a.b" lists every article and "a.b 5-" lists from 5 on.
                    std::sscanf(arg.c_str(), "%199s %llu-%llu", g2, &lo, &hi);
                    auto it = groups_.find(g2);
                    if (it == groups_.end()) {
                        out = "411 no such group\r\n";
                    } else {
                        group = g2;
                        out = "211 list follows\r\n";
                        for (const auto& a : it->second)
                            if (a.number >= lo && a.number <= hi) out += std::to_string(a.number) + "\r\n";
                        out += ".\r\n";
                    }
                } else if (cmd == "XOVER" && knowsXover) {
                    unsigned long long lo = 0, hi = ~0ull;
                    std::sscanf(arg.c_str(), "%llu-%llu", &lo, &hi);
                    std::string lines;
                    // Works on the current group, creating an empty entry when none is known; only
                    // number and id are real, the other fields are fixed.
                    for (const auto& a : groups_[group])
                        if (a.number >= lo && a.number <= hi)
                            lines += std::to_string(a.number) + "\tsubject\tfrom\tdate\t" + a.id + "\t\t10\t2\r\n";
                    out = lines.empty() ? "420 no articles\r\n" : "224 overview\r\n" + lines + ".\r\n";
                } else if (cmd == "STAT") {
                    const Article* a = find(group, arg);
                    out = a ? "223 " + std::to_string(a->number) + " " + a->id + "\r\n" : "423 no such article\r\n";
                } else if (cmd == "HEAD" || cmd == "BODY") {
                    if (onArticleCommand) {
                        // The callback runs without the lock so it may call add or remove, which
                        // take m_; the article is looked up after it, so its changes count.
                        g.unlock();
                        closeNow = !onArticleCommand(group, line);
                        g.lock();
                    }
                    const Article* a = find(group, arg);
                    if (closeNow) {
                    } else if (!a) {
                        // A missing article by id answers 430, by number 423.
                        out = arg.rfind('<', 0) == 0 ? "430 no such article\r\n" : "423 no such article\r\n";
                    } else {
                        const std::uint64_t n = arg.rfind('<', 0) == 0 && numberZeroById ? 0 : a->number;
                        const bool head = cmd == "HEAD";
                        out = std::string(head ? "221 " : "222 ") + std::to_string(n) + " " + a->id + "\r\n" +
                              dotted(head ? a->header : a->body);
                    }
                } else if (cmd == "NEWNEWS") {
                    // NEWNEWS group yyyymmdd hhmmss GMT
                    char g2[200] = {}, d[20] = {}, t[20] = {}, z[20] = {};
                    std::sscanf(arg.c_str(), "%199s %19s %19s %19s", g2, d, t, z);
                    std::tm tm{};
                    std::sscanf(d, "%4d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday);
                    std::sscanf(t, "%2d%2d%2d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
                    tm.tm_year -= 1900;
                    tm.tm_mon -= 1;
                    const std::time_t since = std::string(z) == "GMT" ? timegm(&tm) : std::mktime(&tm);
                    out = "230 list follows\r\n";
                    for (const auto& a : groups_[g2])
                        if (a.arrived >= since) out += a.id + "\r\n";
                    out += ".\r\n";
                } else if (cmd == "POST") {
                    out = postReply + "\r\n";
                } else {
                    out = "500 what?\r\n";
                }
            }
            // The connection is closed without a reply, as the article limit or the callback
            // asked.
            if (closeNow) break;
            sendAll(fd, out);
            // Only a reply starting with '3' makes the server read an article: lines up to ".", a
            // leading ".." unstuffed, the first empty line dividing header from body; it is stored
            // before postDone is sent.
            if (cmd == "POST" && out[0] == '3') {
                Article a;
                bool inBody = false;
                while (readLine(fd, buf, line) && line != ".") {
                    if (line.rfind("..", 0) == 0) line.erase(0, 1);
                    if (!inBody && line.empty())
                        inBody = true;
                    else
                        (inBody ? a.body : a.header).push_back(line);
                }
                {
                    std::lock_guard<std::mutex> g(m_);
                    posted_.push_back(a);
                }
                sendAll(fd, postDone + "\r\n");
            }
        }
        ::close(fd);
        // Lowered only after the descriptor is closed, so settle returns once the client can see
        // the close.
        --busy_;
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> busy_{0}, maxBusy_{0};
    std::mutex m_;
    std::map<std::string, std::vector<Article>> groups_;
    std::vector<Article> posted_;
    std::vector<std::vector<std::string>> commands_;
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};
