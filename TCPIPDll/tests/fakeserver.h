#pragma once
// A scripted server on the loopback: one connection, driven step by step so
// that a test reads like the protocol transcript. Every wait (for the
// client to connect, to send, to read) ends after `patience`, so a client
// that never comes fails its test within seconds (a mismatch says so).

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Step {
    enum Kind { Send, Raw, Bytewise, Expect, Until, Close, Hold, StopReading, Drip } kind;
    std::string text;
};

inline Step S(std::string line) { return {Step::Send, std::move(line)}; }       // line + CR LF
inline Step Raw(std::string bytes) { return {Step::Raw, std::move(bytes)}; }   // as is, one write
inline Step Bytewise(std::string bytes) { return {Step::Bytewise, std::move(bytes)}; }
inline Step C(std::string line) { return {Step::Expect, std::move(line)}; }      // the client sends
inline Step Until(std::string start) { return {Step::Until, std::move(start)}; }  // lines up to one starting so
inline Step Close() { return {Step::Close, {}}; }
inline Step Hold() { return {Step::Hold, {}}; }                                  // silent, reading
inline Step StopReading() { return {Step::StopReading, {}}; }                    // neither reads nor writes
// The bytes again and again, every 200 ms, until the client closes; what the
// client sends meanwhile is taken as usual.
inline Step Drip(std::string bytes) { return {Step::Drip, std::move(bytes)}; }

class FakeServer {
public:
    explicit FakeServer(std::vector<Step> script, int rcvbuf = 0,
                        std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~FakeServer();
    int port() const { return port_; }
    // Waits for the script and the connection to end; every line the client sent.
    std::vector<std::string> finish();
    // Mismatches of expected lines, empty when the client said what the script expects.
    std::vector<std::string> mismatches();

private:
    void run();
    bool readLine(int fd, std::string& line);
    // One read of what the client sent, its whole lines taken; false at its
    // end of stream.
    bool receive(int fd);
    void mismatch(std::string what);

    std::vector<Step> script_;
    std::chrono::milliseconds patience_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> lines_;
    std::vector<std::string> mismatches_;
    std::string pending_;
    std::thread thread_;
};
