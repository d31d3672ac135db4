/*
 * Runs Xvfb and openbox as child processes so window tests get a real X display with framed
 * windows. start() first checks that both programs are on PATH. It then starts Xvfb with
 * -displayfd, reads the display number it writes to a pipe, and points DISPLAY and Qt's xcb
 * platform at it. Last it starts openbox with HOME and XDG_CONFIG_HOME in a private temporary
 * directory. The destructor stops the window manager, then the server, and removes that directory.
 */
#include "app/tests/x11session_helper.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Splits PATH at colons; b <= size also visits the piece after a final colon. Falls back to
// /usr/bin:/bin when PATH is unset.
bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t b = 0; b <= dirs.size();) {
        std::size_t e = dirs.find(':', b);
        if (e == std::string::npos) e = dirs.size();
        if (::access((dirs.substr(b, e - b) + "/" + program).c_str(), X_OK) == 0) return true;
        b = e + 1;
    }
    return false;
}

using Env = std::vector<std::pair<std::string, std::string>>;

// Starts a program with its output thrown away and `env` added to its
// environment; `keepFd` stays open in it.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1, const Env& env = {}) {
    // The parent gets the child's pid (or -1 if fork failed) and returns; only the child goes on.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // Standard input, output and error all go to /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Closes inherited descriptors except keepFd, so the child does not hold the test's pipes
    // open.
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) ::close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Sends SIGTERM, then polls up to 250 times, 20 ms apart (5 s), before SIGKILL and a blocking wait
// that reaps the child. pid becomes -1, so a second call does nothing.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 250 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}  // namespace

X11Session::~X11Session() {
    // The window manager ends while the display it is connected to still exists.
    stop(wm_);
    stop(server_);
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
}

std::string X11Session::start() {
    for (const char* p : {"Xvfb", "openbox"})
        if (!onPath(p)) return std::string(p) + " is not installed (scripts/install-deps.sh installs it)";
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                     "tcp"},
                    fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // No digits arrived before the pipe closed or timed out.
    if (number.empty()) return "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The window manager's own settings, not the user's.
    home_ = fs::temp_directory_path() / ("qv-x11-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    // -1: openbox keeps no extra descriptor open.
    wm_ = spawn({"openbox", "--sm-disable"}, -1,
                {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", (home_ / "config").string()}});
    return {};
}
