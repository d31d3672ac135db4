#include "areaswindow.h"

#include "killlisteditor.h"
#include "newsgroupwindow.h"

#include <memory>
#include <vector>

namespace {

enum Column { colName, colKind, colDate, colLastNum, colPath };

ListRow rowOf(const AreaValues& v, const std::string& keyName, const std::string& kindText) {
    AreasWindow::Record r{keyName, v.lastNum, v.lastDate, v.count, v.kind};
    return {{v.name, kindText, cfg.stringFromDate(v.lastDate), std::to_string(v.lastNum), v.path}, r};
}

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

}  // namespace

AreasWindow::AreasWindow(QWidget* owner)
    : ListWindow(owner, quorvaneTitle(txt::areasTitle),
                 {txt::areaName, txt::areaKind, txt::areaDate, txt::areaLastNumber, txt::path},
                 &cfg.areaWindow, &cfg.areaWindowFont) {
    setButtons({{idOk, txt::ok, Role::Ok},
                {idNew, txt::areaNew},
                {idChange, txt::areaChange},
                {idKills, txt::areaKills},
                // The newsgroup retrieval is not part of this program.
                {idNewsgroups, txt::areaNewsgroups},
                {idDelete, txt::areaDelete},
                {idCancel, txt::cancel, Role::Cancel},
                {idHelp, txt::help, Role::Help}});
    setMenu({{idMenuChange, txt::areaChange}, {idMenuDelete, txt::areaDelete}, {idMenuKills, txt::areaKills}});
    for (int i = 0; i < cfg.areaCount; ++i) {
        const QVArea& a = *cfg.areaTable[i];
        AreaValues v{a.name, a.path, a.lastNum, a.lastDate, a.onlyLast, a.typeOfImport, {}};
        model()->append(rowOf(v, a.name, areaKindText(a.typeOfImport, a.onlyLast)));
    }
    sortRows();
}

bool AreasWindow::command(int id) {
    const int row = currentRow();
    switch (id) {
        case idDelete:
        case idMenuDelete:
            removeCurrentRow();
            return true;
        case idChange:
        case idMenuChange:
            if (row >= 0) edit(row);
            return true;
        case idNew: addNew(); return true;
        case idNewsgroups: {
            NewsgroupWindow groups(this, libraryNewsgroupFetch());
            groups.showModally();
            return true;
        }
        case idKills:
        case idMenuKills:
            if (row >= 0) openKills(row);
            return true;
        default: return false;
    }
}

void AreasWindow::edit(int row) {
    AreaValues v = valuesOf(model()->row(row));
    AreaDialog dialog(this, txt::areaChangeTitle, v);
    if (dialog.showModally() != 0) return;
    v.name = stripped(v.name);
    v.path = stripped(v.path);
    if (v.name.empty() || v.path.empty()) return;
    model()->replace(row, rowOf(v, model()->row(row).as<Record>().keyName, v.kindText));
    sortRows();
    setChanged();
}

void AreasWindow::addNew() {
    AreaValues v;
    if (model()->size() > 0) {
        v.path = model()->row(0).cells[colPath];
        if (const auto cut = v.path.find_last_of("\\/"); cut != std::string::npos) v.path.resize(cut + 1);
    }
    v.count = 100;
    v.kind = 2;
    AreaDialog dialog(this, txt::areaNewTitle, v);
    if (dialog.showModally() != 0) return;
    v.name = stripped(v.name);
    v.path = stripped(v.path);
    if (v.name.empty() || v.path.empty()) return;
    selectRow(model()->append(rowOf(v, v.name, v.kindText)));
    sortRows();
    setChanged();
}

void AreasWindow::openKills(int row) {
    // An area added here and not yet confirmed has no kill list in `cfg`.
    const std::string& key = model()->row(row).as<Record>().keyName;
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
            if (old.name == r.keyName) {
                a->kills = old.kills;
                old.kills = nullptr;
                break;
            }
        }
        built.push_back(std::move(a));
    }
    cfg.freeAreas();
    const std::size_t n = built.size();
    cfg.areaTable = new QVArea*[n ? n : 1];
    for (std::size_t i = 0; i < n; ++i) cfg.areaTable[i] = built[i].release();
    cfg.areaCount = static_cast<int>(n);
}
