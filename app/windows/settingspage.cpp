/*
 * Gives every settings page its grid with 10-pixel margins, helpers that make labels, fields and
 * check boxes parented to the page, and a status line placed below the page's controls.
 */
#include "app/windows/settingspages.h"

#include "core/texts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

SettingsPage::SettingsPage(int id, QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    setObjectName(QString("page%1").arg(id));
    grid_->setContentsMargins(10, 10, 10, 10);
    grid_->setHorizontalSpacing(10);
}

void SettingsPage::setStatusText(const QString& text) {
    if (!status_) {
        status_ = new QLabel(this);
        status_->setAlignment(Qt::AlignCenter);
        // rowCount() is one past the last row in use, so the line lands under the controls only
        // when the page was filled first; it spans all columns, at least one.
        grid_->addWidget(status_, grid_->rowCount(), 0, 1, std::max(1, grid_->columnCount()));
    }
    status_->setText(text);
    // The notebook copies this status tip into the page's tab tooltip.
    setStatusTip(text);
}

QLabel* SettingsPage::label(TextId text) { return new QLabel(QString::fromStdString(resString(text)), this); }

SettingField* SettingsPage::field(const std::string& value, bool password) {
    return new SettingField(value, this, password);
}

QCheckBox* SettingsPage::checkBox(TextId text, bool ticked) {
    auto* b = new QCheckBox(QString::fromStdString(widgetText(text)), this);
    b->setChecked(ticked);
    return b;
}
