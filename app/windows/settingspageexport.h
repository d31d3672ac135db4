/*
 * Declares the export page; its controls are public, apply writes them into cfg, and encodingValue
 * turns the encoding box's text into the stored number.
 */
#pragma once
#include "app/windows/settingspages.h"

class QComboBox;
class QSpinBox;

// How mail and news go out.
class SettingsPageExport : public SettingsPage {
public:
    SettingsPageExport(int id, QWidget* parent);
    void apply() override;
    // 2 quoted-printable, 1 8 bit, else 0.
    int encodingValue() const;

    TransportGroup* mail;
    TransportGroup* news;
    QComboBox* encoding;
    QSpinBox* maxCharsPerLine;
    QSpinBox* maxLinesE;
    QCheckBox* unsecureReply;
    QCheckBox* noArchive;
    QCheckBox* exportRe;
    SettingField* organisation;
};
