// MsgReadIndex against the index file's own bytes: every message's UMSGID
// and frame offset in number order, over more records than one read takes,
// after a kill in the middle and a rewrite that moves a message.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/msgapi/msgapi.h"
#include "platform/msgapi/tests/area_fixture.h"

namespace {

std::vector<MsgIndexRecord> fromFile(const std::string& sqi, uint32_t count) {
    std::ifstream in(sqi, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto get32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    std::vector<MsgIndexRecord> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back({get32(i * 12 + 4), get32(i * 12)});
    return v;
}

TEST_F(AreaTest, ReadIndexGivesEveryUidAndFrameInNumberOrder) {
    _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    std::vector<MsgIndexRecord> got;
    ASSERT_EQ(MsgReadIndex(a, got), 0);
    EXPECT_TRUE(got.empty());
    for (int i = 0; i < 2500; ++i) ASSERT_NE(appendMessage(a, "All", "text " + std::to_string(i)), 0u);
    ASSERT_EQ(MsgKillMsg(a, 1200), 0);
    {
        // A longer text than its frame holds: the message moves.
        _msgh* m = MsgOpenMsg(a, MOPEN_CREATE, 7);
        ASSERT_NE(m, nullptr);
        _xmsg x = readMessage(a, 7).x;
        const std::string text(500, 'y');
        ASSERT_EQ(MsgWriteMsg(m, 0, &x, reinterpret_cast<const uint8_t*>(text.c_str()), uint32_t(text.size() + 1),
                              uint32_t(text.size() + 1), 0, nullptr),
                  0);
        MsgCloseMsg(m);
    }
    ASSERT_EQ(MsgReadIndex(a, got), 0);
    ASSERT_EQ(got.size(), 2499u);
    const std::vector<MsgIndexRecord> file = fromFile(base + ".sqi", 2499);
    for (uint32_t n = 1; n <= 2499; ++n) {
        EXPECT_EQ(got[n - 1].umsgid, MsgMsgnToUid(a, n)) << n;
        EXPECT_EQ(got[n - 1].umsgid, file[n - 1].umsgid) << n;
        EXPECT_EQ(got[n - 1].frame, file[n - 1].frame) << n;
    }
    EXPECT_EQ(got[1199].umsgid, 1201u);  // 1200 is gone
    MsgCloseArea(a);
}

}  // namespace
