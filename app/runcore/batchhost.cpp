#include "app/runcore/batchhost.h"

#include "app/runcore/runcommands.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

BatchHost::BatchHost() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), run_(*this) {}

BatchHost::~BatchHost() {
    run_.stopAndWait();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
}

void BatchHost::post(int id, long, std::string) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> l(m_);
        wasEmpty = queue_.empty();
        queue_.push_back(id);
    }
    // One wake-up for a burst: the loop takes the whole queue at once. The
    // loop's own posts need none: it looks at the queue before it waits.
    if (wasEmpty && wake_ >= 0 && looping_.load() != std::this_thread::get_id()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void BatchHost::closeProgressWindow() {
    // As the window's close does: it asks for the end of the run.
    post(CMD_END_RUN);
}

void BatchHost::close() {
    if (run_.active()) run_.stopAndWait();
    progress_ = false;
    closed_ = true;
}

void BatchHost::loop(const std::vector<Watch>& watches) {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    for (const Watch& w : watches) fds.push_back({w.fd, static_cast<short>(w.fd >= 0 ? POLLIN : 0), 0});
    std::deque<int> batch;
    struct Looping {
        std::atomic<std::thread::id>& id;
        explicit Looping(std::atomic<std::thread::id>& i) : id(i) { id = std::this_thread::get_id(); }
        ~Looping() { id = std::thread::id(); }
    } looping(looping_);
    while (!closed_) {
        {
            std::lock_guard<std::mutex> l(m_);
            batch.swap(queue_);
        }
        while (!batch.empty() && !closed_) {
            const int id = batch.front();
            batch.pop_front();
            if (id == CMD_CLOSE_MAIN) close();
            else run_.command(id);
        }
        batch.clear();
        if (closed_) break;
        {
            std::lock_guard<std::mutex> l(m_);
            if (!queue_.empty()) continue;
        }
        // Without the eventfd the queue is looked at every 50 ms.
        if (::poll(fds.data(), fds.size(), wake_ >= 0 ? -1 : 50) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM) continue;
            close();  // cannot wait: end rather than spin
            break;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] ssize_t r = ::read(wake_, &n, sizeof n);
        }
        for (std::size_t i = 1; i < fds.size() && !closed_; ++i) {
            if (fds[i].revents & POLLIN) watches[i - 1].readable();
            else if (fds[i].revents) fds[i].fd = -1;  // broken: no longer watched
        }
    }
}
