#include "app/windows/settingspagegeneral.h"

#include "core/config.h"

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
