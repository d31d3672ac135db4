/*
 * Lays out the PGP user, the pass phrase in a password field and the sign-all box, and writes them
 * back to cfg: the pass phrase whole, the user stripped.
 */
#include "app/windows/settingspagepgp.h"

#include "core/config.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

SettingsPagePgp::SettingsPagePgp(int id, QWidget* parent) : SettingsPage(id, parent) {
    grid()->addWidget(label(txt::pgpUser), 0, 0);
    grid()->addWidget(pgpUser = field(cfg.pgpUser), 1, 0);
    grid()->addWidget(label(txt::pgpPassPhrase), 2, 0);
    grid()->addWidget(pgpPass = field(cfg.pgpPass, true), 3, 0);
    grid()->addWidget(signMail = checkBox(txt::pgpSignAll, cfg.storedSignMail() != 0), 4, 0);
    grid()->setRowStretch(5, 1);
}

void SettingsPagePgp::apply() {
    // The pass phrase stays here; only pgp's own environment gets it.
    storeSetting(cfg, &config::pgpPass, pgpPass->whole());
    storeSetting(cfg, &config::pgpUser, pgpUser->stripped());
    // storedSignMail() gives a writable reference, so the tick goes straight into the stored flag.
    cfg.storedSignMail() = signMail->isChecked();
}
