#pragma once
// The program's command line, read once at the start: the words IN and OUT
// and the options ("-" or "/" and a letter, either case). Reading it changes
// nothing; the start-up takes the files it names, and the front end puts the
// options on cfg and on its check boxes once the settings are read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    bool in = false, out = false;
    // -C: an old text configuration read instead of the profile (empty: none).
    std::string textConfig;
    // -I: the profile file (empty: the usual one).
    std::string profile;
    // -G: the connection count for this run, 1 to 10.
    std::optional<int> threads;
    // -S, -U, -T (a transport's letter): the transport of every direction it
    // serves.
    std::optional<int> transport;
    // -P: neither the start nor the stop command runs.
    bool skipPrograms = false;
    // -D: debug and trace files on (the window ticks its menu item).
    bool debug = false;
    // -h or --help, --version: answered before anything else happens.
    bool help = false, version = false;
    // The check boxes the options set; unset: as they are.
    std::optional<bool> mail, news, keep, link;

    // Arguments that were not understood, in their order; each gets a box.
    struct Problem {
        enum class Kind { unknownOption, badThreads } kind;
        std::string typed;  // the argument as typed (with its value for -G)
    };
    std::vector<Problem> problems;

    bool batch() const { return in || out; }
    // The run command the words ask for, 0 for none.
    int runCommand() const;
    // The error bits of the directions asked for (IN: mail and news import,
    // OUT: mail and news export), narrowed to mail by -M and to news by -N.
    int directionBits() const;
};

// args: the command line without the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Puts the options that change settings on cfg and shows a box for each
// problem: box shows a warning with OK and Cancel and returns true for OK.
// True when a box was answered with Cancel: nothing may run then.
bool applyCommandLine(const CommandLine& cl, const std::function<bool(const std::string& text)>& box);
