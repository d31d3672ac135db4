#pragma once
// A display of its own with a window manager on it, for what only a real X
// server shows (the frame a window manager puts around a window): Xvfb on a
// free display and openbox with settings of its own. start() points DISPLAY
// and Qt's platform at it; the destructor ends both.

#include <filesystem>
#include <string>
#include <sys/types.h>

class X11Session {
public:
    X11Session() = default;
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    ~X11Session();

    // Empty, or why the session could not start.
    std::string start();

private:
    pid_t server_ = -1;
    pid_t wm_ = -1;
    std::filesystem::path home_;
};
