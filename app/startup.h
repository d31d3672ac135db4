#pragma once
// The program's entry: instance guard, catalogues, settings, log, PGP
// environment, signals, the main window, and the shut-down that decides the
// exit code. No Qt here: a batch run without a display never loads the
// toolkit; a start with a display goes through the windows' front end.

#include <chrono>
#include <memory>
#include <string>

class InstanceGuard;
struct CommandLine;

// What differs between a start with windows and a batch run without a
// display.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // First of all, before any message box: the toolkit, which also takes
    // the process locale from the environment, and takes its own options out
    // of argv (argc then counts what is left).
    virtual void start(int& argc, char** argv) = 0;
    // After the start-up: the main window until it closes, or the batch run,
    // on the command line as read. guardFd is readable when a second start
    // asks for the window (-1: none), signalFd when a stop signal arrived.
    // True when a box about the command line was answered with Cancel.
    virtual bool run(InstanceGuard& guard, const CommandLine& commandLine, int guardFd, int signalFd) = 0;
};

// The windows (windowfrontend.cpp, with Qt) and the batch run without a
// display (batchfrontend.cpp, without).
std::unique_ptr<FrontEnd> makeWindowFrontEnd();
std::unique_ptr<FrontEnd> makeBatchFrontEnd();

int quorvaneMain(int argc, char** argv, FrontEnd& frontEnd);

// The folder of the running program's file, links resolved (the programs in
// PREFIX/bin are links): from selfExe (/proc/self/exe), else from argv0 as
// the shell found it, through pathVariable (PATH) when it has no slash. The
// libraries, the TCP/IP library and the catalogues are loaded from there.
// Empty when it cannot be known (*why says why): the current folder is never
// taken in its place.
std::string findProgramFolder(const std::string& selfExe, const char* argv0, const char* pathVariable,
                              std::string* why);
std::string programFolder(const char* argv0, std::string* why);

// The box for a command-line argument not understood, where no window can
// be shown: its text on standard error and in the log; false (Cancel).
bool commandLineBox(const std::string& text);

// Whether the toolkit has a display to show windows on: DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool haveDisplay();

// A stop signal (SIGINT, SIGTERM, SIGHUP) is waiting in the pipe whose
// descriptor the front end watches: reads it and logs the stop line. True
// when there was one.
bool takeStopSignal(int signalFd);

// Prepares the environment pgp needs when signing or a PGP list is in use;
// without a PGP user or PGPPATH it logs an error, sets bit 0x80, and turns
// signing and the PGP lists off for this run (config::switchPgpOff: the
// profile keeps them).
void setupPgpEnvironment();

// How long a second batch run waits for a running one to end.
inline constexpr std::chrono::minutes batchWaitLimit{120};
