/*
 * Gives each test its own directory under /tmp, removed after the test, with base naming the area
 * inside it, plus helpers that open one message handle, read or write through it, and close it
 * before returning.
 */
#pragma once
// Temporary folder per test and small readers over the public API.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/msgapi/msgapi.h"

class AreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv_msgapi_XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, so dir takes the created path only after
        // this check passes.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        base = dir + "/area";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir, base;
};

struct ReadBack {
    bool ok = false;
    _xmsg x{};
    std::string ctrl, text;  // as handed out, closing NUL included
};

inline ReadBack readMessage(_msgapi* a, uint32_t n) {
    ReadBack r;
    _msgh* m = MsgOpenMsg(a, MOPEN_READ, n);
    if (!m) return r;
    uint32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
    // Buffers are sized to the lengths the handle reports and prefilled, so a short read leaves
    // '?' rather than garbage.
    r.text.assign(tl, '?');
    r.ctrl.assign(cl, '?');
    int32_t got = MsgReadMsg(m, &r.x, 0, tl, reinterpret_cast<uint8_t*>(r.text.data()), cl,
                             reinterpret_cast<uint8_t*>(r.ctrl.data()));
    r.ok = got == int32_t(tl);
    MsgCloseMsg(m);
    return r;
}

// Writes a new message; returns its number or 0.
inline uint32_t appendMessage(_msgapi* a, const std::string& to, const std::string& text,
                              const std::string& ctrl = "", uint32_t attr = 0) {
    _msgh* m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    if (!m) return 0;
    _xmsg x{};
    x.attr = attr;
    snprintf(x.from, sizeof x.from, "%s", "Quorvane");
    snprintf(x.to, sizeof x.to, "%s", to.c_str());
    snprintf(x.subj, sizeof x.subj, "%s", "test");
    // Text and control lengths both count the closing NUL; an empty ctrl is passed as length 0 and
    // null.
    int rc = MsgWriteMsg(m, 0, &x, reinterpret_cast<const uint8_t*>(text.c_str()), uint32_t(text.size() + 1),
                         uint32_t(text.size() + 1), ctrl.empty() ? 0 : uint32_t(ctrl.size() + 1),
                         ctrl.empty() ? nullptr : reinterpret_cast<const uint8_t*>(ctrl.c_str()));
    MsgCloseMsg(m);
    // The new number is taken as the area's highest message after the write.
    return rc == 0 ? MsgGetHighMsg(a) : 0;
}

// Rewrites message n with a new text, header kept.
inline bool rewriteMessage(_msgapi* a, uint32_t n, const std::string& text) {
    _msgh* m = MsgOpenMsg(a, MOPEN_CREATE, n);
    if (!m) return false;
    _xmsg x{};
    // A zero-length read fills only the header, which is written back unchanged with the new text;
    // nothing is written if the read fails.
    bool ok = MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr) >= 0 &&
              MsgWriteMsg(m, 0, &x, reinterpret_cast<const uint8_t*>(text.c_str()), uint32_t(text.size() + 1),
                          uint32_t(text.size() + 1), 0, nullptr) == 0;
    MsgCloseMsg(m);
    return ok;
}
