#pragma once
// The mailing-list editor: the Sender, To and From lists of `cfg` in one
// table, one line per list and kind, sorted by name.

#include "app/windows/listwindow.h"

class QCheckBox;
class QLineEdit;

// The entry dialog of a mailing list. At least one kind must be ticked and
// the path given.
class MailingListEntry : public EntryDialog {
    Q_OBJECT
public:
    struct Values {
        std::string name, address, toAddress, path;
        int kinds = 0;  // mailrows::toBit | senderBit | fromBit
    };
    MailingListEntry(QWidget* owner, TextId title, Values& values);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* toAddressField() const { return toAddress_; }
    QLineEdit* pathField() const { return path_; }
    QLineEdit* addressField() const { return address_; }
    QCheckBox* toBox() const { return boxes_[0]; }
    QCheckBox* senderBox() const { return boxes_[1]; }
    QCheckBox* fromBox() const { return boxes_[2]; }

protected:
    bool validate() override;
    void commit() override;

private:
    int tickedKinds() const;

    Values& values_;
    QLineEdit* name_;
    QLineEdit* toAddress_;
    QLineEdit* path_;
    QLineEdit* address_;
    QCheckBox* boxes_[3];
};

class MailingListEditor : public ListWindow {
    Q_OBJECT
public:
    enum : int {
        idOk = 3303, idNew = 3304, idChange = 3305, idDelete = 3307, idCancel = 3308, idHelp = 3309,
        menuDelete = 4001, menuChange = 4003
    };
    explicit MailingListEditor(QWidget* owner);

protected:
    std::vector<ListRow> newRows() override;
    std::vector<ListRow> changedRows(int row) override;
    // The lines of an entry replace the changed line; the last one added is
    // selected.
    void putRows(int row, std::vector<ListRow> rows) override;
    void apply() override;

private:
    // The entry dialog on the values: one line per ticked kind, none after Cancel.
    std::vector<ListRow> edit(TextId title, MailingListEntry::Values values);
};
