// Article lines as the news fetch stores them: read whole by the socket
// layer, so a NUL byte costs only itself and no article can outgrow the
// bound on one reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "areas_fixture.h"
#include "config.h"
#include "fakenntp.h"
#include "log.h"
#include "nntpimport.h"
#include "socket.h"
#include "texts.h"

namespace {

int fakePort = 0;
int lookup(const char*) { return fakePort; }

class NewsLines : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        fakePort = server_.port();
        setServiceLookup(lookup);
        keepNntpServer(5000);
        keepNoFiles();
        keep(cfg.maxThreads) = 1;
    }
    void TearDown() override {
        setServiceLookup(nullptr);
        setReplySizeLimit(0);
        ImportFixture::TearDown();
    }
    FakeNntp server_;
};

TEST_F(NewsLines, ANulByteIsDroppedAndTheRestOfItsLineKept) {
    server_.add("g", {"From: a@b.c", "Subject: nul"}, {std::string("before\0after", 12), "next"});
    addNewsArea("g");
    EXPECT_EQ(importNNTPNewsAreas(), 1);
    const auto msgs = readArea("areas/g");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text.rfind("beforeafter\rnext\r", 0), 0u) << msgs[0].text;
}

TEST_F(NewsLines, AnArticleOverTheReplyBoundIsNotTakenIntoMemory) {
    setReplySizeLimit(5000);
    server_.add("g", {"From: a@b.c", "Subject: endless"}, {std::string(20000, 'x')});
    addNewsArea("g");
    EXPECT_EQ(importNNTPNewsAreas(), 0);
    EXPECT_TRUE(readArea("areas/g").empty());
    EXPECT_TRUE(cfg.errorFlags & errNewsImport);
    EXPECT_NE(log().find(formatText(txt::socketReplyTooLong, std::string("127.0.0.1"), 5000u)), std::string::npos)
        << log();
}

}  // namespace
