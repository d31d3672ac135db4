/*
 * Offers a single field for the e-mail area's name, filled from cfg and written back as the
 * field's stripped text.
 */
#include "app/windows/settingspageemailarea.h"

#include "core/config.h"

#include <QGridLayout>
#include <QLabel>

SettingsPageEmailArea::SettingsPageEmailArea(int id, QWidget* parent) : SettingsPage(id, parent) {
    grid()->addWidget(label(txt::emailAreaName), 0, 0);
    grid()->addWidget(name = field(cfg.emailArea.name), 1, 0);
    grid()->setRowStretch(2, 1);
}

void SettingsPageEmailArea::apply() { cfg.emailArea.name = name->stripped(); }
