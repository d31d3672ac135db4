/*
 * Builds the import page: mail and news transport groups, a box of default character sets, the
 * echotoss file field and four check boxes, all filled from cfg and written back by apply. The box
 * holds a fixed list plus a localised none entry, so a stored set outside the list cannot be
 * shown; shownCharSet_ records the index shown first, so that charSet can tell an untouched box
 * from a real choice.
 */
#include "app/windows/settingspageimport.h"

#include "core/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

SettingsPageImport::SettingsPageImport(int id, QWidget* parent) : SettingsPage(id, parent) {
    grid()->addWidget(mail = new TransportGroup(mailImport, cfg.importMail, this), 0, 0);
    grid()->addWidget(news = new TransportGroup(newsImport, cfg.importNews, this), 0, 1);

    const QString none = QString::fromStdString(resString(txt::charsetNone));
    QStringList sets = {"LATIN-1 2", "IBMPC 2", "ASCII 2", "MAC 2", "VT100 2", none};
    std::sort(sets.begin(), sets.end());
    defCharSet = new QComboBox(this);
    defCharSet->addItems(sets);
    // A stored value equal to the none text, or one the list lacks, selects the none entry; the
    // exact, case-sensitive search matches only a listed set.
    const int at = cfg.defCharSet == none.toStdString() ? -1 : defCharSet->findText(
                                                                   QString::fromStdString(cfg.defCharSet),
                                                                   Qt::MatchExactly | Qt::MatchCaseSensitive);
    shownCharSet_ = at >= 0 ? at : defCharSet->findText(none);
    defCharSet->setCurrentIndex(shownCharSet_);
    grid()->addWidget(label(txt::defaultCharset), 1, 0);
    grid()->addWidget(defCharSet, 1, 1);
    grid()->addWidget(label(txt::echotossFile), 2, 0);
    grid()->addWidget(echotoss = field(cfg.echotoss), 2, 1);
    int row = 3;
    for (auto [box, text, value] : {std::tuple{&mailHeader, txt::keepMailHeader, cfg.mailHeader},
                                    std::tuple{&newsHeader, txt::keepNewsHeader, cfg.newsHeader},
                                    std::tuple{&checkReplyAddress, txt::checkReplyAddress, cfg.checkReplyAddress},
                                    std::tuple{&importRe, txt::importRe, cfg.importRe}})
        grid()->addWidget(*box = checkBox(text, value != 0), row++, 0, 1, 2);
    grid()->setColumnStretch(1, 1);
    grid()->setRowStretch(row, 1);
}

std::string SettingsPageImport::charSet() const {
    // A set this list does not offer stays as it was unless another is chosen.
    if (defCharSet->currentIndex() == shownCharSet_) return cfg.defCharSet;
    const std::string s = defCharSet->currentText().toStdString();
    // Past the check above, the none entry becomes an empty string: a stored ASCII 2 changed to
    // none stores empty, and any listed set is stored as its text.
    return s == resString(txt::charsetNone) ? std::string() : s;
}

void SettingsPageImport::apply() {
    storeSetting(cfg, &config::defCharSet, charSet());
    storeSetting(cfg, &config::echotoss, echotoss->stripped());
    cfg.mailHeader = mailHeader->isChecked();
    cfg.newsHeader = newsHeader->isChecked();
    cfg.checkReplyAddress = checkReplyAddress->isChecked();
    cfg.importRe = importRe->isChecked();
    cfg.importMail = mail->value();
    cfg.importNews = news->value();
}
