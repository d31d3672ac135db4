// The NNTP news import over parallel connections.

#include "TCPIPDll/nntpimport.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TCPIPDll/nntpfetch.h"
#include "TCPIPDll/nntpsocket.h"
#include "core/config.h"
#include "core/log.h"

namespace {

// Finished slots in the order their workers ended; the dispatcher sleeps on
// the condition variable while every worker is busy.
struct DoneQueue {
    // Guards slots; post and take both hold it, so workers and the dispatcher can touch the queue
    // from different threads.
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> slots;

    // Each worker calls post as its last step. The slot is queued under the lock and one waiter is
    // woken after the lock is let go, so a slot posted while the dispatcher is busy stays queued
    // for the next take.
    void post(int slot) {
        {
            std::lock_guard<std::mutex> hold(m);
            slots.push_back(slot);
        }
        cv.notify_one();
    }
    // Blocks until a slot is queued. The predicate also covers spurious wake-ups, and slots come
    // out oldest first, each exactly once.
    int take() {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [this] { return !slots.empty(); });
        const int k = slots.front();
        slots.pop_front();
        return k;
    }
};

// Null table entries and areas of import kind 4 are passed over by the dispatcher's skip.
bool fetched(int i) { return cfg.areaTable[i] && cfg.areaTable[i]->typeOfImport != 4; }

// The constructor already does the greeting and "mode reader", so a failed open throws from here.
// With traces on, slot 0 writes NNTPS1.trc, slot 1 NNTPS2.trc.
std::unique_ptr<NNTPSocket> openConnection(const std::string& ip, int number) {
    auto c = std::make_unique<NNTPSocket>(ip.c_str(), cfg.timeout);
    if (cfg.traceFiles) c->openTrace(("NNTPS" + std::to_string(number + 1) + ".trc").c_str());
    return c;
}

// Skipped for an elapsed time of 0 or less, which also keeps the rates from dividing by zero. For
// example, 2000000 bytes in over 10 s logs 200000 per second.
void logStatistics(std::time_t elapsed, std::uint32_t in, std::uint32_t out) {
    if (elapsed <= 0) return;
    const double s = static_cast<double>(elapsed);
    const std::uint32_t sum = in + out;
    putsLog(txt::transferStats, 1);
    printfLog(1, txt::bytesReceived, static_cast<unsigned>(in), in / s);
    printfLog(1, txt::bytesSent, static_cast<unsigned>(out), out / s);
    printfLog(1, txt::bytesTotal, static_cast<unsigned>(sum), sum / s);
}

}  // namespace

namespace {
// Serialises reading and setting cfg.NNTPip between the two functions below.
std::mutex addressLock;
}

std::string nntpServerAddress() {
    std::lock_guard<std::mutex> hold(addressLock);
    return Socket::hostToConnect(cfg.NNTPip, cfg.NNTPserver);
}

void keepNntpServerAddress(const Socket& connected) {
    std::lock_guard<std::mutex> hold(addressLock);
    // Only the first address that answered is kept; a set NNTPip is left alone.
    if (cfg.NNTPip.empty()) cfg.NNTPip = connected.peerAddress();
}

