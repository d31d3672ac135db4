// Squish message base: descriptors of closed areas kept for the next open.

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/msgapi/msgapi_internal.h"

namespace msgapi_detail {

namespace {

// Descriptors of closed areas, kept for the next MsgOpenArea of the same
// path: the import opens an area for every mail, and opening and closing two
// files cost more than the rest of an append. They are handed back only
// while both paths still name the same files (same device, inode, mode and
// owner), checked under the lock. A kept pair belongs to no handle; a handle
// takes it out of the pool, so two handles never share an open file
// description (their locks would not keep them apart). A forked child drops
// what it inherited for the same reason.
constexpr size_t kParkedMax = 8;

struct Pool {
    std::mutex mutex;
    std::vector<Parked> items;  // oldest first
};
Pool* g_pool = nullptr;

void closeParked(std::vector<Parked>& items) {
    for (Parked& p : items) {
        ::close(p.sqd);
        ::close(p.sqi);
    }
    items.clear();
}

Pool& pool() {
    static Pool* p = [] {
        g_pool = new Pool;  // never destroyed: areas may be closed from exit handlers
        ::pthread_atfork([] { g_pool->mutex.lock(); }, [] { g_pool->mutex.unlock(); },
                         [] {
                             closeParked(g_pool->items);
                             g_pool->mutex.unlock();
                         });
        return g_pool;
    }();
    return *p;
}

}  // namespace

bool poolTake(const std::string& sqdPath, Parked& out) {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.mutex);
    for (size_t i = p.items.size(); i-- > 0;) {
        if (p.items[i].sqdPath != sqdPath) continue;
        out = std::move(p.items[i]);
        p.items.erase(p.items.begin() + ptrdiff_t(i));
        return true;
    }
    return false;
}

void poolPark(Parked item) {
    Pool& p = pool();
    std::vector<Parked> evicted;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        p.items.push_back(std::move(item));
        if (p.items.size() > kParkedMax) {
            evicted.push_back(std::move(p.items.front()));
            p.items.erase(p.items.begin());
        }
    }
    closeParked(evicted);
}

void poolFlush() {
    Pool& p = pool();
    std::vector<Parked> all;
    {
        std::lock_guard<std::mutex> g(p.mutex);
        all.swap(p.items);
    }
    closeParked(all);
}

}  // namespace msgapi_detail
