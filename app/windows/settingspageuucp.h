/*
 * Declares the UUCP page, whose two public directory fields apply writes back.
 */
#pragma once
#include "app/windows/settingspages.h"

// The UUCP spool directories.
class SettingsPageUucp : public SettingsPage {
public:
    SettingsPageUucp(int id, QWidget* parent);
    void apply() override;

    SettingField* uucpMail;
    SettingField* uucpNews;
};
