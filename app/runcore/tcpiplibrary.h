#pragma once
// The TCP/IP transfer library (libqvtcpip.so beside the program), bound at
// run time. One binding per process: the stage table calls its transfers
// through it.

#include <string>

// The seven entry points of the library, in the order they are bound.
struct Tcpip {
    int (*exportSMTPMail)() = nullptr;
    int (*exportNNTPNews)(int) = nullptr;
    int (*importPOP3Mail)() = nullptr;
    int (*importNNTPNews)() = nullptr;
    int (*initSockets)() = nullptr;
    void (*getNewGroups)(void*) = nullptr;
    void (*getAllNewsgroups)() = nullptr;
};

class TcpipLibrary {
public:
    ~TcpipLibrary() { unload(); }

    // Binds the library in `dir`, calls its initSockets and, with readIni,
    // takes the server settings from the dialler profile (dialler.h).
    // 0, or 1 when the library cannot be loaded, 2 to 8 when the entry point
    // number result - 1 is missing, 9 when the dialler profile import failed;
    // every failure is logged, sets bit errLibrary and leaves nothing bound.
    // A bound library stays.
    int load(const std::string& dir);
    void unload();
    bool loaded() const { return module_ != nullptr; }
    // All null while no library is bound.
    const Tcpip& entry() const { return entry_; }
    // The error line logged by the last failed load (for a message box).
    const std::string& failureLine() const { return failureLine_; }

private:
    void* module_ = nullptr;
    Tcpip entry_;
    std::string failureLine_;
};

TcpipLibrary& tcpipLibrary();
