// Opens an area made of fuzz bytes and reads every message, then appends,
// rewrites and kills once. Input: 4 bytes (little-endian) giving the length
// of the .sqd bytes, the .sqd bytes, then the .sqi bytes.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/msgapi/msgapi.h"

namespace {

// A folder of its own, removed at exit (plain arrays: they outlive the
// exit handlers).
char g_dir[] = "/tmp/qv_fuzz_squish_XXXXXX";
char g_sqd[sizeof g_dir + 16], g_sqi[sizeof g_dir + 16];

std::string areaBase() {
    static bool made = [] {
        if (!mkdtemp(g_dir)) abort();
        std::snprintf(g_sqd, sizeof g_sqd, "%s/area.sqd", g_dir);
        std::snprintf(g_sqi, sizeof g_sqi, "%s/area.sqi", g_dir);
        std::atexit([] {
            unlink(g_sqd);
            unlink(g_sqi);
            rmdir(g_dir);
        });
        return true;
    }();
    (void)made;
    return std::string(g_dir) + "/area";
}

void writeFile(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (n && std::fwrite(data, 1, n, f) != n) abort();
    std::fclose(f);
}

void readAll(_msgapi* a) {
    uint32_t num = MsgGetNumMsg(a);
    for (uint32_t n = 1; n <= num && n <= 2000; ++n) {
        _msgh* m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m) continue;
        uint32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
        // The files are fuzz-sized, so are the lengths.
        if (tl > (1u << 24) || cl > (1u << 24)) abort();
        std::vector<uint8_t> text(tl + 1), ctrl(cl + 1);
        _xmsg x;
        int32_t got = MsgReadMsg(m, &x, 0, tl, text.data(), cl, ctrl.data());
        if (got >= 0 && uint32_t(got) > tl) abort();
        MsgCloseMsg(m);
        uint32_t uid = MsgMsgnToUid(a, n);
        if (uid) MsgUidToMsgn(a, uid, UID_EXACT);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t sqdLen = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    size_t rest = size - 4;
    sqdLen = uint32_t(sqdLen % (rest + 1));
    std::string base = areaBase();
    writeFile(base + ".sqd", data + 4, sqdLen);
    writeFile(base + ".sqi", data + 4 + sqdLen, rest - sqdLen);

    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return 0;
    readAll(a);
    if (MsgLock(a) == 0) {
        _msgh* m = MsgOpenMsg(a, MOPEN_CREATE, 0);
        if (m) {
            _xmsg x{};
            static const uint8_t text[] = "fuzz\r";
            MsgWriteMsg(m, 0, &x, text, sizeof text, sizeof text, 0, nullptr);
            MsgCloseMsg(m);
        }
        m = MsgOpenMsg(a, MOPEN_CREATE, 1);
        if (m) {
            _xmsg x{};
            std::vector<uint8_t> longer(700, 'r');
            if (MsgReadMsg(m, &x, 0, 0, nullptr, 0, nullptr) >= 0)
                MsgWriteMsg(m, 0, &x, longer.data(), uint32_t(longer.size()), uint32_t(longer.size()), 0, nullptr);
            MsgCloseMsg(m);
        }
        MsgKillMsg(a, 1);
        MsgUnlock(a);
    }
    readAll(a);
    MsgCloseArea(a);
    return 0;
}
