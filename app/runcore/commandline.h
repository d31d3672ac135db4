#pragma once
// The command line of the program: the words IN and OUT and the options.
// Options that change settings act on cfg at once; those that change the
// main window's check boxes come back for the window to apply.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    bool in = false, out = false;
    // -P: neither the start nor the stop command runs.
    bool skipPrograms = false;
    // -D: debug is on (cfg has it; the window ticks its menu item).
    bool debug = false;
    // A box about a bad argument was answered with Cancel: nothing runs.
    bool rejected = false;
    // The check boxes the options set; unset: as they are.
    std::optional<bool> mail, news, keep, link;

    bool batch() const { return in || out; }
    // The run command the words ask for, 0 for none.
    int runCommand() const;
};

// args: the command line without the program name. box shows a warning with
// OK and Cancel and returns true for OK; parsing goes on either way.
CommandLine parseArguments(const std::vector<std::string>& args,
                           const std::function<bool(const std::string& text)>& box);
