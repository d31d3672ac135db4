#include "app/windows/settingsnotebook.h"

#include "app/windows/settingspageemailarea.h"
#include "app/windows/settingspageexport.h"
#include "app/windows/settingspagegeneral.h"
#include "app/windows/settingspageimport.h"
#include "app/windows/settingspagepgp.h"
#include "app/windows/settingspagetcpip.h"
#include "app/windows/settingspageuucp.h"
#include "app/windows/windowhelpers.h"
#include "core/config.h"
#include "core/settingcheck.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

SettingsNotebook::SettingsNotebook(int id, QWidget* owner, const QString& title) : QDialog(owner) {
    setObjectName(QString("window%1").arg(id));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook_ = new QTabWidget(this);
    notebook_->setTabPosition(QTabWidget::East);
    layout->addWidget(notebook_);

    auto add = [this](auto* page, TextId tab, TextId status) {
        page->setStatusText(QString::fromStdString(resString(status)));
        notebook_->addTab(page, QString::fromStdString(resString(tab)));
        return page;
    };
    generalPage = add(new SettingsPageGeneral(2010, notebook_), txt::pageGeneralTab, txt::pageGeneralStatus);
    importPage = add(new SettingsPageImport(2030, notebook_), txt::pageImportTab, txt::pageImportStatus);
    exportPage = add(new SettingsPageExport(2050, notebook_), txt::pageExportTab, txt::pageExportStatus);
    pgpPage = add(new SettingsPagePgp(2070, notebook_), txt::pagePgpTab, txt::pagePgpStatus);
    tcpipPage = add(new SettingsPageTcpip(2090, notebook_), txt::pageTcpipTab, txt::pageTcpipStatus);
    uucpPage = add(new SettingsPageUucp(2110, notebook_), txt::pageUucpTab, txt::pageUucpStatus);
    emailPage = add(new SettingsPageEmailArea(2120, notebook_), txt::pageEmailAreaTab, txt::pageEmailAreaStatus);
    for (int i = 0; i < notebook_->count(); ++i)
        notebook_->setTabToolTip(i, notebook_->widget(i)->statusTip());

    // A page taken by Ctrl+Tab (which the tab widget handles) or a click
    // on a tab starts at its first field.
    connect(notebook_, &QTabWidget::currentChanged, this, [this] {
        if (!notebook_->tabBar()->hasFocus()) focusPage();
    });

    // Every tab in view, none behind scroll arrows.
    notebook_->tabBar()->setUsesScrollButtons(false);
    fitNotebook(notebook_, 1.9);
    resize(size().expandedTo(minimumSizeHint()).expandedTo(sizeHint()));
    if (cfg.configWindow.isEmpty()) centreWindow(this, nullptr);
    else placeAt(this, cfg.configWindow);
}

void SettingsNotebook::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    focusPage();
}

void SettingsNotebook::focusPage() {
    QWidget* page = notebook_->currentWidget();
    if (!page) return;
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            // As Tab does, so that typing replaces the value. The field may
            // have the focus already (the page change hands it over), and
            // then setFocus selects nothing.
            if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
            else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) spin->selectAll();
            return;
        }
    }
}

void SettingsNotebook::done(int result) {
    if (!applied_) {
        applied_ = true;
        apply();
        cfg.settingsChanged = 1;
        storeRect(this, cfg.configWindow);
    }
    QDialog::done(result);
}

void SettingsNotebook::apply() {
    // The one order of the write-back.
    SettingsPage* const order[] = {generalPage, importPage, uucpPage, emailPage, exportPage, pgpPage, tcpipPage};
    for (SettingsPage* page : order) page->apply();
    // What a page could not take is told once everything else is stored.
    for (SettingsPage* page : order) page->checkValidity();
    logRefusedSettings();
}
