#pragma once
#include "app/windows/settingspages.h"

// The name of the e-mail area.
class SettingsPageEmailArea : public SettingsPage {
public:
    SettingsPageEmailArea(int id, QWidget* parent);
    void apply() override;

    SettingField* name;
};
