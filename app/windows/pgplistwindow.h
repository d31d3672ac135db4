#pragma once
// The five PGP address lists of `cfg` in one window class: the sign, no-sign
// and decode lists hold addresses; the encode and encode-and-sign lists hold
// an address and a key user id per line. Lines are sorted by address.

#include "app/windows/listwindow.h"

class QLineEdit;

struct PgpListKind {
    int command;  // the main window's menu command
    pgpadr* config::*list;
    TextId title, newTitle, changeTitle;
    QVRect config::*rect;
    QVFont config::*font;
    QVRect config::*entryRect;
    bool withKey;
};
// The kind of the main window's command; null for another command.
const PgpListKind* pgpListKind(int command);

// The entry dialog: an address, and with withKey a key user id, which must
// then be given (pgp would run with an empty key).
class PgpEntry : public EntryDialog {
    Q_OBJECT
public:
    PgpEntry(QWidget* owner, TextId title, QVRect* rect, bool withKey, std::string& address,
             std::string& keyId);

    QLineEdit* addressField() const { return address_; }
    QLineEdit* keyField() const { return key_; }  // null without a key

protected:
    bool validate() override;
    void commit() override;

private:
    std::string& addressOut_;
    std::string& keyOut_;
    QLineEdit* address_;
    QLineEdit* key_ = nullptr;
};

class PgpListWindow : public ListWindow {
    Q_OBJECT
public:
    enum : int { idOk = 3, idNew = 4, idChange = 5, idDelete = 6, idCancel = 7, idHelp = 8, menuDelete = 4001 };
    PgpListWindow(QWidget* owner, const PgpListKind& kind);

    const PgpListKind& kind() const { return kind_; }

protected:
    std::vector<ListRow> newRows() override;
    std::vector<ListRow> changedRows(int row) override;
    void apply() override;

private:
    // The entry dialog on the address and key; the line it gives, none after Cancel.
    std::vector<ListRow> edit(TextId title, std::string address, std::string keyId);

    const PgpListKind& kind_;
};
