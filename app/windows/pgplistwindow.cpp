/*
 * Runs the five PGP list windows from one table of kinds. Each kind ties a main-window command to
 * its `cfg` list, its titles, its window, font and entry rectangles, and whether lines carry a key
 * user id. PgpListWindow reads its kind's list into rows, edits a line through PgpEntry, and
 * writes every row back in apply. PgpEntry fills from and commits into strings owned by the
 * caller, and a key is required only when the kind has one.
 */
#include "app/windows/pgplistwindow.h"

#include "app/msgbox.h"
#include "app/runcore/runcommands.h"
#include "app/windows/listrows.h"
#include "app/windows/listtexts.h"
#include "core/ascii.h"

#include <QLineEdit>

namespace {

// The sign, no-sign and decode kinds share the newPGPSignWindow entry rectangle. Decode uses one
// title for both new and change, and only the two encode kinds have withKey set.
const PgpListKind kinds[] = {
    {CMD_PGP_SIGN, &config::signList, txt::pgpSignTitle, txt::pgpSignNewTitle, txt::pgpSignChangeTitle,
     &config::pgpSignWindow, &config::pgpSignWindowFont, &config::newPGPSignWindow, false},
    {CMD_PGP_NOSIGN, &config::noSignList, txt::pgpNoSignTitle, txt::pgpNoSignNewTitle,
     txt::pgpNoSignChangeTitle, &config::pgpNoSignWindow, &config::pgpNoSignWindowFont,
     &config::newPGPSignWindow, false},
    {CMD_PGP_DECODE, &config::decodeList, txt::pgpDecodeTitle, txt::pgpDecodeEntryTitle,
     txt::pgpDecodeEntryTitle, &config::pgpDecodeWindow, &config::pgpDecodeWindowFont,
     &config::newPGPSignWindow, false},
    {CMD_PGP_ENCODE, &config::encodeList, txt::pgpEncodeTitle, txt::pgpEncodeNewTitle,
     txt::pgpEncodeChangeTitle, &config::pgpEncodeWindow, &config::pgpEncodeWindowFont,
     &config::newPGPEncodeWindow, true},
    {CMD_PGP_ENCODESIGN, &config::encodeSignList, txt::pgpEncodeSignTitle, txt::pgpEncodeSignNewTitle,
     txt::pgpEncodeSignChangeTitle, &config::pgpEncodeSignWindow, &config::pgpEncodeSignWindowFont,
     &config::newPGPEncodeSignWindow, true},
};

// Gives one column for the address lists and two for the key lists.
std::vector<TextId> headings(bool withKey) {
    if (withKey) return {txt::addressPattern, txt::pgpKeyUser};
    return {txt::addressPattern};
}

}  // namespace

// Searches the table in order and gives null for a command that is not in it.
const PgpListKind* pgpListKind(int command) {
    for (const PgpListKind& k : kinds)
        if (k.command == command) return &k;
    return nullptr;
}

PgpEntry::PgpEntry(QWidget* owner, TextId title, QVRect* rect, bool withKey, std::string& address,
                   std::string& keyId)
    : EntryDialog(owner, title, rect), addressOut_(address), keyOut_(keyId) {
    address_ = addField(txt::addressPattern, toQ(address));
    // Without a key the field is never made and key_ stays null, which validate and commit test.
    if (withKey) key_ = addField(txt::pgpKeyUser, toQ(keyId));
    // The key lists' dialog has no Help button.
    finish(!withKey);
    address_->setFocus();
}

bool PgpEntry::validate() {
    // The entry passes if there is no key field, or if the key has text other than white space.
    if (!key_ || !stripped(keptBytes(key_->text(), keyOut_)).empty()) return true;
    messageBox("Quorvane", resString(txt::pgpKeyMissing), BoxIcon::Error, BoxButtons::Ok);
    key_->setFocus();
    return false;
}

void PgpEntry::commit() {
    // Both values are written through the references given to the constructor, so edit's locals
    // hold them afterwards.
    addressOut_ = keptBytes(address_->text(), addressOut_);
    if (key_) keyOut_ = keptBytes(key_->text(), keyOut_);
}

PgpListWindow::PgpListWindow(QWidget* owner, const PgpListKind& kind)
    : ListWindow(owner, quorvaneTitle(kind.title), headings(kind.withKey), &(cfg.*kind.rect),
                 &(cfg.*kind.font)),
      kind_(kind) {
    setEditButtons({.ok = idOk, .add = idNew, .change = idChange, .remove = idDelete, .cancel = idCancel,
                    .help = idHelp, .addText = txt::pgpNew, .changeText = txt::pgpChange,
                    .removeText = txt::pgpDelete, .menuRemove = menuDelete});
    setMenu({{menuDelete, txt::pgpDelete}});
    // The list's stored rows are read with one cell or two, following withKey.
    setRows(pgprows::read(cfg.storedPgpList(kind.list), kind.withKey));
}

std::vector<ListRow> PgpListWindow::edit(TextId title, std::string address, std::string keyId) {
    PgpEntry dialog(this, title, &(cfg.*kind_.entryRect), kind_.withKey, address, keyId);
    // Any nonzero result of showModally yields no line.
    if (dialog.showModally() != 0) return {};
    // The lookups compare addresses in ASCII lower case; a key id keeps its case.
    address = listtexts::firstWord(ascii::toLower(stripped(address)));
    // The key id is stripped but keeps its case.
    if (kind_.withKey) return {ListRow{{address, stripped(keyId)}, {}}};
    return {ListRow{{address}, {}}};
}

std::vector<ListRow> PgpListWindow::newRows() { return edit(kind_.newTitle, {}, {}); }

std::vector<ListRow> PgpListWindow::changedRows(int row) {
    const auto& c = model()->row(row).cells;
    // An address list has no KeyId cell, so an empty key is passed.
    return edit(kind_.changeTitle, c[pgprows::Address], kind_.withKey ? c[pgprows::KeyId] : std::string());
}

// Replaces the kind's stored list with every row of the table.
void PgpListWindow::apply() { pgprows::write(cfg, cfg.storedPgpList(kind_.list), model()->rows()); }
