#pragma once
#include "app/windows/settingspages.h"

class QComboBox;

// Names, addresses, files, commands and the language.
class SettingsPageGeneral : public SettingsPage {
public:
    SettingsPageGeneral(int id, QWidget* parent);
    void apply() override;

    SettingField* name;
    SettingField* fAddress;
    SettingField* iAddress;
    SettingField* replyTo;
    SettingField* log;
    SettingField* prgStart;
    SettingField* prgStop;
    SettingField* strAll;
    SettingField* emailAreaPath;
    SettingField* attachments;
    QComboBox* language;
    // The language shown at first: `language` clamped to the table.
    int shownLanguage;
};
