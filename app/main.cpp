// quorvane: a batch run without a display runs here, without Qt; any other
// start goes on as the program with windows, quorvane-window beside it, in
// this same process.

#include "app/msgbox.h"
#include "app/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// No window is ever shown here.
BoxAnswer messageBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons) {
    return textMessageBox(title, text, icon, buttons);
}

int main(int argc, char** argv) {
    if (haveDisplay()) {
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) self = std::filesystem::absolute(argv[0], ec);
        const std::string window = (self.parent_path() / "quorvane-window").string();
        ::execv(window.c_str(), argv);
        std::fprintf(stderr, "quorvane: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
        return 1;
    }
    return quorvaneMain(argc, argv, *makeBatchFrontEnd());
}
