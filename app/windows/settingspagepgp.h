/*
 * Declares the PGP page, whose public fields and box apply writes into cfg.
 */
#pragma once
#include "app/windows/settingspages.h"

// PGP user and pass phrase.
class SettingsPagePgp : public SettingsPage {
public:
    SettingsPagePgp(int id, QWidget* parent);
    void apply() override;

    SettingField* pgpUser;
    SettingField* pgpPass;
    QCheckBox* signMail;
};
