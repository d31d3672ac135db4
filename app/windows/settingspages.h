#pragma once
// The seven pages of the settings notebook. Each page fills its controls
// from cfg and writes them back itself; the notebook calls the pages in one
// fixed order when it closes (settingsnotebook.cpp), so that order lives in
// one place.

#include "app/windows/settingsfields.h"
#include "core/texts.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;

// A page's grid: 10-pixel margins, labels and controls in the Part's cells.
class SettingsPage : public QWidget {
public:
    SettingsPage(int id, QWidget* parent);

    // Writes the page's controls back into cfg. A value the page cannot take
    // keeps the stored one; checkValidity tells the user about it.
    virtual void apply() = 0;
    // Tells the user about each edited value that apply() had to leave as it
    // was; false when there was one. Called after every page has applied.
    virtual bool checkValidity() { return true; }

    // The page's status line, centred under its controls.
    void setStatusText(const QString& text);
    QLabel* statusLine() const { return status_; }

protected:
    QGridLayout* grid() const { return grid_; }
    QLabel* label(TextId text);
    SettingField* field(const std::string& value, bool password = false);
    QCheckBox* checkBox(TextId text, bool ticked);

private:
    QGridLayout* grid_;
    QLabel* status_ = nullptr;
};
