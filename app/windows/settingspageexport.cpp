/*
 * Lays out the export page: mail and news transport groups side by side above a column of labelled
 * controls, each filled from cfg, with apply writing every control back. The encoding is kept in
 * cfg as a number but shown by name, so encodingValue maps the chosen text back to the number.
 */
#include "app/windows/settingspageexport.h"

#include "core/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace {
const QString quotedPrintable = "quoted-printable";
const QString eightBit = "8 bit";
}  // namespace

SettingsPageExport::SettingsPageExport(int id, QWidget* parent) : SettingsPage(id, parent) {
    grid()->addWidget(mail = new TransportGroup(mailExport, cfg.exportMail, this), 0, 0);
    grid()->addWidget(news = new TransportGroup(newsExport, cfg.exportNews, this), 0, 1);

    const QString none = QString::fromStdString(resString(txt::encodingNone));
    QStringList entries = {quotedPrintable, eightBit, none};
    // Sorting puts the localised none entry wherever its text falls, so positions carry no meaning
    // and both directions go by text.
    std::sort(entries.begin(), entries.end());
    encoding = new QComboBox(this);
    encoding->addItems(entries);
    // E.g. cfg.encoding 2 selects quoted-printable, 1 selects 8 bit, and any other value selects
    // the none entry.
    encoding->setCurrentIndex(
        encoding->findText(cfg.encoding == 1 ? eightBit : cfg.encoding == 2 ? quotedPrintable : none));
    int row = 1;
    auto add = [&](TextId text, QWidget* control) {
        grid()->addWidget(label(text), row, 0);
        grid()->addWidget(control, row++, 1);
    };
    add(txt::mimeEncoding, encoding);
    add(txt::maxCharsPerLine, maxCharsPerLine = boundedSpin(cfg.maxCharsPerLine, 0, config::maxCharsPerLineLimit, this));
    add(txt::maxLinesPerPart, maxLinesE = boundedSpin(cfg.maxLinesE, 0, config::maxLinesLimit, this));
    // Each tuple binds a member to its caption and its stored flag; any non-zero flag ticks the
    // box, which spans both columns of its own row.
    for (auto [box, text, value] : {std::tuple{&unsecureReply, txt::unsecureReply, cfg.unsecureReply},
                                    std::tuple{&noArchive, txt::noArchive, cfg.noArchive},
                                    std::tuple{&exportRe, txt::exportRe, cfg.exportRe}})
        grid()->addWidget(*box = checkBox(text, value != 0), row++, 0, 1, 2);
    add(txt::organisation, organisation = field(cfg.organisation));
    grid()->setColumnStretch(1, 1);
    grid()->setRowStretch(row, 1);
}

int SettingsPageExport::encodingValue() const {
    const QString s = encoding->currentText();
    return s == quotedPrintable ? 2 : s == eightBit ? 1 : 0;
}

void SettingsPageExport::apply() {
    storeSetting(cfg, &config::organisation, organisation->stripped());
    // std::min keeps the stored value at or below the limit whatever the spin box returns.
    cfg.maxCharsPerLine = std::min(maxCharsPerLine->value(), config::maxCharsPerLineLimit);
    cfg.maxLinesE = std::min(maxLinesE->value(), config::maxLinesLimit);
    cfg.encoding = encodingValue();
    cfg.unsecureReply = unsecureReply->isChecked();
    cfg.noArchive = noArchive->isChecked();
    cfg.exportRe = exportRe->isChecked();
    cfg.exportMail = mail->value();
    cfg.exportNews = news->value();
}
