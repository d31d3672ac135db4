#include "filterareaeditor.h"

#include "ascii.h"
#include "listrows.h"
#include "listtexts.h"
#include "msgbox.h"

#include <QLineEdit>

using namespace filterrows;

FilterAreaEntry::FilterAreaEntry(QWidget* owner, TextId title, Values& values)
    : EntryDialog(owner, title, &cfg.newFAreaWindow), values_(values) {
    fields_[0] = addField(txt::name, toQ(values.name));
    fields_[1] = addField(txt::fromAddress, toQ(values.address));
    fields_[2] = addField(txt::subject, toQ(values.subject));
    fields_[3] = addField(txt::path, toQ(values.path));
    finish();
    fields_[0]->setFocus();
}

bool FilterAreaEntry::validate() {
    if (!stripped(keptBytes(pathField()->text(), values_.path)).empty()) return true;
    messageBox("Quorvane", resString(txt::listPathMissing), BoxIcon::Error, BoxButtons::Ok);
    pathField()->setFocus();
    return false;
}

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
    setButtons({{idOk, txt::ok, Role::Ok},
                {idNew, txt::filterNew},
                {idChange, txt::filterChange},
                {idDelete, txt::filterDelete},
                {idCancel, txt::cancel, Role::Cancel},
                {idHelp, txt::help, Role::Help}});
    setMenu({{menuDelete, txt::filterDelete}, {menuChange, txt::filterChange}});
    for (ListRow& r : read(cfg)) model()->append(std::move(r));
    sortRows();
}

bool FilterAreaEditor::edit(TextId title, FilterAreaEntry::Values& v) {
    FilterAreaEntry dialog(this, title, v);
    if (dialog.showModally() != 0) return false;
    // Patterns are matched in lower case; name and path keep theirs.
    v.name = stripped(v.name);
    v.address = ascii::toLower(stripped(v.address));
    v.subject = ascii::toLower(stripped(v.subject));
    v.path = stripped(v.path);
    return true;
}

bool FilterAreaEditor::command(int id) {
    switch (id) {
        case idNew: {
            FilterAreaEntry::Values v;
            if (model()->size() > 0) v.path = listtexts::folderOf(model()->row(0).cells[Path]);
            if (!edit(txt::filterNewTitle, v)) return true;
            model()->append({{v.name, v.address, v.subject, v.path}, {}});
            sortRows();
            setChanged();
            return true;
        }
        case idChange:
        case menuChange: {
            const int r = currentRow();
            if (r < 0) return true;
            const auto& c = model()->row(r).cells;
            FilterAreaEntry::Values v{c[Name], c[Address], c[Subject], c[Path]};
            if (!edit(txt::filterChangeTitle, v)) return true;
            model()->replace(r, {{v.name, v.address, v.subject, v.path}, {}});
            sortRows();
            setChanged();
            return true;
        }
        case idDelete:
        case menuDelete:
            removeCurrentRow();
            return true;
        default:
            return false;
    }
}

void FilterAreaEditor::apply() { write(cfg, model()->rows()); }
