#pragma once
// The TCP/IP transfer library (libqvtcpip.so beside the program), bound at
// run time. One binding per process: the stage table calls its transfers
// through it.

#include <string>

// The seven entry points of the library.
struct Tcpip {
    int (*exportSMTPMail)() = nullptr;
    int (*exportNNTPNews)(int) = nullptr;
    int (*importPOP3Mail)() = nullptr;
    int (*initSockets)() = nullptr;
    int (*importNNTPNews)() = nullptr;
    void (*getNewGroups)(void*) = nullptr;
    void (*getAllNewsgroups)() = nullptr;
};

class TcpipLibrary {
public:
    ~TcpipLibrary() { unload(); }

    // Binds the library in `dir` and calls its initSockets. 0, or 1 when the
    // library cannot be loaded, 2 to 8 when the entry point with ordinal
    // result - 1 is missing (logged, bit errLibrary). A bound library stays.
    int load(const std::string& dir);
    void unload();
    bool loaded() const { return module_ != nullptr; }
    // All null while no library is bound.
    const Tcpip& entry() const { return entry_; }

private:
    void* module_ = nullptr;
    Tcpip entry_;
};

TcpipLibrary& tcpipLibrary();
