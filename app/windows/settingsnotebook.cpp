#include "app/windows/settingsnotebook.h"

#include "app/msgbox.h"
#include "app/windows/settingspageemailarea.h"
#include "app/windows/settingspageexport.h"
#include "app/windows/settingspagegeneral.h"
#include "app/windows/settingspageimport.h"
#include "app/windows/settingspagepgp.h"
#include "app/windows/settingspagetcpip.h"
#include "app/windows/settingspageuucp.h"
#include "app/windows/windowhelpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settingcheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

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
    SettingsPageGeneral& g = *generalPage;
    cfg.name = g.name->stripped();
    // Paths keep their inner blanks; a Linux path may hold them.
    cfg.emailArea.path = g.emailAreaPath->stripped();
    cfg.attachments = g.attachments->directory();
    takeOneLineSetting("[common] iAddress", cfg.iAddress, g.iAddress->firstWord());
    cfg.fAddress = g.fAddress->firstWord();
    cfg.replyTo = g.replyTo->firstWord();

    const std::string logPath = g.log->stripped();
    if (logPath != cfg.log) {
        closeLog();
        cfg.log = logPath;
        if (!cfg.log.empty() && openLog(cfg.log) != 0)
            messageBox("Quorvane", formatText(txt::logOpenFailed, cfg.logPath()), BoxIcon::Error, BoxButtons::Ok);
    }
    cfg.prgStart = g.prgStart->stripped();
    cfg.prgStop = g.prgStop->stripped();

    const int language = g.language->currentIndex();
    if (language == g.shownLanguage) {
        cfg.language = language;
    } else if (catalogueInstalled(sprachen[language][2], cfg.programDir)) {
        messageBox("Quorvane", sprachen[language][1], BoxIcon::Information, BoxButtons::Ok);
        cfg.language = language;
    } else {
        // Stored, it would only bring the box of a failed language at every start.
        messageBox("Quorvane",
                   formatText(txt::languageNotInstalled, sprachen[language][0],
                              catalogueFileName(sprachen[language][2])),
                   BoxIcon::Information, BoxButtons::Ok);
    }
    cfg.strAll = g.strAll->stripped();

    SettingsPageImport& i = *importPage;
    cfg.defCharSet = i.charSet();
    cfg.echotoss = i.echotoss->stripped();
    cfg.mailHeader = i.mailHeader->isChecked();
    cfg.newsHeader = i.newsHeader->isChecked();
    cfg.checkReplyAddress = i.checkReplyAddress->isChecked();
    cfg.importRe = i.importRe->isChecked();
    cfg.importMail = i.mail->value();
    cfg.importNews = i.news->value();

    cfg.uucpMail = uucpPage->uucpMail->stripped();
    cfg.uucpNews = uucpPage->uucpNews->stripped();
    cfg.emailArea.name = emailPage->name->stripped();

    SettingsPageExport& e = *exportPage;
    cfg.organisation = e.organisation->stripped();
    cfg.maxCharsPerLine = std::min(e.maxCharsPerLine->value(), config::maxCharsPerLineLimit);
    cfg.maxLinesE = std::min(e.maxLinesE->value(), config::maxLinesLimit);
    cfg.encoding = e.encodingValue();
    cfg.unsecureReply = e.unsecureReply->isChecked();
    cfg.noArchive = e.noArchive->isChecked();
    cfg.exportRe = e.exportRe->isChecked();
    cfg.exportMail = e.mail->value();
    cfg.exportNews = e.news->value();

    // The pass phrase stays here; only pgp's own environment gets it.
    takeOneLineSetting("[PGP] pass", cfg.pgpPass, pgpPage->pgpPass->whole());
    takeOneLineSetting("[PGP] user", cfg.pgpUser, pgpPage->pgpUser->stripped());
    cfg.storedSignMail() = pgpPage->signMail->isChecked();

    SettingsPageTcpip& t = *tcpipPage;
    // These go into protocol commands: a line break would start another.
    takeOneLineSetting("[TCP/IP] POP3server", cfg.POP3server, t.pop3Server->firstWord());
    takeOneLineSetting("[TCP/IP] domain", cfg.domain, t.domain->firstWord());
    takeOneLineSetting("[TCP/IP] POP3user", cfg.POP3user, t.pop3User->firstWord());
    takeOneLineSetting("[TCP/IP] POP3pass", cfg.POP3pass, t.pop3Pass->whole());
    takeOneLineSetting("[TCP/IP] NNTPuser", cfg.NNTPuser, t.nntpUser->firstWord());
    takeOneLineSetting("[TCP/IP] NNTPpass", cfg.NNTPpass, t.nntpPass->whole());
    takeOneLineSetting("[TCP/IP] SMTPserver", cfg.SMTPserver, t.smtpServer->firstWord());
    takeOneLineSetting("[TCP/IP] NNTPserver", cfg.NNTPserver, t.nntpServer->firstWord());
    cfg.newGroups = t.newGroups->isChecked();
    cfg.readIni = t.readIni->isChecked();
    cfg.timeout = t.timeoutOn->isChecked() ? t.timeout->storedValue() : 0;
    cfg.emailExTimeout = t.mailTimeoutOn->isChecked() ? t.mailTimeout->storedValue() : 0;
    cfg.watchdog = t.watchdogOn->isChecked() ? t.watchdog->storedValue() : 0;
    const int threads = std::min(t.maxThreads->value(), config::maxThreadsLimit);
    if (threads != cfg.maxThreads) {
        cfg.maxThreads = threads;
        // A count given on the command line no longer stands for the profile.
        cfg.maxThreadsSaved = 0;
    }
    cfg.maxLinesList = std::min(t.maxLinesList->value(), config::maxLinesLimit);
    if (t.newsTime->edited()) {
        // 0 would make the next query only record the time, so the groups
        // created since the old one would never be reported.
        if (t.newsTimeValid()) cfg.newstime = cfg.dateFromString(t.newsTime->utf8());
        else t.reportBadNewsTimeOnce();
    }
    logRefusedSettings();
}
