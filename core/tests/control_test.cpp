/*
 * Tests makeControl, which turns a parsed MsgHeader into a string of \x01-led control entries, and
 * addOrigin and originLength, which append the tear and origin lines to a body. Each case feeds
 * header lines through MsgHeader::testHeader in parse and compares the result byte for byte.
 */
#include "core/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/msgheader.h"

namespace {

// cfg is global, so the four fields the tests write are copied in SetUp and written back in
// TearDown. The origin rows expect the fAddress 2:240/5.0 set here.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = {cfg.mailHeader, cfg.newsHeader, cfg.defCharSet, cfg.fAddress};
        cfg.fAddress = "2:240/5.0";
    }
    void TearDown() override {
        cfg.mailHeader = saved.mailHeader;
        cfg.newsHeader = saved.newsHeader;
        cfg.defCharSet = saved.defCharSet;
        cfg.fAddress = saved.fAddress;
    }
    struct {
        int mailHeader;
        int newsHeader;
        std::string defCharSet;
        std::string fAddress;
    } saved;
};

// The nullptr call carries keep, which is the caller's mail or news header setting. Each line
// follows, and the empty string ends the header like the blank line after it.
MsgHeader parse(const std::vector<std::string>& lines, int keep) {
    MsgHeader h;
    h.testHeader(nullptr, keep);
    for (const std::string& line : lines) h.testHeader(line);
    h.testHeader("");
    return h;
}

struct ControlRow {
    const char* name;
    std::vector<std::string> lines;
    int news;
    int mailHeader;
    int newsHeader;
    const char* defCharSet;
    std::string expected;
};

TEST_F(ControlTest, MakeControl) {
    const std::vector<std::string> basic = {"From: Joe <joe@x.org>", "Message-ID: <1@x.org>"};
    const std::string msgid = "\x01MSGID: joe@x.org [<1@x.org>]QV099";
    const std::string rfc = "\x01RFC-From: Joe <joe@x.org>\x01RFC-Message-ID: <1@x.org>";
    const std::vector<ControlRow> rows = {
        {"mail with its header", basic, 0, 1, 0, "", msgid + rfc},
        {"mail without header", basic, 0, 0, 1, "", msgid},
        {"news without header", basic, 1, 1, 0, "", msgid},
        {"news with header", basic, 1, 0, 1, "", msgid + rfc},
        {"CHRS setting", basic, 0, 0, 0, "IBMPC 2", msgid + "\x01" "CHRS: IBMPC 2"},
        {"MIME latin-1 wins over the setting",
         {"MIME-Version: 1.0", "Content-Type: text/plain; charset=iso-8859-1", "From: joe@x.org",
          "Message-ID: <1@x.org>"},
         0, 0, 0, "IBMPC 2", msgid + "\x01" "CHRS: LATIN-1 2"},
        {"latin-1 without MIME-Version", {"Content-Type: text/plain; charset=iso-8859-1"}, 0, 0, 0, "",
         "\x01MSGID: noAddress [<noID.noAddress>]QV099"},
        {"other MIME charset takes the setting",
         {"MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii"}, 0, 0, 0, "CP437",
         "\x01MSGID: noAddress [<noID.noAddress>]QV099\x01" "CHRS: CP437"},
        {"no entry can be forged",
         {"From: joe@x.org", "Message-ID: <1@x.org>\x01REPLY: evil [<2@y>]QV099",
          "X-Fake: \x01MSGID: a [<b>]QV099"},
         0, 1, 0, "a\x01" "b",
         "\x01MSGID: joe@x.org [<1@x.org>REPLY: evil [<2@y>]QV099]QV099\x01" "CHRS: ab"
         "\x01RFC-From: joe@x.org\x01RFC-Message-ID: <1@x.org>REPLY: evil [<2@y>]QV099"
         "\x01RFC-X-Fake: MSGID: a [<b>]QV099"},
    };
    for (const ControlRow& row : rows) {
        cfg.mailHeader = row.mailHeader;
        cfg.newsHeader = row.newsHeader;
        cfg.defCharSet = row.defCharSet;
        const MsgHeader h = parse(row.lines, row.news ? row.newsHeader : row.mailHeader);
        EXPECT_EQ(makeControl(h, row.news), row.expected) << row.name;
    }
}

TEST_F(ControlTest, HeaderTextIsCleanedOnTheWayIn) {
    cfg.mailHeader = 1;
    cfg.defCharSet = "";
    MsgHeader h = parse({}, 1);
    // The length 29 keeps the embedded NUL, where a char-pointer constructor would stop. Only the
    // \x01 before an RFC- name survives: \x01MSGID loses its \x01 and joins the RFC-A entry, and
    // the NUL is dropped.
    h.headerText = std::string("\x01RFC-A: 1\x01MSGID: x\0y\x01RFC-B: 2", 29);
    EXPECT_EQ(makeControl(h, 0),
              "\x01MSGID: noAddress [<noID.noAddress>]QV099\x01RFC-A: 1MSGID: xy\x01RFC-B: 2");
    h.headerText.reset();
    EXPECT_EQ(makeControl(h, 0), "\x01MSGID: noAddress [<noID.noAddress>]QV099");
}

struct OriginRow {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
};

// X-Mailer and X-Reader together give "Mutt/slrn". An origin line follows only when there is an
// Organization, and it closes with cfg.fAddress unless the X-Mailer ends in "at 2.999/9.1". That
// ending is cut off and given back as 2:999/9.1. The long rows show that neither text is
// shortened.
TEST_F(ControlTest, TearAndOriginLines) {
    const std::vector<OriginRow> rows = {
        {"bare tear line", {}, "\r--- \r"},
        {"program only", {"X-Mailer: Mutt 1.0"}, "\r--- Mutt 1.0\r"},
        {"newsreader only", {"X-Newsreader: tin 1.2"}, "\r--- tin 1.2\r"},
        {"program and newsreader", {"X-Mailer: Mutt", "X-Reader: slrn"}, "\r--- Mutt/slrn\r"},
        {"origin with our address", {"Organization: Home Net"}, "\r--- \r * Origin: Home Net (2:240/5.0)\r"},
        {"origin with the sender's address",
         {"X-Mailer: Quorvane V0.99 at 2.999/9.1", "Organization: Club"},
         "\r--- Quorvane V0.99\r * Origin: Club (2:999/9.1)\r"},
        {"long texts", {"X-Mailer: " + std::string(3000, 'm'), "Organization: " + std::string(5000, 'o')},
         "\r--- " + std::string(3000, 'm') + "\r * Origin: " + std::string(5000, 'o') + " (2:240/5.0)\r"},
    };
    for (const OriginRow& row : rows) {
        const MsgHeader h = parse(row.lines, 0);
        std::string text = "Body\r";
        addOrigin(h, text);
        EXPECT_EQ(text, "Body\r" + row.expected) << row.name;
        // originLength must equal exactly what addOrigin appended.
        EXPECT_EQ(originLength(h), row.expected.size()) << row.name;
    }
}

}  // namespace
