/*
 * Worker threads post command ids into a mutex-guarded queue, and pumpUntil drains it on the
 * calling thread, handing each id to the run control. runToEnd counts ended runs to tell when its
 * own run is over.
 */
#include "app/runcore/tests/runhost_helper.h"


void TestHost::post(int id, long, std::string) {
    {
        std::lock_guard<std::mutex> l(m_);
        queue_.push_back(id);
    }
    cv_.notify_all();
}

bool TestHost::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        int id;
        {
            std::unique_lock<std::mutex> l(m_);
            // On timeout the condition is checked once more, so a run that ended just as the limit
            // passed still counts as done.
            if (!cv_.wait_until(l, end, [this] { return !queue_.empty(); })) return done();
            id = queue_.front();
            queue_.pop_front();
        }
        run.command(id);
    }
}

bool TestHost::runToEnd(int command) {
    const int before = run.runsEnded();
    run.command(command);
    return pumpUntil([&] { return run.runsEnded() > before; });
}
