#pragma once
// The functions a run's stages call, by transport. The run control calls
// them on worker threads; tests put stand-ins in their place.

#include "core/transports.h"

#include <functional>
#include <map>

// One function for each transport.
template <class F>
class ByTransport {
public:
    F& operator[](Transport t) { return f_[t]; }
    // An empty function for a transport without one.
    const F& operator[](Transport t) const {
        static const F none{};
        const auto i = f_.find(t);
        return i == f_.end() ? none : i->second;
    }

private:
    std::map<Transport, F> f_;
};

struct RunStages {
    std::function<void()> scanMailAreas;
    std::function<void()> scanNewsAreas;
    // Each transport's own, as it attached them (core/transports.h). The
    // imports return the number of messages stored.
    ByTransport<std::function<int()>> exportMail;
    ByTransport<std::function<int()>> exportNews;
    ByTransport<std::function<int()>> importMail;
    ByTransport<std::function<int()>> importNews;
    // New newsgroups of the news server, after a POP3 import.
    std::function<void()> getNewGroups;
    std::function<void(int bar)> linkMailReplies;
    std::function<void(int bar)> linkNewsReplies;
};

// The table the run control uses, filled with the program's own stages.
RunStages& runStages();
// Puts the program's own stages back (tests).
void resetRunStages();
