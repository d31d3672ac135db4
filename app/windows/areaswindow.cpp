/*
 * Lists the news areas of `cfg.areaTable` and edits them through AreaDialog. Each row carries its
 * shown texts and a Record with the numbers and the name the area was loaded under. Add and Change
 * run the dialog through `edited` and hand their rows to ListWindow, which sorts them. The Kills
 * button finds the loaded area by that name. On OK, `apply` builds new areas from the rows, moves
 * each kill list from its old area to the new one, frees the old table and installs the new one.
 */
#include "app/windows/areaswindow.h"

#include "app/windows/killlisteditor.h"
#include "app/windows/newsgroupwindow.h"

#include <memory>
#include <vector>

namespace {

// Indexes into `row.cells`, in the order of the headings the constructor passes.
enum Column { colName, colKind, colDate, colLastNum, colPath };

// The key name is kept apart from the shown name, so a rename in the dialog does not lose the
// area's kill list. The date cell is the text form of `lastDate`.
ListRow rowOf(const AreaValues& v, const std::string& keyName, const std::string& kindText) {
    AreasWindow::Record r{keyName, v.lastNum, v.lastDate, v.count, v.kind};
    return {{v.name, kindText, cfg.stringFromDate(v.lastDate), std::to_string(v.lastNum), v.path}, r};
}

// Undoes `rowOf`. The kind text comes back from its cell, so a row whose kind is left alone keeps
// the text it showed.
AreaValues valuesOf(const ListRow& row) {
    const auto& r = row.as<AreasWindow::Record>();
    AreaValues v;
    v.name = row.cells[colName];
    v.path = row.cells[colPath];
    v.kindText = row.cells[colKind];
    v.lastNum = r.lastNum;
    v.lastDate = r.lastDate;
    v.count = r.count;
    v.kind = r.kind;
    return v;
}

// The entry dialog on v; false after Cancel or without a name or path.
bool edited(QWidget* owner, TextId title, AreaValues& v) {
    AreaDialog dialog(owner, title, v);
    // `showModally` gives 0 only after OK with the values committed; any other close leaves `v`
    // untouched and adds or changes nothing.
    if (dialog.showModally() != 0) return false;
    // A name or path of only blanks and tabs strips to empty, and the row is refused.
    v.name = stripped(v.name);
    v.path = stripped(v.path);
    return !v.name.empty() && !v.path.empty();
}

}  // namespace

AreasWindow::AreasWindow(QWidget* owner)
    : ListWindow(owner, quorvaneTitle(txt::areasTitle),
                 {txt::areaName, txt::areaKind, txt::areaDate, txt::areaLastNumber, txt::path},
                 &cfg.areaWindow, &cfg.areaWindowFont) {
    setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                    .help = idHelp, .addText = txt::areaNew, .changeText = txt::areaChange,
                    .removeText = txt::areaDelete, .menuChange = idMenuChange, .menuRemove = idMenuDelete,
                    .selectAdded = true},
                   {{idKills, txt::areaKills},
                    // The newsgroup retrieval is not part of this program.
                    {idNewsgroups, txt::areaNewsgroups}});
    setMenu({{idMenuChange, txt::areaChange}, {idMenuDelete, txt::areaDelete}, {idMenuKills, txt::areaKills}});
    std::vector<ListRow> rows;
    for (int i = 0; i < cfg.areaCount; ++i) {
        const QVArea& a = *cfg.areaTable[i];
        // In AreaValues' field order: `onlyLast` becomes `count`, `typeOfImport` becomes `kind`,
        // and the kind text is left empty because `rowOf` is given it directly.
        AreaValues v{a.name, a.path, a.lastNum, a.lastDate, a.onlyLast, a.typeOfImport, {}};
        rows.push_back(rowOf(v, a.name, areaKindText(a.typeOfImport, a.onlyLast)));
    }
    setRows(std::move(rows));
}

bool AreasWindow::command(int id) {
    // Add, Change and Delete are handled by ListWindow first; only the other ids reach the switch.
    if (ListWindow::command(id)) return true;
    const int row = currentRow();
    switch (id) {
        case idNewsgroups: {
            NewsgroupWindow groups(this, libraryNewsgroupFetch());
            groups.showModally();
            return true;
        }
        case idKills:
        case idMenuKills:
            // With no row selected, `currentRow` is -1 and the command does nothing but still
            // counts as handled.
            if (row >= 0) openKills(row);
            return true;
        default: return false;
    }
}

std::vector<ListRow> AreasWindow::changedRows(int row) {
    AreaValues v = valuesOf(model()->row(row));
    if (!edited(this, txt::areaChangeTitle, v)) return {};
    // The key is read from the row before it is replaced, not from `v`. A renamed area therefore
    // keeps the name it was loaded under as its key.
    return {rowOf(v, model()->row(row).as<Record>().keyName, v.kindText)};
}

std::vector<ListRow> AreasWindow::newRows() {
    AreaValues v;
    // Defaults for a new area: the folder of the first row's path (empty when the list is empty),
    // the last 100 articles, and kind 2.
    v.path = firstRowFolder(colPath);
    v.count = 100;
    v.kind = 2;
    if (!edited(this, txt::areaNewTitle, v)) return {};
    // A new area is keyed by its own name. In `apply` it takes the kill list of a loaded area with
    // that name, if there is one.
    return {rowOf(v, v.name, v.kindText)};
}

void AreasWindow::openKills(int row) {
    // An area added here and not yet confirmed has no kill list in `cfg`.
    const std::string& key = model()->row(row).as<Record>().keyName;
    // KillsWindow counts the e-mail area as 0, so the area at table index i is opened as i + 1. A
    // key that matches no loaded area opens nothing.
    for (int i = 0; i < cfg.areaCount; ++i) {
        if (cfg.areaTable[i]->name == key) {
            KillsWindow kills(this, i + 1);
            kills.showModally();
            return;
        }
    }
}

void AreasWindow::apply() {
    std::vector<std::unique_ptr<QVArea>> built;
    for (const ListRow& row : model()->rows()) {
        const auto& r = row.as<Record>();
        auto a = std::make_unique<QVArea>();
        a->name = row.cells[colName];
        a->path = row.cells[colPath];
        a->lastNum = r.lastNum;
        a->lastDate = r.lastDate;
        a->onlyLast = r.count;
        a->typeOfImport = r.kind;
        // The first area loaded under the key hands over its kill list.
        for (int i = 0; i < cfg.areaCount; ++i) {
            QVArea& old = *cfg.areaTable[i];
            // The search stops at the first area with the key. Clearing `old.kills` leaves that
            // area without the list, so a later row with the same key gets a null list.
            if (old.name == r.keyName) {
                a->kills = old.kills;
                old.kills = nullptr;
                break;
            }
        }
        built.push_back(std::move(a));
    }
    // The new areas stay owned by `built` until the old table has been freed.
    cfg.freeAreas();
    const std::size_t n = built.size();
    // With no rows, an array of one pointer is allocated and `areaCount` becomes 0.
    cfg.areaTable = new QVArea*[n ? n : 1];
    // `release` passes each area from its unique_ptr to the raw table.
    for (std::size_t i = 0; i < n; ++i) cfg.areaTable[i] = built[i].release();
    cfg.areaCount = static_cast<int>(n);
}
