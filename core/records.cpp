// Area and list records and the operations that build and free their lists.

#include "core/records.h"

#include "core/config.h"

#include <iterator>
#include <utility>

namespace {

// Frees node by node: a recursive destructor would overflow the stack on a
// long list (an NNTP article list can hold hundreds of thousands of entries).
template <class Node>
void freeNodes(Node*& head) {
    // The caller's head is nulled before any node is freed, so it never points at a freed node; a
    // null head skips the loop and leaves the list empty.
    Node* n = head;
    head = nullptr;
    while (n) {
        // The successor is read before the delete, because the node's `next` cannot be read once
        // it is freed.
        Node* next = n->next;
        delete n;
        n = next;
    }
}

// Each call walks the whole list, so n appends in a row cost about n²/2 steps. A null head takes
// the node as the whole list.
template <class Node>
void appendAtEnd(Node*& head, Node* node) {
    if (!head) {
        head = node;
        return;
    }
    Node* last = head;
    while (last->next) last = last->next;
    last->next = node;
}

// With a null tail the node stands alone, and the caller must keep it as the head. The node's own
// `next` is left as it is, so a new node stays the last one through its default null `next`.
template <class Node>
Node* appendAfterTail(Node*& tail, Node* node) {
    if (tail) tail->next = node;
    tail = node;
    return node;
}

MsgIdList* newLink(unsigned uid, const std::string& refs) {
    auto* n = new MsgIdList;
    n->refs = refs;
    n->uid = uid;
    return n;
}

// Each record's destructor frees its own lists before the array is released. Null entries are
// harmless because deleting null does nothing. A null table still resets the count to 0.
template <class Record>
void freeRecordTable(Record**& table, int& count) {
    if (table) {
        for (int i = 0; i < count; ++i) delete table[i];
        delete[] table;
    }
    table = nullptr;
    count = 0;
}

// Frees only each record's reply links and outgoing numbers; the records themselves, their names,
// paths and kill lists stay. Null entries are skipped.
template <class Record>
void cleanRecordTable(Record** table, int count) {
    if (!table) return;
    for (int i = 0; i < count; ++i) {
        if (!table[i]) continue;
        table[i]->deleteMsgIds();
        table[i]->deleteNumbers();
    }
}

}  // namespace

void freeList(KillEntry*& head) { freeNodes(head); }
void freeList(pgpadr*& head) { freeNodes(head); }
void freeList(StringList*& head) { freeNodes(head); }
void freeList(MsgIdList*& head) { freeNodes(head); }
void freeList(NumberList*& head) { freeNodes(head); }

void delList(StringList*& head) { freeNodes(head); }

QVArea::~QVArea() {
    deleteKills();
    deleteMsgIds();
    deleteNumbers();
}

void QVArea::deleteKills() { freeNodes(kills); }
void QVArea::deleteMsgIds() { freeNodes(replyLinks); }
void QVArea::deleteNumbers() { freeNodes(outgoing); }

QVFilterArea::~QVFilterArea() {
    deleteMsgIds();
    deleteNumbers();
}

void QVFilterArea::deleteMsgIds() { freeNodes(replyLinks); }
void QVFilterArea::deleteNumbers() { freeNodes(outgoing); }

void addLink(QVArea& area, unsigned uid, const std::string& refs) {
    appendAtEnd(area.replyLinks, newLink(uid, refs));
}

void addLink(QVFilterArea& area, unsigned uid, const std::string& refs) {
    appendAtEnd(area.replyLinks, newLink(uid, refs));
}

MsgIdList* addLink(MsgIdList*& tail, unsigned uid, const std::string& refs) {
    return appendAfterTail(tail, newLink(uid, refs));
}

// Example: a head of three nodes with a null tail walks to the third node, appends a fourth and
// leaves the tail on it, so the next call appends without a walk. If the head is null the tail
// stays null through the walk, and the new node becomes the head.
void addLink(MsgIdList*& head, MsgIdList*& tail, unsigned uid, const std::string& refs) {
    if (!tail) {
        tail = head;
        while (tail && tail->next) tail = tail->next;
    }
    MsgIdList* node = addLink(tail, uid, refs);
    if (!head) head = node;
}

StringList* addElement(StringList*& tail, const std::string& text) {
    auto* n = new StringList;
    n->text = text;
    return appendAfterTail(tail, n);
}

void freeTable(QVArea**& table, int& count) { freeRecordTable(table, count); }
void freeTable(QVFilterArea**& table, int& count) { freeRecordTable(table, count); }

// ---------------------------------------------------------------- config

void config::freeAreas() { freeRecordTable(areaTable, areaCount); }

// Clears the per-run lists of every table and of the e-mail area, while the areas themselves stay
// loaded.
void config::cleanImpExp() {
    cleanRecordTable(areaTable, areaCount);
    emailArea.deleteMsgIds();
    emailArea.deleteNumbers();
    cleanRecordTable(senderLists, senderListCount);
    cleanRecordTable(toLists, toListCount);
    cleanRecordTable(fromLists, fromListCount);
    cleanRecordTable(filterAreaTable, filterAreaCount);
}

void config::addPGP(pgpadr*& list, const std::string& address, const std::string& id) {
    auto* n = new pgpadr;
    n->address = address;
    if (!id.empty()) n->ID = id;
    appendAtEnd(list, n);
}

void config::freePGP(pgpadr*& list) { freeNodes(list); }

namespace {
// The position in this table is the slot in `pgpKept_.lists` that switchPgpOff fills and
// storedPgpList reads, so these three must use the same order.
pgpadr* config::* const pgpListMembers[] = {&config::encodeList, &config::decodeList, &config::encodeSignList,
                                            &config::signList, &config::noSignList};

// A member missing from the table gives the last index, because the loop stops at size − 1 without
// comparing the last entry.
std::size_t pgpListIndex(pgpadr* config::*list) {
    std::size_t i = 0;
    while (i + 1 < std::size(pgpListMembers) && pgpListMembers[i] != list) ++i;
    return i;
}
}  // namespace

// Both the live lists and those kept by switchPgpOff are freed, and then `pgpKept_` is reset to
// its default value.
void config::freePGP() {
    for (pgpadr* config::*m : pgpListMembers) freeNodes(this->*m);
    for (pgpadr*& kept : pgpKept_.lists) freeNodes(kept);
    pgpKept_ = KeptPgp{};
}

void config::switchPgpOff() {
    // A second call returns here, so the kept lists and `signMail` are not overwritten by the zero
    // and the null heads that the first call left.
    if (pgpKept_.off) return;
    pgpKept_.off = true;
    // The live members become 0 and null, so code reading them sees PGP as off, while the old
    // values wait in `pgpKept_`.
    pgpKept_.signMail = std::exchange(signMail, 0);
    for (std::size_t i = 0; i < std::size(pgpListMembers); ++i)
        pgpKept_.lists[i] = std::exchange(this->*pgpListMembers[i], nullptr);
}

// While PGP is switched off, this returns the kept list in the member's slot, so callers get the
// list as it was before the switch and not the null live member.
pgpadr*& config::storedPgpList(pgpadr* config::*list) {
    return pgpKept_.off ? pgpKept_.lists[pgpListIndex(list)] : this->*list;
}

const pgpadr* config::storedPgpList(pgpadr* config::*list) const {
    return pgpKept_.off ? pgpKept_.lists[pgpListIndex(list)] : this->*list;
}
