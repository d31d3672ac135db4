// Outgoing scan: the waiting rule, the mail area order and the news areas,
// over real Squish areas in a temporary folder.
#include "engine/outgoingscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/tests/areas_fixture.h"

namespace {

// The list is followed through next until null, so an empty list gives an empty vector.
std::vector<std::uint32_t> numbers(const NumberList* l) {
    std::vector<std::uint32_t> v;
    for (; l; l = l->next) v.push_back(l->number);
    return v;
}

// Messages are written into the Squish areas of the AreaTest base, with From compared against the
// user name set in SetUp.
class OutgoingScan : public AreaTest {
protected:
    void SetUp() override {
        // If the base setup fails, this setup stops there instead of working on areas that are not
        // ready.
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keep(cfg.name) = "Fred Tester";
    }

    // Each call adds one message with the given From and attribute bits. Messages in an area are
    // numbered from 1 in the order of these calls.
    static void put(const std::string& area, const char* from, std::uint32_t attr) {
        ASSERT_GT(squishmsg(area.c_str(), "text\r", from, "2:240/5", "Someone", "subject", nullptr, nullptr, attr), 0);
    }
};

// A message waits only when From matches the name exactly, letter case included, and neither
// MSGSCANNED nor MSGHOLD is set. Other bits such as MSGSENT, MSGLOCAL, MSGPRIVATE and MSGKILL do
// not stop it, which leaves 1, 4 and 7, and a count of 3 in the log.
TEST_F(OutgoingScan, WaitingRule) {
    put("email", "Fred Tester", 0);                      // 1 waits
    put("email", "Fred Tester", MSGSCANNED);             // 2 sent already
    put("email", "Fred Tester", MSGHOLD);                // 3 held
    put("email", "Fred Tester", MSGPRIVATE | MSGKILL);   // 4 waits
    put("email", "fred tester", 0);                      // 5 other letter case
    put("email", "Somebody Else", 0);                    // 6
    put("email", "Fred Tester", MSGSENT | MSGLOCAL);     // 7 waits
    scanMailAreas();
    EXPECT_EQ(numbers(cfg.emailArea.outgoing), (std::vector<std::uint32_t>{1, 4, 7}));
    const std::string l = log();
    EXPECT_NE(l.find(formatText(txt::scanMailStart)), std::string::npos);
    EXPECT_NE(l.find(formatText(txt::scanMailFound, 3)), std::string::npos);
}

// The editor stores From cut to the field's 35 bytes: a longer name is
// compared as far as the field holds it, or the user's mail never goes.
TEST_F(OutgoingScan, NameLongerThanTheFromFieldMatchesItsStoredCut) {
    cfg.name = std::string(35, 'N') + "-Berg";
    put("email", cfg.name.c_str(), 0);                      // 1 stored cut to 35 bytes
    put("email", std::string(35, 'N').c_str(), 0);          // 2 the same bytes
    put("email", std::string(34, 'N').c_str(), 0);          // 3 one byte short
    put("email", (std::string(34, 'N') + "M").c_str(), 0);  // 4 last byte differs
    scanMailAreas();
    EXPECT_EQ(numbers(cfg.emailArea.outgoing), (std::vector<std::uint32_t>{1, 2}));
    // A From holding a NUL byte is expected back without it: "Fred\0x" gives "Fredx".
    EXPECT_EQ(storedName(std::string("Fred\0x", 6)), "Fredx");
}

// The mail scan covers the email area, then the sender, to and from lists, in that order. The
// filter area is never among them, even though it holds a matching message.
TEST_F(OutgoingScan, MailAreaOrderSkipsFilterAreas) {
    QVFilterArea* s = addList(cfg.senderLists, cfg.senderListCount, "slist");
    QVFilterArea* t = addList(cfg.toLists, cfg.toListCount, "tlist");
    QVFilterArea* f = addList(cfg.fromLists, cfg.fromListCount, "flist");
    QVFilterArea* filter = addList(cfg.filterAreaTable, cfg.filterAreaCount, "filter");
    put("email", "Other", 0);
    put("slist", "Other", 0);
    put("slist", "Fred Tester", 0);
    put("tlist", "Fred Tester", 0);
    put("filter", "Fred Tester", 0);
    ASSERT_EQ(mailAreaCount(), 4);
    EXPECT_EQ(mailAreaEntry(1).path, &s->path);
    EXPECT_EQ(mailAreaEntry(2).outgoing, &t->outgoing);
    EXPECT_EQ(mailAreaEntry(3).name, &f->name);
    // Index 4 lies past the four entries and gives a null path.
    EXPECT_EQ(mailAreaEntry(4).path, nullptr);
    scanMailAreas();
    EXPECT_EQ(cfg.emailArea.outgoing, nullptr);
    EXPECT_EQ(numbers(s->outgoing), std::vector<std::uint32_t>{2});
    EXPECT_EQ(numbers(t->outgoing), std::vector<std::uint32_t>{1});
    EXPECT_EQ(f->outgoing, nullptr);  // an empty area, opened and closed
    EXPECT_EQ(filter->outgoing, nullptr);
    // Across all scanned areas two messages were found: one in slist and one in tlist.
    EXPECT_NE(log().find(formatText(txt::scanMailFound, 2)), std::string::npos);
}

// A news area is scanned whatever its typeOfImport. Held messages are skipped, and only an area
// with something found gets its own log line.
TEST_F(OutgoingScan, NewsAreasAndTheirCounts) {
    QVArea* a = addNewsArea("alt.a");
    QVArea* b = addNewsArea("alt.b");
    a->typeOfImport = 4;  // scanned whatever its fetch kind
    put("alt.a", "Fred Tester", 0);
    put("alt.a", "Fred Tester", MSGHOLD);
    put("alt.a", "Fred Tester", 0);
    put("alt.b", "Other", 0);
    scanNewsAreas();
    EXPECT_EQ(numbers(a->outgoing), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(b->outgoing, nullptr);
    const std::string l = log();
    EXPECT_NE(l.find(formatText(txt::scanNewsStart)), std::string::npos);
    EXPECT_NE(l.find(formatText(txt::scanNewsFound, "alt.a", 2)), std::string::npos);
    EXPECT_EQ(l.find("alt.b:"), std::string::npos);
}

// The sender list cannot be opened. Numbers found before it are kept, the to list after it is
// never scanned, and the scan sets bit 0x20 plus abbruch.
TEST_F(OutgoingScan, AreaThatCannotBeOpenedEndsTheScan) {
    put("email", "Fred Tester", 0);
    addList(cfg.senderLists, cfg.senderListCount, "/dev/null/dir/list");
    addList(cfg.toLists, cfg.toListCount, "tlist");
    put("tlist", "Fred Tester", 0);
    scanMailAreas();
    EXPECT_EQ(numbers(cfg.emailArea.outgoing), std::vector<std::uint32_t>{1});  // kept
    EXPECT_EQ(cfg.toLists[0]->outgoing, nullptr);
    EXPECT_NE(log().find(formatText(txt::areaOpenFailed, "/dev/null/dir/list")), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0x20u);
    EXPECT_EQ(cfg.abbruch.load(), 1);

    // errorFlags and abbruch are global, so they are cleared before the news side is tried. A
    // failed news area sets 0x10 instead.
    cfg.abbruch = 0;
    cfg.errorFlags = 0;
    addNewsArea("/dev/null/dir/news");
    scanNewsAreas();
    EXPECT_EQ(cfg.errorFlags.load(), 0x10u);
    EXPECT_EQ(cfg.abbruch.load(), 1);
}

// appendNumber adds at the tail, so the list keeps the order of the calls; freeList releases it.
TEST_F(OutgoingScan, AppendNumberKeepsOrder) {
    NumberList* l = nullptr;
    appendNumber(l, 5);
    appendNumber(l, 2);
    appendNumber(l, 9);
    EXPECT_EQ(numbers(l), (std::vector<std::uint32_t>{5, 2, 9}));
    freeList(l);
}

}  // namespace
