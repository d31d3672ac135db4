#pragma once
// The functions a run's stages call, by transport. The run control calls
// them on worker threads; tests put stand-ins in their place.

#include "core/config.h"

#include <functional>
#include <map>
#include <optional>

// How a direction travels; the values are the settings' transport codes
// (core/transports.h describes each).
enum class Transport : int { tcpip = transportTcpip, soup = transportSoup, uucp = transportUucp };

// The transport a setting's code names; none for a code that names none.
std::optional<Transport> transportOf(int code);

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
    // TCP/IP goes through the transfer library. The imports return the
    // number of messages stored.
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
