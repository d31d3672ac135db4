#pragma once
// The seven pages of the settings notebook. Each page only holds and fills
// its controls; the notebook writes them back in one step when it closes
// (settingsnotebook.cpp), so the order of that step lives in one place.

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
