// The two area tools on a damaged area: qvlist lists it as far as its index
// reaches and changes nothing, saying that it needs a repair; qvwrite stores
// into it, which repairs it, and says so on standard error.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/texts.h"
#include "engine/tests/areas_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace {

using namespace sqbytes;

// Three messages, begin_frame 0 (the chain from it reaches nothing); with
// badRecord also the index record of message 2 pointing past the end.
RawBase damagedArea(bool badRecord = true) {
    RawBase raw;
    for (uint32_t i = 1; i <= 3; ++i) {
        RawMsg m;
        m.attr = 0x20000;
        m.umsgid = i;
        m.from = "Sender " + std::to_string(i);
        m.text = "Text of message " + std::to_string(i) + "\r";
        m.text += '\0';
        raw.add(m, i);
    }
    raw.set32(104, 0);
    if (badRecord) put32(raw.sqi, 12, 0x7FFFFF00u);
    return raw;
}

int run(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class AreaToolsTest : public AreaTest {};

TEST_F(AreaToolsTest, QvlistChangesNothingAndSaysARepairIsDue) {
    const RawBase lost = damagedArea(false), bad = damagedArea();
    lost.save("lost");
    bad.save("bad");
    EXPECT_EQ(run(std::string(QV_BIN_DIR) + "/qvlist -n 1 lost bad >out 2>err"), 1);
    EXPECT_EQ(slurp("lost.sqd"), lost.sqd);
    EXPECT_EQ(slurp("lost.sqi"), lost.sqi);
    EXPECT_EQ(slurp("bad.sqd"), bad.sqd);
    EXPECT_EQ(slurp("bad.sqi"), bad.sqi);
    const std::string out = readFile("out"), err = readFile("err");
    for (const char* area : {"lost", "bad"}) {
        const size_t at = out.find(std::string("== ") + area + ": 3 messages\n");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find("#1  from: Sender 1", at), std::string::npos) << out;
        EXPECT_NE(out.find("    Text of message 3\n", at), std::string::npos) << out;
        EXPECT_NE(err.find(std::string("qvlist: ") + area +
                           " is damaged or was left half-written and needs a repair, which the next run of "
                           "quorvane or qvwrite that opens it will make"),
                  std::string::npos)
            << err;
    }
    EXPECT_NE(out.find("Sender 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sender 2"), out.rfind("Sender 2")) << out;  // not in "bad"
    EXPECT_NE(err.find("\nqvlist: bad: message 2 cannot be opened: "), std::string::npos) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    // Each error line on a line of its own.
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("qvlist: ", at)) != std::string::npos; at += 8, ++lines)
        EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
    EXPECT_EQ(lines, 3u);
}

TEST_F(AreaToolsTest, QvwriteSaysTheRepairOnStandardError) {
    damagedArea().save("area");
    writeFile("text", "Hello\n");
    EXPECT_EQ(run(std::string(QV_BIN_DIR) + "/qvwrite area Me You Subject <text >out 2>err"), 0);
    const std::string err = readFile("err");
    EXPECT_EQ(err.rfind("qvwrite: " + formatText(txt::areaRepaired, std::string("area.sqd: ")), 0), 0u) << err;
    EXPECT_NE(err.find("begin_frame is 0"), std::string::npos) << err;
    EXPECT_NE(err.find("messages: 3 before, 3 after\n"), std::string::npos) << err;
    const Parsed p = parse("area");
    EXPECT_EQ(p.error, "");
    ASSERT_EQ(p.msgs.size(), 4u);
    EXPECT_EQ(p.msgs[1].text, std::string("Text of message 2\r") + '\0');
    EXPECT_EQ(p.msgs[3].text, std::string("Hello\r") + '\0');
}

}  // namespace
