/*
 * Tests the linked-list records of areas and of config: what fresh records hold, appending with a
 * tail or head the caller keeps, freeing lists back to null, and which per-run lists cleanImpExp
 * drops. newsArea and filterArea build heap records with every list filled, so frees and cleanups
 * have something to release. Tables owns a config and releases all its tables in its destructor,
 * so a test can leave them filled. collect walks any chain linked through next into a vector, so
 * whole lists compare in one expectation.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"

namespace {

// Follows next from head until null and returns get's value for each node in list order. The
// element type is whatever get returns, so the same walker yields uids, refs or strings. A null
// head gives an empty vector.
template <class Node, class Get>
auto collect(const Node* head, Get get) {
    std::vector<decltype(get(*head))> out;
    for (const Node* n = head; n; n = n->next) out.push_back(get(*n));
    return out;
}

// Joins each entry as "ID|address", so an entry with an empty ID reads "|a@x". Order and
// duplicates are kept as the list holds them.
std::vector<std::string> pgpList(const pgpadr* head) {
    return collect(head, [](const pgpadr& n) { return n.ID + "|" + n.address; });
}

// Fills the fields cleanImpExp must keep (kills, onlyLast, lastNum, lastDate, typeOfImport) and
// the two lists it must drop (replyLinks through addLink, and outgoing), so one record checks both
// sides. The caller owns the record; in these tests freeAreas releases it through Tables.
QVArea* newsArea(const char* name) {
    auto* a = new QVArea;
    a->name = name;
    a->path = std::string("/msg/") + name;
    a->onlyLast = 5;
    a->lastNum = 1234;
    a->lastDate = 915098400;
    a->typeOfImport = 3;
    auto* k = new KillEntry;
    k->subject = "*make money*";
    k->address = "*@spam.example";
    a->kills = k;
    addLink(*a, 7, "<a@b>");
    a->outgoing = new NumberList;
    a->outgoing->number = 12;
    return a;
}

// subject and address are the values expected to survive cleanImpExp; replyLinks and outgoing are
// the lists expected to be emptied.
QVFilterArea* filterArea(const char* name) {
    auto* f = new QVFilterArea;
    f->name = name;
    f->path = "/msg/f";
    f->subject = "list@example.org";
    f->address = "*@example.org";
    addLink(*f, 1, "<x@y>");
    f->outgoing = new NumberList;
    return f;
}

// A cfg of its own per test, with its tables released at the end.
struct Tables {
    config c;
    // freeAreas runs here again after a test that already called it, so it is called on a null
    // table with count 0. The PGP lists go last through freePGP with no argument.
    ~Tables() {
        c.freeAreas();
        freeTable(c.filterAreaTable, c.filterAreaCount);
        freeTable(c.senderLists, c.senderListCount);
        freeTable(c.toLists, c.toListCount);
        freeTable(c.fromLists, c.fromListCount);
        c.freePGP();
    }
};

}  // namespace

// Every list pointer starts null and every counter at zero. The frees and appends below depend on
// this to treat a fresh record as an empty list.
TEST(Records, NewRecordsHaveTheNewValues) {
    QVArea a;
    EXPECT_TRUE(a.name.empty() && a.path.empty() && a.soupPrefix.empty());
    EXPECT_EQ(a.onlyLast, 0);
    EXPECT_EQ(a.newArticles, 0);
    EXPECT_EQ(a.lastNum, 0u);
    EXPECT_EQ(a.lastDate, 0);
    EXPECT_EQ(a.kills, nullptr);
    EXPECT_EQ(a.replyLinks, nullptr);
    EXPECT_EQ(a.outgoing, nullptr);
    EXPECT_EQ(a.soupType, 0);
    EXPECT_EQ(a.typeOfImport, 0);
    QVFilterArea f;
    EXPECT_TRUE(f.path.empty() && f.subject.empty() && f.address.empty() && f.name.empty());
    EXPECT_EQ(f.outgoing, nullptr);
    EXPECT_EQ(f.replyLinks, nullptr);
    MsgIdList m;
    EXPECT_EQ(m.uid, 0u);
    EXPECT_EQ(m.next, nullptr);
}

// The first call on a null head sets the head. Later calls append at the end: the repeated "a@x"
// is kept as a third entry, after "b@x".
TEST(Records, AddPgpAppendsInOrderAndKeepsDuplicates) {
    config c;
    c.addPGP(c.signList, "a@x", "");
    ASSERT_NE(c.signList, nullptr);  // an empty list gets its head
    c.addPGP(c.signList, "b@x", "Key B");
    c.addPGP(c.signList, "a@x", "");
    EXPECT_EQ(pgpList(c.signList), (std::vector<std::string>{"|a@x", "Key B|b@x", "|a@x"}));
    c.freePGP(c.signList);
    EXPECT_EQ(c.signList, nullptr);
    c.freePGP(c.signList);  // an empty list stays empty
    EXPECT_EQ(c.signList, nullptr);
}

// Each of the five lists gets two entries first, so a free that released only the head would leave
// a list that is not null.
TEST(Records, FreePgpWithoutArgumentClearsAllFive) {
    config c;
    for (pgpadr** l : {&c.decodeList, &c.encodeList, &c.encodeSignList, &c.signList, &c.noSignList}) {
        c.addPGP(*l, "a@x", "id");
        c.addPGP(*l, "b@x", "");
    }
    c.freePGP();
    EXPECT_EQ(c.decodeList, nullptr);
    EXPECT_EQ(c.encodeList, nullptr);
    EXPECT_EQ(c.encodeSignList, nullptr);
    EXPECT_EQ(c.signList, nullptr);
    EXPECT_EQ(c.noSignList, nullptr);
}

// With only a tail reference, addLink on a null tail returns the new node, which is also the head,
// and sets tail to it. Each later call links after tail and moves tail on, so uids 1, 2 and 3 come
// back in call order.
TEST(Records, TailAppendsMoveTheTail) {
    MsgIdList* tail = nullptr;
    MsgIdList* head = addLink(tail, 1, "<a@b>");
    EXPECT_EQ(tail, head);
    EXPECT_EQ(head->next, nullptr);
    MsgIdList* second = addLink(tail, 2, "<c@d> <e@f>");
    EXPECT_EQ(head->next, second);
    EXPECT_EQ(tail, second);
    addLink(tail, 3, "");
    EXPECT_EQ(collect(head, [](const MsgIdList& n) { return n.uid; }), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(head->next->refs, "<c@d> <e@f>");
    freeList(head);
    EXPECT_EQ(head, nullptr);

    // With the head: an empty list gets its head; a list made elsewhere has
    // its end found once, then the kept tail moves.
    MsgIdList* empty = nullptr;
    MsgIdList* emptyTail = nullptr;
    addLink(empty, emptyTail, 4, "");
    EXPECT_EQ(empty, emptyTail);
    freeList(empty);
    MsgIdList* start = nullptr;
    {
        MsgIdList* t = nullptr;
        start = addLink(t, 5, "");
        addLink(t, 6, "");
    }
    MsgIdList* found = nullptr;
    // found is null, so this call walks from start to node 6 and links 7 there. The next call
    // starts from found, which now points at 7, and links 8 after it.
    addLink(start, found, 7, "");
    addLink(start, found, 8, "");
    EXPECT_EQ(collect(start, [](const MsgIdList& n) { return n.uid; }), (std::vector<std::uint32_t>{5, 6, 7, 8}));
    EXPECT_EQ(found->uid, 8u);
    freeList(start);

    // addElement keeps the same tail rule for StringList. delList sets the head it is given back
    // to null.
    StringList* stail = nullptr;
    StringList* shead = addElement(stail, "one");
    addElement(stail, "two");
    EXPECT_EQ(stail->text, "two");
    EXPECT_EQ(collect(shead, [](const StringList& n) { return n.text; }), (std::vector<std::string>{"one", "two"}));
    delList(shead);
    EXPECT_EQ(shead, nullptr);
}

// The area overload appends to replyLinks without a tail from the caller, and it keeps the
// duplicate (5, "<1@x>").
TEST(Records, AddLinkOnAnAreaAppendsAtTheEnd) {
    QVArea a;
    addLink(a, 5, "<1@x>");
    addLink(a, 6, "<2@x>");
    addLink(a, 5, "<1@x>");
    EXPECT_EQ(collect(a.replyLinks, [](const MsgIdList& n) { return n.refs; }),
              (std::vector<std::string>{"<1@x>", "<2@x>", "<1@x>"}));
    QVFilterArea f;
    addLink(f, 9, "<9@x>");
    addLink(f, 10, "<10@x>");
    EXPECT_EQ(collect(f.replyLinks, [](const MsgIdList& n) { return n.uid; }), (std::vector<std::uint32_t>{9, 10}));
}

// Each delete and delList on null lists must leave them null without failing.
TEST(Records, DeletingEmptyListsDoesNothing) {
    QVArea a;
    a.deleteKills();
    a.deleteMsgIds();
    a.deleteNumbers();
    EXPECT_EQ(a.kills, nullptr);
    QVFilterArea f;
    f.deleteMsgIds();
    f.deleteNumbers();
    StringList* s = nullptr;
    delList(s);
    EXPECT_EQ(s, nullptr);
}

TEST(Records, CleanImpExpDropsOnlyTheRunLists) {
    Tables t;
    config& c = t.c;
    c.areaTable = new QVArea*[4]{newsArea("comp.a"), newsArea("comp.b"), nullptr, nullptr};
    c.areaCount = 2;  // the table is longer than the count
    addLink(c.emailArea, 3, "<m@x>");
    c.emailArea.outgoing = new NumberList;
    c.emailArea.soupPrefix = "0000001";
    c.filterAreaTable = new QVFilterArea*[1]{filterArea("f")};
    c.filterAreaCount = 1;
    c.senderLists = new QVFilterArea*[1]{filterArea("s")};
    c.senderListCount = 1;
    c.toLists = new QVFilterArea*[2]{filterArea("t1"), filterArea("t2")};
    c.toListCount = 2;
    c.fromLists = nullptr;
    c.fromListCount = 0;

    // Drops replyLinks and outgoing of the areas, of emailArea and of every filter table. Kill
    // lists, counters and match texts stay.
    c.cleanImpExp();

    // Only the first areaCount slots are checked; the two null slots past the count are not read.
    for (int i = 0; i < c.areaCount; ++i) {
        const QVArea& a = *c.areaTable[i];
        EXPECT_EQ(a.replyLinks, nullptr);
        EXPECT_EQ(a.outgoing, nullptr);
        ASSERT_NE(a.kills, nullptr);
        EXPECT_EQ(a.kills->subject, "*make money*");
        EXPECT_EQ(a.onlyLast, 5);
        EXPECT_EQ(a.lastNum, 1234u);
        EXPECT_EQ(a.lastDate, 915098400);
        EXPECT_EQ(a.typeOfImport, 3);
    }
    EXPECT_EQ(c.emailArea.replyLinks, nullptr);
    EXPECT_EQ(c.emailArea.outgoing, nullptr);
    EXPECT_EQ(c.emailArea.soupPrefix, "0000001");
    for (QVFilterArea* f : {c.filterAreaTable[0], c.senderLists[0], c.toLists[0], c.toLists[1]}) {
        EXPECT_EQ(f->replyLinks, nullptr) << f->name;
        EXPECT_EQ(f->outgoing, nullptr) << f->name;
        EXPECT_EQ(f->subject, "list@example.org");
        EXPECT_EQ(f->address, "*@example.org");
    }
}

// The first call runs on a config with no areas. Both calls must leave the count at 0 and the
// table null.
TEST(Records, FreeAreas) {
    Tables t;
    t.c.freeAreas();  // no areas
    EXPECT_EQ(t.c.areaCount, 0);
    EXPECT_EQ(t.c.areaTable, nullptr);
    t.c.areaTable = new QVArea*[3]{newsArea("a"), newsArea("b"), nullptr};
    t.c.areaCount = 2;
    t.c.freeAreas();  // the sanitizer build checks that nothing leaks
    EXPECT_EQ(t.c.areaCount, 0);
    EXPECT_EQ(t.c.areaTable, nullptr);
}

// A million nodes per list: a free that recursed once per node would nest a million calls.
TEST(Records, MillionEntryListsFreeWithoutRecursion) {
    constexpr int n = 1000000;
    StringList* tail = nullptr;
    StringList* head = addElement(tail, "0");
    for (int i = 1; i < n; ++i) addElement(tail, "article");
    delList(head);
    EXPECT_EQ(head, nullptr);

    {
        QVArea a;  // its destructor frees the lists
        // next always points at the link to fill, so kills grows at its end without a separate
        // tail variable.
        KillEntry** next = &a.kills;
        MsgIdList* links = nullptr;
        NumberList** num = &a.outgoing;
        for (int i = 0; i < n; ++i) {
            *next = new KillEntry;
            next = &(*next)->next;
            // links starts null, so the first call returns the head, and only that head is stored
            // in replyLinks. Later calls append through links.
            MsgIdList* l = addLink(links, static_cast<unsigned>(i), "");
            if (i == 0) a.replyLinks = l;
            *num = new NumberList;
            num = &(*num)->next;
        }
    }

    config c;
    // A thousand entries come through addPGP. Then a million bare nodes are linked by hand after
    // the last one, found by walking once.
    for (int i = 0; i < 1000; ++i) c.addPGP(c.noSignList, "a@x", "");
    pgpadr* last = c.noSignList;
    while (last->next) last = last->next;
    for (int i = 0; i < n; ++i) {
        last->next = new pgpadr;
        last = last->next;
    }
    c.freePGP();
    EXPECT_EQ(c.noSignList, nullptr);
}
