/*
 * Edits `cfg.filterAreaTable`. `filterrows::read` fills the rows at construction, and Add and
 * Change run FilterAreaEntry through `edit`, which tidies the texts it returns. On OK, `apply`
 * passes the rows, in the order shown, to `filterrows::write`. FilterAreaEntry holds four fields
 * bound to a Values it writes only on OK.
 */
#include "app/windows/filterareaeditor.h"

#include "app/msgbox.h"
#include "app/windows/listrows.h"
#include "core/ascii.h"

#include <QLineEdit>

using namespace filterrows;

FilterAreaEntry::FilterAreaEntry(QWidget* owner, TextId title, Values& values)
    : EntryDialog(owner, title, &cfg.newFAreaWindow), values_(values) {
    // The field order matches Values and the accessors in the header: name, address, subject,
    // path.
    fields_[0] = addField(txt::name, toQ(values.name));
    fields_[1] = addField(txt::fromAddress, toQ(values.address));
    fields_[2] = addField(txt::subject, toQ(values.subject));
    fields_[3] = addField(txt::path, toQ(values.path));
    finish();
    fields_[0]->setFocus();
}

bool FilterAreaEntry::validate() {
    // A path of only blanks or tabs strips to empty, so the box shows and the dialog stays open.
    // `keptBytes` is applied first so an unchanged path is tested as its stored bytes.
    if (!stripped(keptBytes(pathField()->text(), values_.path)).empty()) return true;
    messageBox("Quorvane", resString(txt::listPathMissing), BoxIcon::Error, BoxButtons::Ok);
    pathField()->setFocus();
    return false;
}

// Runs only after `validate` has passed. `keptBytes` leaves an untouched field with its original
// bytes.
void FilterAreaEntry::commit() {
    values_.name = keptBytes(fields_[0]->text(), values_.name);
    values_.address = keptBytes(fields_[1]->text(), values_.address);
    values_.subject = keptBytes(fields_[2]->text(), values_.subject);
    values_.path = keptBytes(fields_[3]->text(), values_.path);
}

FilterAreaEditor::FilterAreaEditor(QWidget* owner)
    : ListWindow(owner, quorvaneTitle(txt::filterAreasTitle),
                 {txt::name, txt::fromAddress, txt::subject, txt::path}, &cfg.fAreaWindow,
                 &cfg.fAreaWindowFont) {
    setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                    .help = idHelp, .addText = txt::filterNew, .changeText = txt::filterChange,
                    .removeText = txt::filterDelete, .menuChange = menuChange, .menuRemove = menuDelete});
    setMenu({{menuDelete, txt::filterDelete}, {menuChange, txt::filterChange}});
    setRows(read(cfg));
}

std::vector<ListRow> FilterAreaEditor::edit(TextId title, FilterAreaEntry::Values v) {
    FilterAreaEntry dialog(this, title, v);
    if (dialog.showModally() != 0) return {};
    // Patterns are matched in lower case; name and path keep theirs.
    const std::string address = ascii::toLower(stripped(v.address));
    // The address and subject patterns are stripped and then folded to lower case.
    const std::string subject = ascii::toLower(stripped(v.subject));
    // The cells follow the filterrows Column order: Name, Address, Subject, Path.
    return {ListRow{{stripped(v.name), address, subject, stripped(v.path)}, {}}};
}

std::vector<ListRow> FilterAreaEditor::newRows() {
    FilterAreaEntry::Values v;
    // For example, a first row with path `C:\mail\a.fld` suggests `C:\mail\` for the new entry.
    v.path = firstRowFolder(Path);
    return edit(txt::filterNewTitle, v);
}

std::vector<ListRow> FilterAreaEditor::changedRows(int row) {
    const auto& c = model()->row(row).cells;
    // The braced values follow Values' field order.
    return edit(txt::filterChangeTitle, {c[Name], c[Address], c[Subject], c[Path]});
}

void FilterAreaEditor::apply() { write(cfg, model()->rows()); }
