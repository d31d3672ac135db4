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
        std::string why;
        const std::string folder = programFolder(argv[0], &why);
        if (folder.empty()) {
            std::fprintf(stderr, "quorvane: cannot find the program's own folder (%s); quorvane-window is not started\n",
                         why.c_str());
            return 1;
        }
        const std::string window = folder + "/quorvane-window";
        ::execv(window.c_str(), argv);
        std::fprintf(stderr, "quorvane: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
        return 1;
    }
    return quorvaneMain(argc, argv, *makeBatchFrontEnd());
}
