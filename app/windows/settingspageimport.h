#pragma once
#include "app/windows/settingspages.h"

class QComboBox;

// How mail and news come in.
class SettingsPageImport : public SettingsPage {
public:
    SettingsPageImport(int id, QWidget* parent);
    void apply() override;
    // The character set to store: empty for the "none" entry; the stored
    // value when the user did not change the selection.
    std::string charSet() const;

    TransportGroup* mail;
    TransportGroup* news;
    QComboBox* defCharSet;
    SettingField* echotoss;
    QCheckBox* mailHeader;
    QCheckBox* newsHeader;
    QCheckBox* checkReplyAddress;
    QCheckBox* importRe;

private:
    int shownCharSet_ = 0;
};
