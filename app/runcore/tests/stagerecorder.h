#pragma once
// Stand-in stages that record the order in which a run calls them, for the
// run control's tests with and without windows.

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "app/runcore/runstages.h"

struct StageRecorder {
    std::mutex m;
    std::vector<std::string> calls;
    int stored = 1;  // what the stand-in imports report as stored

    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(m);
        calls.push_back(s);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> l(m);
        return calls;
    }
    void clear() {
        std::lock_guard<std::mutex> l(m);
        calls.clear();
    }

    // Puts recording stand-ins in the table for the scans, the linking, the
    // new-group query and the given transports; with `numbered` a transport
    // stage's name ends in its transport code ("exportMail1").
    void install(RunStages& s, std::initializer_list<Transport> transports, bool numbered) {
        s.scanMailAreas = [this] { add("scanMail"); };
        s.scanNewsAreas = [this] { add("scanNews"); };
        for (Transport t : transports) {
            const std::string k = numbered ? std::to_string(static_cast<int>(t)) : std::string();
            s.exportMail[t] = [this, k] { add("exportMail" + k); return 0; };
            s.exportNews[t] = [this, k] { add("exportNews" + k); return 0; };
            s.importMail[t] = [this, k] { add("importMail" + k); return stored; };
            s.importNews[t] = [this, k] { add("importNews" + k); return stored; };
        }
        s.getNewGroups = [this] { add("newGroups"); };
        s.linkMailReplies = [this](int bar) { add("linkMail" + std::to_string(bar)); };
        s.linkNewsReplies = [this](int bar) { add("linkNews" + std::to_string(bar)); };
    }
};
