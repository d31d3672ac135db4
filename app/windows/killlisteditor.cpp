/*
 * Shows one area's kill list, a singly linked list of address and subject patterns, as unsorted
 * rows in list order. Add and Change run KillDialog through `edit`, which normalises both patterns
 * and drops an entry that lacks either. On OK, `apply` deletes the old list and links a new entry
 * for each row, in row order. `areaOf` maps index 0 to `cfg.emailArea` and index i to
 * `cfg.areaTable[i - 1]`.
 */
#include "app/windows/killlisteditor.h"

#include "core/ascii.h"

#include <QLineEdit>

// Lower-cases a copy, so the caller's text is unchanged.
std::string normalisedCopy(const std::string& text) {
    std::string s = text;
    ascii::lowerInPlace(s);
    return s;
}

namespace {
// Does no range check; the caller must keep the index within 0 to `cfg.areaCount`.
QVArea& areaOf(int areaIndex) { return areaIndex == 0 ? cfg.emailArea : *cfg.areaTable[areaIndex - 1]; }
}  // namespace

// The title names the area: every area's list looks alike.
KillsWindow::KillsWindow(QWidget* owner, int areaIndex)
    : ListWindow(owner, quorvaneTitle(txt::killsTitle) + " - " + toQ(areaOf(areaIndex).name),
                 {txt::fromAddress, txt::subject}, &cfg.killsWindow, &cfg.killsWindowFont),
      areaIndex_(areaIndex) {
    // The lines keep the order of the list.
    setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                    .help = idHelp, .addText = txt::killNew, .changeText = txt::killChange,
                    .removeText = txt::killDelete, .sorted = false, .selectAdded = true});
    std::vector<ListRow> rows;
    // Walks from the head to the null `next`, keeping list order, since the buttons were set
    // unsorted.
    for (const KillEntry* e = target().kills; e; e = e->next) rows.push_back({{e->address, e->subject}, {}});
    setRows(std::move(rows));
}

QVArea& KillsWindow::target() const { return areaOf(areaIndex_); }

std::vector<ListRow> KillsWindow::edit(int row) {
    std::string address, subject;
    if (row >= 0) {
        address = model()->row(row).cells[0];
        subject = model()->row(row).cells[1];
    }
    // The two strings are bound by reference; KillDialog's `commit` writes them only on OK.
    KillDialog dialog(this, row >= 0 ? txt::killChangeTitle : txt::killNewTitle, address, subject);
    if (dialog.showModally() != 0) return {};
    // Blanks end an address: only its first word is a pattern.
    address = stripped(address);
    address = normalisedCopy(address.substr(0, address.find_first_of(" \t")));
    subject = normalisedCopy(stripped(subject));
    // OK with either pattern empty acts like Cancel: nothing is added, and a changed row keeps its
    // old values.
    if (address.empty() || subject.empty()) return {};
    return {ListRow{{address, subject}, {}}};
}

void KillsWindow::apply() {
    QVArea& area = target();
    area.deleteKills();
    // `tail` always points at the link to fill next, so each new entry is appended after the
    // previous one and row order is kept.
    KillEntry** tail = &area.kills;
    for (const ListRow& row : model()->rows()) {
        auto* e = new KillEntry;
        e->address = row.cells[0];
        e->subject = row.cells[1];
        *tail = e;
        tail = &e->next;
    }
}

KillDialog::KillDialog(QWidget* owner, TextId title, std::string& address, std::string& subject)
    : EntryDialog(owner, title, &cfg.newKillWindow), addressValue_(address), subjectValue_(subject) {
    address_ = addField(txt::fromAddress, toQ(address));
    subject_ = addField(txt::subject, toQ(subject));
    finish();
    address_->setFocus();
}

void KillDialog::commit() {
    // `keptBytes` keeps the stored bytes of a field the user did not change.
    addressValue_ = keptBytes(address_->text(), addressValue_);
    subjectValue_ = keptBytes(subject_->text(), subjectValue_);
}
