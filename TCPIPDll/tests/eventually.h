#pragma once
// Our close does not wait for the answer to QUIT, so a server may still be
// applying the session when the client is done: the tests against real
// servers look again for a while.

#include <chrono>
#include <thread>

template <class F>
bool eventually(F&& cond) {
    for (int i = 0; i < 100; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}
