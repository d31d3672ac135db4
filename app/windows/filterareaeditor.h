#pragma once
// The filter-area editor: the list `filterAreaTable` of `cfg`, one line per
// filter area (name, address pattern, subject pattern, path), sorted by name.

#include "app/windows/listwindow.h"

class QLineEdit;

// The entry dialog of a filter area. The path must be given: mail that
// matches would otherwise go to an area that cannot be opened.
class FilterAreaEntry : public EntryDialog {
    Q_OBJECT
public:
    struct Values {
        std::string name, address, subject, path;
    };
    FilterAreaEntry(QWidget* owner, TextId title, Values& values);

    QLineEdit* nameField() const { return fields_[0]; }
    QLineEdit* addressField() const { return fields_[1]; }
    QLineEdit* subjectField() const { return fields_[2]; }
    QLineEdit* pathField() const { return fields_[3]; }

protected:
    bool validate() override;
    void commit() override;

private:
    Values& values_;
    QLineEdit* fields_[4];
};

class FilterAreaEditor : public ListWindow {
    Q_OBJECT
public:
    enum : int {
        idOk = 3603, idNew = 3604, idChange = 3605, idDelete = 3607, idCancel = 3608, idHelp = 3609,
        menuDelete = 4001, menuChange = 4003
    };
    explicit FilterAreaEditor(QWidget* owner);

protected:
    std::vector<ListRow> newRows() override;
    std::vector<ListRow> changedRows(int row) override;
    void apply() override;

private:
    // The entry dialog on the values; the row it gives, none after Cancel.
    std::vector<ListRow> edit(TextId title, FilterAreaEntry::Values values);
};
