#pragma once
// The host of a batch run without windows: the run commands that workers
// post wait in a queue, and loop() hands them to the run control on the
// calling thread, as the main window's event loop does. The progress window
// is only a state whose closing asks for the end of the run; progress values
// and texts go nowhere (cfg.eventWindow stays null).

#include "app/runcore/runcontrol.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BatchHost : public RunHost {
public:
    BatchHost();
    // Waits for the run's workers, as the main window does before it goes.
    ~BatchHost() override;
    BatchHost(const BatchHost&) = delete;
    BatchHost& operator=(const BatchHost&) = delete;

    RunControl& runControl() { return run_; }

    // A descriptor loop() watches besides the queue, and what it does on
    // the loop's thread when the descriptor is readable.
    struct Watch {
        int fd;
        std::function<void()> readable;
    };
    // Hands the posted commands to the run control until the host closes:
    // at the end of the batch run, or on CMD_CLOSE_MAIN. Commands still
    // queued then are dropped, as with a window that is gone.
    void loop(const std::vector<Watch>& watches);
    // The main window's close, on the loop's thread: a run still going is
    // stopped and waited for, and loop() returns.
    void close();
    bool closed() const { return closed_; }

    // Any thread.
    void post(int id, long value = 0, std::string text = {}) override;

private:
    void setRunItemsEnabled(bool) override {}
    bool hasProgressWindow() const override { return progress_; }
    void createProgressWindow() override { progress_ = true; }
    void showProgressWindow() override {}
    void closeProgressWindow() override;
    void dropProgressWindow() override { progress_ = false; }
    void closeMainWindow() override { close(); }

    // Before the run control: its workers post here until it has joined them.
    std::mutex m_;
    std::deque<int> queue_;
    int wake_ = -1;  // eventfd: the queue went from empty to not empty
    // The thread in loop(), which needs no wake-up for what it posts itself.
    std::atomic<std::thread::id> looping_{};
    bool progress_ = false;
    bool closed_ = false;
    RunControl run_;
};
