/*
 * Converts between `cfg`'s settings tables and ListRows in both directions. Filter areas live in
 * one pointer table, and mailing lists in three tables chosen by kind text. PGP addresses live in
 * a linked list. Each `write` drops the old entries and rebuilds from the rows in order. The two
 * table kinds share `writeTable`, which frees a table, allocates one of room rounded up to five,
 * and fills it from chosen columns.
 */
#include "app/windows/listrows.h"

namespace {

// Tables grow five entries at a time.
QVFilterArea** newTable(std::size_t count) {
    // For example, 0 entries get room for 5, 7 get 10, and 10 get 10. The `()` nulls every slot,
    // including the unused ones.
    const std::size_t room = count == 0 ? 5 : (count + 4) / 5 * 5;
    return new QVFilterArea*[room]();
}

QVFilterArea* newEntry(const std::string& name, const std::string& address, const std::string& subject,
                       const std::string& path) {
    auto* f = new QVFilterArea;
    f->name = name;
    f->address = address;
    f->subject = subject;
    f->path = path;
    return f;
}

// The four column indices choose which cell fills which field, so the mailing lists can store a
// different column as the subject.
void writeTable(QVFilterArea**& table, int& count, const std::vector<const ListRow*>& rows,
                int name, int address, int subject, int path) {
    freeTable(table, count);
    table = newTable(rows.size());
    for (const ListRow* r : rows)
        table[count++] = newEntry(r->cells[name], r->cells[address], r->cells[subject], r->cells[path]);
}

// Member pointers let `read` and `write` run the same loop over the Sender, To and From tables of
// a config.
struct MailKind {
    int bit;
    const char* text;
    QVFilterArea** config::*table;
    int config::*count;
};
// In the order the tables are read and written.
const MailKind mailKinds[] = {
    {mailrows::senderBit, "Sender:", &config::senderLists, &config::senderListCount},
    {mailrows::toBit, "To:", &config::toLists, &config::toListCount},
    {mailrows::fromBit, "From:", &config::fromLists, &config::fromListCount},
};

}  // namespace

namespace filterrows {

ListRows read(const config& c) {
    ListRows rows;
    for (int i = 0; c.filterAreaTable && i < c.filterAreaCount; ++i) {
        const QVFilterArea& f = *c.filterAreaTable[i];
        rows.push_back({{f.name, f.address, f.subject, f.path}, {}});
    }
    return rows;
}

void write(config& c, const ListRows& rows) {
    std::vector<const ListRow*> all;
    for (const ListRow& r : rows) all.push_back(&r);
    writeTable(c.filterAreaTable, c.filterAreaCount, all, Name, Address, Subject, Path);
}

}  // namespace filterrows

namespace mailrows {

const char* kindText(int bit) {
    for (const MailKind& k : mailKinds)
        if (k.bit == bit) return k.text;
    // A bit that belongs to no kind gives an empty text.
    return "";
}

int kindBit(const std::string& text) {
    if (text == "To:") return toBit;
    if (text == "Sender:") return senderBit;
    // Any other text, the empty one included, counts as From.
    return fromBit;
}

ListRows read(const config& c) {
    ListRows rows;
    for (const MailKind& k : mailKinds)
        for (int i = 0; c.*k.table && i < c.*k.count; ++i) {
            const QVFilterArea& f = *(c.*k.table)[i];
            rows.push_back({{f.name, f.address, f.subject, k.text, f.path}, {}});
        }
    return rows;
}

void write(config& c, const ListRows& rows) {
    for (const MailKind& k : mailKinds) {
        std::vector<const ListRow*> mine;
        for (const ListRow& r : rows)
            if (r.cells[Kind] == k.text) mine.push_back(&r);
        // The posting address is kept in the entry's subject.
        writeTable(c.*k.table, c.*k.count, mine, Name, Address, ToAddress, Path);
    }
}

}  // namespace mailrows

namespace pgprows {

ListRows read(const pgpadr* head, bool withKey) {
    ListRows rows;
    for (const pgpadr* p = head; p; p = p->next) {
        if (withKey)
            rows.push_back({{p->address, p->ID}, {}});
        else
            rows.push_back({{p->address}, {}});
    }
    return rows;
}

void write(config& c, pgpadr*& head, const ListRows& rows) {
    c.freePGP(head);
    // A one-column row, as `read` gives without keys, is stored with an empty key id.
    for (const ListRow& r : rows) c.addPGP(head, r.cells[Address], r.cells.size() > KeyId ? r.cells[KeyId] : std::string());
}

}  // namespace pgprows
