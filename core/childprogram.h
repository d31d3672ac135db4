#pragma once
// Starting outside programs: pgp, the user's start and stop commands, and the
// mail and news programs that take a file on standard input.
//
// A program is started with an argument vector, never through a shell (a
// caller that wants a shell passes /bin/sh -c itself), so addresses and ids
// taken from messages can never reach one. The child starts with no signal
// blocked and every signal at its default action.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace qv {

struct SpawnRequest {
    // A path with '/' names that file; a bare name is looked up in PATH.
    std::string program;
    // Arguments after argv[0] (which is `program`).
    std::vector<std::string> args;
    // Standard input from this file; empty: /dev/null.
    std::string input;
    // Standard output to this file (created or emptied, mode 0600); empty:
    // /dev/null.
    std::string output;
    // Standard input and output from and to these open descriptors instead
    // of the files above (a pipe; a file at the offset it stands at).
    int inputFd = -1;
    int outputFd = -1;
    // Error output to this file; empty: where standard output goes.
    std::string errorOutput;
    // Standard output and error output stay the caller's, output and
    // errorOutput unused: the user's own start and stop commands speak to
    // whoever runs the program (a cron job's mail, the terminal).
    bool inheritOutput = false;
    // The child's working directory; empty: the caller's. The files above
    // are opened relative to the caller's directory.
    std::string workDir;
    // "NAME=value" entries set in the child's environment only, replacing an
    // inherited value of the same name (a pass phrase goes here, never into
    // our own environment).
    std::vector<std::string> setEnv;
    // The child gets a session and process group of its own: it has no
    // terminal to ask questions on, and a stop ends the whole group (a shell
    // and what it started).
    bool newSession = false;
};

// What ends a wait early: a stop flag (polled every 100 ms) and/or a file
// descriptor that becomes readable.
struct SpawnStop {
    const std::atomic<int>* flag = nullptr;
    int fd = -1;
    enum class Child {
        terminate,  // SIGTERM (to the group with newSession), SIGKILL after the grace, reaped
        leave,      // keeps running; the caller reaps SpawnResult::pid later
    } child = Child::terminate;
    std::chrono::milliseconds grace{2000};
    // The longest the child may run (0: no limit). Past it the child is
    // ended as for a stop (SIGTERM, SIGKILL after the grace), whatever
    // `child` says.
    std::chrono::milliseconds limit{0};
};

struct SpawnResult {
    enum class Kind {
        exited,      // value: exit status
        signalled,   // value: the signal that ended the child
        notStarted,  // value: errno (program missing, a file that cannot be opened, ...)
        stopped,     // the wait was stopped: the child was ended and reaped, or
                     // with Child::leave it still runs
        waitFailed,  // value: errno of the wait
        timedOut,    // ran past the limit and was ended and reaped; value: the
                     // signal that ended it, 0 when it exited meanwhile
    };
    Kind kind = Kind::notStarted;
    int value = 0;
    // The child's id; after a stop with Child::leave it still runs and is not
    // reaped.
    pid_t pid = -1;

    // Only an exit status of 0 is success: death by a signal never is.
    bool success() const { return kind == Kind::exited && value == 0; }
    // As a shell reports it: the exit status, 128 + signal number (also for
    // a child ended at its time limit), 127 when the program could not be
    // started, -1 otherwise.
    int shellStatus() const;
};

// Starts the program; the child's id, or -1 with *error set to an errno.
pid_t startProgram(const SpawnRequest& request, int* error);

// Waits for a child started by startProgram. With `newSession` the child
// leads its own process group, which a stop then ends as a whole.
SpawnResult waitProgram(pid_t pid, const SpawnStop& stop = {}, bool newSession = false);

// Starts the program and waits for it.
SpawnResult runProgram(const SpawnRequest& request, const SpawnStop& stop = {});

}  // namespace qv
