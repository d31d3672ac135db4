#pragma once
// A host for the run control without windows: posted commands wait in a
// queue that the test's thread hands to the run control, as an event loop
// would; the progress window is a flag whose closing asks for the end of the
// run, as the real one does.

#include "app/runcore/runcommands.h"
#include "app/runcore/runcontrol.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class TestHost : public RunHost {
    // First: the workers that the run control's destructor waits for post here.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> queue_;

public:
    TestHost() : run(*this) {}

    void post(int id, long = 0, std::string = {}) override;
    void setRunItemsEnabled(bool enabled) override { itemsEnabled = enabled; }
    bool hasProgressWindow() const override { return progress; }
    void createProgressWindow() override { progress = true; }
    void showProgressWindow() override { ++shown; }
    void closeProgressWindow() override { post(CMD_END_RUN); }
    void dropProgressWindow() override { progress = false; }
    void closeMainWindow() override { mainClosed = true; }

    // Hands queued commands to the run control until done() or the limit.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs one command and pumps until the run has ended.
    bool runToEnd(int command);

    bool itemsEnabled = true;
    bool progress = false;
    int shown = 0;
    bool mainClosed = false;
    RunControl run;
};
