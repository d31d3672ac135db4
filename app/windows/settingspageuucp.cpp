/*
 * Shows the UUCP mail and news spool directories, each field under its label, and stores both back
 * as stripped text; row 4 takes the spare height.
 */
#include "app/windows/settingspageuucp.h"

#include "core/config.h"

#include <QGridLayout>
#include <QLabel>

SettingsPageUucp::SettingsPageUucp(int id, QWidget* parent) : SettingsPage(id, parent) {
    grid()->addWidget(label(txt::uucpMailDir), 0, 0);
    grid()->addWidget(uucpMail = field(cfg.uucpMail), 1, 0);
    grid()->addWidget(label(txt::uucpNewsDir), 2, 0);
    grid()->addWidget(uucpNews = field(cfg.uucpNews), 3, 0);
    grid()->setRowStretch(4, 1);
}

void SettingsPageUucp::apply() {
    storeSetting(cfg, &config::uucpMail, uucpMail->stripped());
    storeSetting(cfg, &config::uucpNews, uucpNews->stripped());
}
