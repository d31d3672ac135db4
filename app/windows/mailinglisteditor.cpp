/*
 * Edits the mailing lists of `cfg` as table rows. One list, which may have several kinds, is one
 * entry. MailingListEntry is a dialog with name, to address and path fields, three kind boxes and
 * an address pattern. It refuses an entry without a kind or a path, and commit writes the fields
 * back into the caller's Values. MailingListEditor's newRows and changedRows both go through edit,
 * which turns one entry into one row per ticked kind. putRows puts those rows into the model,
 * sorts it and selects one of them, and apply writes every row back to `cfg`.
 */
#include "app/windows/mailinglisteditor.h"

#include "app/msgbox.h"
#include "app/windows/listrows.h"
#include "core/ascii.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

using namespace mailrows;

namespace {
// The boxes in the order of their kind bits.
const int boxBits[3] = {toBit, senderBit, fromBit};
}  // namespace

MailingListEntry::MailingListEntry(QWidget* owner, TextId title, Values& values)
    : EntryDialog(owner, title, &cfg.newMListWindow), values_(values) {
    name_ = addField(txt::name, toQ(values.name));
    toAddress_ = addField(txt::toAddress, toQ(values.toAddress));
    path_ = addField(txt::path, toQ(values.path));

    // The three kind boxes share one row of the group. The pattern label and its field each span
    // all three columns on the rows below.
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    const TextId boxTexts[3] = {txt::toAddress, txt::listKindSender, txt::fromAddress};
    for (int i = 0; i < 3; ++i) {
        boxes_[i] = new QCheckBox(toQ(widgetText(boxTexts[i])), group);
        // A box starts ticked when its bit is set in values.kinds. A new entry has kinds 0, so all
        // three boxes start clear.
        boxes_[i]->setChecked((values.kinds & boxBits[i]) != 0);
        grid->addWidget(boxes_[i], 0, i);
    }
    auto* label = new QLabel(toQ(resString(txt::addressPattern)), group);
    address_ = new QLineEdit(toQ(values.address), group);
    address_->setMaxLength(256);
    label->setBuddy(address_);
    grid->addWidget(label, 1, 0, 1, 3);
    grid->addWidget(address_, 2, 0, 1, 3);
    addControl(txt::listKind, group);
    finish();
    name_->setFocus();
}

// Builds the kinds from the boxes in boxBits order. Ticking the first and third box gives toBit |
// fromBit.
int MailingListEntry::tickedKinds() const {
    int kinds = 0;
    for (int i = 0; i < 3; ++i)
        if (boxes_[i]->isChecked()) kinds |= boxBits[i];
    return kinds;
}

bool MailingListEntry::validate() {
    // The kind check comes before the path check, so an entry with nothing ticked is refused
    // whatever its path. This message offers Cancel, the path message Ok.
    if (tickedKinds() == 0) {
        messageBox("Quorvane", resString(txt::listNoKind), BoxIcon::Error, BoxButtons::Cancel);
        return false;
    }
    // A path counts only if something other than white space remains. The field then takes the
    // focus so it can be filled in.
    if (stripped(keptBytes(path_->text(), values_.path)).empty()) {
        messageBox("Quorvane", resString(txt::listPathMissing), BoxIcon::Error, BoxButtons::Ok);
        path_->setFocus();
        return false;
    }
    return true;
}

void MailingListEntry::commit() {
    // Everything is written through the reference given to the constructor, so edit's local Values
    // holds the results once the dialog has closed.
    values_.kinds = tickedKinds();
    values_.name = keptBytes(name_->text(), values_.name);
    values_.toAddress = keptBytes(toAddress_->text(), values_.toAddress);
    values_.path = keptBytes(path_->text(), values_.path);
    values_.address = keptBytes(address_->text(), values_.address);
}

// The second heading stands over the address pattern, which edit puts in each row's second cell.
MailingListEditor::MailingListEditor(QWidget* owner)
    : ListWindow(owner, quorvaneTitle(txt::mailingListsTitle),
                 {txt::name, txt::fromAddress, txt::toAddress, txt::listKind, txt::path},
                 &cfg.msgListsWindow, &cfg.msgListsWindowFont) {
    setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                    .help = idHelp, .addText = txt::listNew, .changeText = txt::listChange,
                    .removeText = txt::listDelete, .menuChange = menuChange, .menuRemove = menuDelete});
    setMenu({{menuDelete, txt::listDelete}, {menuChange, txt::listChange}});
    setRows(read(cfg));
}

std::vector<ListRow> MailingListEditor::edit(TextId title, MailingListEntry::Values v) {
    MailingListEntry dialog(this, title, v);
    // Any nonzero result of showModally yields no rows, and the list is left as it was.
    if (dialog.showModally() != 0) return {};
    // A blank around any of them would keep the list from ever matching.
    const std::string name = stripped(v.name);
    // Only the address pattern is lowered in ASCII case. The other cells keep their case and are
    // only stripped.
    const std::string address = ascii::toLower(stripped(v.address));
    const std::string toAddress = stripped(v.toAddress);
    const std::string path = stripped(v.path);
    std::vector<ListRow> lines;
    // Each ticked kind gives its own line, in to, sender, from order, and the lines differ only in
    // the kind cell. Sender and from ticked give two lines.
    for (int bit : {toBit, senderBit, fromBit})
        if (v.kinds & bit) lines.push_back({{name, address, toAddress, kindText(bit), path}, {}});
    return lines;
}

std::vector<ListRow> MailingListEditor::newRows() {
    MailingListEntry::Values v;
    // A new entry's path starts as firstRowFolder(Path). Its kinds start at 0.
    v.path = firstRowFolder(Path);
    return edit(txt::listNewTitle, v);
}

std::vector<ListRow> MailingListEditor::changedRows(int row) {
    const auto& c = model()->row(row).cells;
    // The cells go into Values in member order: name, address, toAddress, path, kinds. A line
    // holds one kind, so the dialog opens with one box ticked. Ticking more boxes turns the line
    // into several.
    return edit(txt::listChangeTitle, {c[Name], c[Address], c[ToAddress], c[Path], kindBit(c[Kind])});
}

void MailingListEditor::putRows(int row, std::vector<ListRow> rows) {
    // A negative row means a new entry, and nothing is removed. Otherwise the one changed line
    // goes first, so a change to two kinds replaces one line with two.
    if (row >= 0) model()->removeRows(row, 1);
    // The last line's cells are copied before the rows are moved, since sorting changes where it
    // lands. It is found again by equal cells, and the first match is selected.
    const std::vector<std::string> last = rows.back().cells;
    for (ListRow& r : rows) model()->append(std::move(r));
    sortRows();
    for (int i = 0; i < model()->size(); ++i)
        if (model()->row(i).cells == last) {
            selectRow(i);
            break;
        }
}

// Replaces the lists in `cfg` with every row of the table.
void MailingListEditor::apply() { write(cfg, model()->rows()); }
