#pragma once
// The editor of one area's kill list: pairs of address and subject patterns,
// for the e-mail area (index 0) or the news area at index i (from 1) of
// `cfg.areaTable`. Its OK writes the list into `cfg` at once.

#include "app/windows/listwindow.h"

#include <string>

class QLineEdit;

// The stored form of a pattern: lower case (ASCII letters, as the matcher
// folds the texts it compares).
std::string normalisedCopy(const std::string& text);

class KillsWindow : public ListWindow {
    Q_OBJECT
public:
    enum : int { idOk = 3903, idNew = 3904, idChange = 3905, idDelete = 3907, idCancel = 3908, idHelp = 3909 };

    // 0 <= areaIndex <= cfg.areaCount.
    KillsWindow(QWidget* owner, int areaIndex);

protected:
    std::vector<ListRow> newRows() override { return edit(-1); }
    std::vector<ListRow> changedRows(int row) override { return edit(row); }
    void apply() override;

private:
    QVArea& target() const;
    // The entry dialog on the row (-1: a new one); the row it gives, if any.
    std::vector<ListRow> edit(int row);

    int areaIndex_;
};

class KillDialog : public EntryDialog {
    Q_OBJECT
public:
    KillDialog(QWidget* owner, TextId title, std::string& address, std::string& subject);

    QLineEdit* addressField() const { return address_; }
    QLineEdit* subjectField() const { return subject_; }

protected:
    void commit() override;

private:
    std::string& addressValue_;
    std::string& subjectValue_;
    QLineEdit* address_;
    QLineEdit* subject_;
};