int importNNTPNewsAreas() {
    const std::time_t start = std::time(nullptr);
    std::string host;
    try {
        host = nntpServerAddress();
    } catch (const SocketException& e) {
        // Every failure here counts a connection error and ends the import with 0 stored; only
        // getIPFailed also logs the server as not found.
        if (e.errorId() == sockerr::getIPFailed) printfLog(0, txt::serverNotFound, cfg.NNTPserver);
        cfg.addError(errNewsConnection);
        return 0;
    }
    const int areaCount = cfg.areaTable ? cfg.areaCount : 0;
    // A damaged profile may hold any number; the settings keep 1 to 10.
    const int wanted = std::max(1, std::min(std::clamp(cfg.maxThreads, 1, 10), areaCount));
    // All connections are opened together: on a far server each opening
    // costs a few round trips. A server that takes fewer refuses whichever
    // came last, so the import goes on with every one that opened.
    std::vector<std::unique_ptr<NNTPSocket>> opened(static_cast<std::size_t>(wanted));
    // char rather than bool, because vector<bool> packs bits, and opener threads writing
    // neighbouring entries at once would race on a shared word.
    std::vector<char> failed(static_cast<std::size_t>(wanted), 0);
    {
        // The jthreads join when this block ends, so opened and failed are complete before the
        // loop below reads them.
        std::vector<std::jthread> openers;
        for (int i = 0; i < wanted; ++i)
            openers.emplace_back([&, i] {
                try {
                    auto c = openConnection(host, i);
                    if (c->isOpen()) c->slave();
                    opened[static_cast<std::size_t>(i)] = std::move(c);
                } catch (const SocketException&) {
                    failed[static_cast<std::size_t>(i)] = 1;
                }
            });
    }
    std::vector<std::unique_ptr<NNTPSocket>> conns;
    for (int i = 0; i < wanted; ++i) {
        // A connection that threw counts an error; one that is null or not open is dropped without
        // one. conns keeps the slot order of the ones that opened.
        if (failed[static_cast<std::size_t>(i)]) cfg.addError(errNewsConnection);
        else if (opened[static_cast<std::size_t>(i)] && opened[static_cast<std::size_t>(i)]->isOpen())
            conns.push_back(std::move(opened[static_cast<std::size_t>(i)]));
    }
    if (conns.empty()) return 0;
    // Later connections in the run then connect to this address without a name lookup.
    keepNntpServerAddress(*conns[0]);

    const int n = static_cast<int>(conns.size());
    loadRefusedArticles();
    std::vector<ThreadSlot> slots(static_cast<std::size_t>(n));
    DoneQueue done;
    int total = 0;
    {
        // Declared after the connections and slots: joined before they go.
        std::vector<std::jthread> threads(static_cast<std::size_t>(n));
        // The worker posts its slot even after an exception (caught and counted as an import
        // error), so the dispatcher's take never waits for a worker that died.
        auto startWorker = [&](int k, int area) {
            ThreadSlot& s = slots[static_cast<std::size_t>(k)];
            s.areaIndex = area;
            s.connection = conns[static_cast<std::size_t>(k)].get();
            s.slotNumber = k;
            cfg.postIndicator(k + 1, 0);
            cfg.postText(k + 1, resString(txt::fetchingArea) + " " + cfg.areaTable[area]->name);
            // s is a reference into slots, which is not resized while threads run. The slot's
            // previous thread was joined before this assignment replaces it.
            threads[static_cast<std::size_t>(k)] = std::jthread([&s, &done, k] {
                try {
                    importNNTPArea(s);
                } catch (...) {
                    cfg.addError(errNewsImport);
                }
                done.post(k);
            });
        };

        int next = 0;
        // Leaves next on a fetched area or on areaCount.
        auto skip = [&] {
            while (next < areaCount && !fetched(next)) ++next;
        };
        skip();
        int started = 0;
        // Fewer workers than connections start when fewer areas qualify: with 3 connections and
        // only areas 0 and 2 fetched, started is 2 and slot 2 stays idle.
        for (; started < n && next < areaCount && !cfg.abbruch; ++started) {
            startWorker(started, next++);
            skip();
        }
        int busy = started;
        // Each worker's reads have their own time-out, so waiting for the
        // next one to finish never leaves an area behind without an error.
        while (next < areaCount && !cfg.abbruch && busy > 0) {
            // Posting is the worker's last act, so the join returns promptly. The count is zeroed
            // so the sum after the threads end does not add it twice.
            const int k = done.take();
            threads[static_cast<std::size_t>(k)].join();
            --busy;
            total += slots[static_cast<std::size_t>(k)].count;
            slots[static_cast<std::size_t>(k)].count = 0;
            // A connection with errors is not handed another area; the dispatch ends, and the
            // workers still running are joined below.
            if (conns[static_cast<std::size_t>(k)]->errorCount() != 0) break;
            if (cfg.abbruch) break;
            startWorker(k, next++);
            ++busy;
            skip();
        }
        // Slots never started hold no joinable thread; this waits for the rest, also after a break
        // on error or stop.
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

    // Written only after every worker has been joined, as the refused-article list requires.
    saveRefusedArticles();
    std::uint32_t in = 0, out = 0;
    // Resetting each connection runs its destructor, which sends QUIT while it is open. The counts
    // added here are those the dispatch loop did not collect.
    for (int k = 0; k < n; ++k) {
        in += conns[static_cast<std::size_t>(k)]->bytesRead;
        out += conns[static_cast<std::size_t>(k)]->bytesWritten;
        conns[static_cast<std::size_t>(k)].reset();
        total += slots[static_cast<std::size_t>(k)].count;
    }
    logStatistics(std::time(nullptr) - start, in, out);
    return total;
}
