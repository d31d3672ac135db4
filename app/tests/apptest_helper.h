#pragma once
// Runs the built program in a sandbox of its own: its own HOME,
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and TMPDIR, so that parallel tests never
// meet one another's instance guard, and a working folder for its files.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <sys/types.h>

struct ProgramResult {
    bool exited = false;  // false: killed or timed out
    int exitCode = -1;
    std::string err;      // standard error
    std::string out;      // standard output
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path work() const { return root_ / "work"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path runtime() const { return root_ / "run"; }
    std::filesystem::path home() const { return root_ / "home"; }
    // Where the program keeps its instance lock and socket.
    std::filesystem::path lockFolder() const { return home() / ".local/state/quorvane"; }

    // Extra variables; a value of "" removes the variable.
    std::map<std::string, std::string> env;
    // The program to start; default: the built quorvane.
    std::filesystem::path program;

    pid_t start(const std::vector<std::string>& args, int stderrSlot = 0);
    ProgramResult wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       int stderrSlot = 0);
    ProgramResult run(const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait(start(args), timeout);
    }

    std::string readFile(const std::filesystem::path& p) const;

private:
    std::filesystem::path root_;
};
