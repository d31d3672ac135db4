// haltexc: ends processes named by decimal id or by program name.
//
// A program found by name is ended only when its parent is a command shell,
// and then the shell is ended too. Names are matched against the program's
// path as the kernel reports it (/proc/PID/exe).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace haltex {

// Exit codes of the program.
inline constexpr int exitOk = 0;
inline constexpr int exitNoMemory = 8;
inline constexpr int exitUsage = 87;

// An argument is a process id when every character is a decimal digit; an
// empty argument counts as one (value 0).
bool isPidArgument(std::string_view arg);

// The id an argument names, or 0 when it names no process that can be
// signalled on its own (0, or too large for a pid). 0 never reaches kill():
// kill(0, ...) would signal our own process group.
pid_t pidValue(std::string_view arg);

// True when `name` occurs in `path` at the start or right after a '/', and
// ends the path. Names without a '/' therefore match the file name only; a
// name with '/' may give the tail of the path ("bin/prog").
bool pathMatchesName(std::string_view path, std::string_view name);

// True when the program at `path` is a command shell (sh, dash, bash, ...).
bool isCommandShell(std::string_view path);

struct Process {
    pid_t pid;
    pid_t parent;
    int module;   // index into Snapshot::modules, -1 when the path is unreadable
};

// The process list: processes in ascending id order, and every distinct
// program path in the order in which it first appears.
struct Snapshot {
    std::vector<Process> processes;
    std::vector<std::string> modules;
};

// Reads the process list below `procRoot` (normally "/proc"). Returns 0 or an
// errno value. Processes that end while they are read are left out, as are
// processes whose program path we may not read.
int readSnapshot(const std::string& procRoot, Snapshot& snap, pid_t skipPid);

// The whole program: texts to `out`, returns the exit code.
int run(int argc, char** argv, std::FILE* out);

}  // namespace haltex
