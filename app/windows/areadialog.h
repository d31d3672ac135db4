#pragma once
// The dialog that edits one news area for the areas window: name, path, last
// article number, date and time of the last fetch, fetch kind and count.

#include "app/windows/listwindow.h"

#include <cstdint>
#include <ctime>
#include <string>

class QComboBox;
class QLineEdit;

// The values the dialog edits. The number and the date stay numbers: only
// what the dialog changed is converted from its text.
struct AreaValues {
    std::string name;
    std::string path;
    std::uint32_t lastNum = 0;
    std::time_t lastDate = 0;  // 0 = never
    int count = 0;             // fetch only the last N articles; 0 = off
    std::uint8_t kind = 0;     // fetch kind 0 to 5
    std::string kindText;
};

// The areas window's kind column for a kind and a count.
std::string areaKindText(std::uint8_t kind, int count);

class AreaDialog : public EntryDialog {
    Q_OBJECT
public:
    enum Field { Name, Path, LastNum, Date, Time, Count, FieldCount };

    // title: the text after "Quorvane - ". The values change only on OK.
    AreaDialog(QWidget* owner, TextId title, AreaValues& values);

    QLineEdit* field(Field f) const { return fields_[f]; }
    QComboBox* kindBox() const { return kindBox_; }

protected:
    bool validate() override;
    void commit() override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void done(int r) override;

private:
    void kindChosen(int item);
    // False, with a box and the focus back in the field, when an enabled
    // field holds what cannot be stored.
    bool checkField(Field f, bool onOk);
    bool isNever(Field f) const;

    AreaValues& values_;
    QLineEdit* fields_[FieldCount] = {};
    QString shown_[FieldCount];
    QComboBox* kindBox_ = nullptr;
    bool closing_ = false;
    QLineEdit* warned_ = nullptr;
    QString warnedText_;
};
