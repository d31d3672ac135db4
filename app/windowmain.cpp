// quorvane-window: the program with its windows, which quorvane starts in
// its place when there is a display.

#include "app/startup.h"

int main(int argc, char** argv) {
    const std::unique_ptr<FrontEnd> windows = makeWindowFrontEnd();
    return quorvaneMain(argc, argv, *windows);
}
