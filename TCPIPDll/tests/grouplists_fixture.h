#pragma once
// Settings for the group-list tests: a user, a news server on the loopback
// whose port the scripted server gives, and an empty newsgroup tree.

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "TCPIPDll/socket.h"
#include "TCPIPDll/tests/fakeserver.h"
#include "core/config.h"
#include "core/newsgroups.h"
#include "core/texts.h"
#include "engine/tests/areas_fixture.h"

#include <deque>

// Ports of the scripted servers, one per connection in turn; the last one
// answers every further connection.
inline std::deque<int>& fakeNntpPorts() {
    static std::deque<int> ports;
    return ports;
}
inline void useFakePort(int port) { fakeNntpPorts() = {port}; }
inline int nextFakePort() {
    auto& q = fakeNntpPorts();
    if (q.empty()) return -1;
    const int p = q.front();
    if (q.size() > 1) q.pop_front();
    return p;
}

class GroupListTest : public AreaTest {
protected:
    void SetUp() override {
        AreaTest::SetUp();
        keepNntpServer(5000);
        keepNoFiles();
        keep(cfg.NNTPuser) = "reader";
        keep(cfg.NNTPpass) = "secret";
        keep(cfg.name) = "Fred Tester";
        keep(cfg.fAddress) = "2:240/5.1";
        keep(cfg.iAddress) = "fred@example.org";
        keep(cfg.maxLinesList) = 1000;
        keep(cfg.newstime) = 0;
        keep(cfg.INIpath) = "";
        savedCounter_ = cfg.msgIdCounter.load();
        cfg.msgIdCounter = 0x2a;
        baum.replace(NewsgroupTree{});
        fakeNntpPorts().clear();
        setServiceLookup([](const char*) { return nextFakePort(); });
        // The server's clock is UTC whatever the local zone.
        if (const char* tz = getenv("TZ")) oldTz_ = tz, hadTz_ = true;
        setenv("TZ", "XST5", 1);
        tzset();
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        baum.replace(NewsgroupTree{});
        cfg.msgIdCounter = savedCounter_;
        if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        AreaTest::TearDown();
    }

    // The greeting and "mode reader" before the steps, QUIT after them.
    static std::vector<Step> session(std::vector<Step> steps, bool quit = true) {
        std::vector<Step> all = {S("200 news ready"), C("mode reader"), S("200 reader")};
        all.insert(all.end(), steps.begin(), steps.end());
        if (quit) all.push_back(C("QUIT"));
        return all;
    }

    std::string heading(TextId id, const std::string& second = {}) {
        return second.empty() ? formatText(id, cfg.NNTPserver) : formatText(id, cfg.NNTPserver, second);
    }

    std::uint32_t savedCounter_ = 0;
    std::string oldTz_;
    bool hadTz_ = false;
};

inline const std::string tearOrigin = "\r---\r * Origin: Quorvane V0.99\r";
