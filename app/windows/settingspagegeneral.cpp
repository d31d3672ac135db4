/*
 * Fills the general page with one labelled field per name, address, file and command, plus a
 * language box listing the first column of the sprachen table, and writes them back on apply.
 * Addresses keep the field's first word, the attachments field goes through directory(), and the
 * other fields are stored stripped. A changed log path or language is acted on at once in apply,
 * with a message box where it fails or succeeds.
 */
#include "app/windows/settingspagegeneral.h"

#include "app/msgbox.h"
#include "core/config.h"
#include "core/log.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

SettingsPageGeneral::SettingsPageGeneral(int id, QWidget* parent) : SettingsPage(id, parent) {
    int row = 0;
    auto add = [&](TextId text, QWidget* control) {
        grid()->addWidget(label(text), row, 0);
        grid()->addWidget(control, row, 1);
        ++row;
    };
    add(txt::name, name = field(cfg.name));
    add(txt::fidoAddress, fAddress = field(cfg.fAddress));
    add(txt::internetAddress, iAddress = field(cfg.iAddress));
    add(txt::replyToAddress, replyTo = field(cfg.replyTo));
    add(txt::logFile, log = field(cfg.log));
    add(txt::startCommand, prgStart = field(cfg.prgStart));
    add(txt::stopCommand, prgStop = field(cfg.prgStop));
    add(txt::allName, strAll = field(cfg.strAll));
    add(txt::emailAreaPath, emailAreaPath = field(cfg.emailArea.path));
    add(txt::attachmentDir, attachments = field(cfg.attachments));
    language = new QComboBox(this);
    for (const auto& l : sprachen) language->addItem(QString::fromUtf8(l[0]));
    // A value from a damaged profile must not index past the table.
    shownLanguage = std::clamp(cfg.language, 0, sprachenCount - 1);
    language->setCurrentIndex(shownLanguage);
    add(txt::language, language);
    grid()->setColumnStretch(1, 1);
    grid()->setRowStretch(row, 1);
}

void SettingsPageGeneral::apply() {
    storeSetting(cfg, &config::name, name->stripped());
    // Paths keep their inner blanks; a Linux path may hold them.
    cfg.emailArea.path = emailAreaPath->stripped();
    storeSetting(cfg, &config::attachments, attachments->directory());
    storeSetting(cfg, &config::iAddress, iAddress->firstWord());
    storeSetting(cfg, &config::fAddress, fAddress->firstWord());
    storeSetting(cfg, &config::replyTo, replyTo->firstWord());

    const std::string logPath = log->stripped();
    // Only a changed path touches the log: the old one is closed first, the new path is stored
    // even when it cannot be opened, and an empty path opens nothing.
    if (logPath != cfg.log) {
        closeLog();
        storeSetting(cfg, &config::log, logPath);
        if (!cfg.log.empty() && openLog(cfg.log) != 0)
            messageBox("Quorvane", formatText(txt::logOpenFailed, cfg.logPath()), BoxIcon::Error, BoxButtons::Ok);
    }
    storeSetting(cfg, &config::prgStart, prgStart->stripped());
    storeSetting(cfg, &config::prgStop, prgStop->stripped());

    const int chosen = language->currentIndex();
    // An untouched box stores the clamped index, so a damaged value of 9 with three languages is
    // written back as 2.
    if (chosen == shownLanguage) {
        cfg.language = chosen;
    } else if (catalogueInstalled(sprachen[chosen][2], cfg.programDir)) {
        messageBox("Quorvane", sprachen[chosen][1], BoxIcon::Information, BoxButtons::Ok);
        cfg.language = chosen;
    } else {
        // Stored, it would only bring the box of a failed language at every start.
        messageBox("Quorvane",
                   formatText(txt::languageNotInstalled, sprachen[chosen][0],
                              catalogueFileName(sprachen[chosen][2])),
                   BoxIcon::Information, BoxButtons::Ok);
    }
    storeSetting(cfg, &config::strAll, strAll->stripped());
}
