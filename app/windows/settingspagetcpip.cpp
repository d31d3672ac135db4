/*
 * Lays out three group boxes for mail, news and general network settings, keeps each switched
 * field enabled by its box, and writes everything back on apply. The news time is checked twice:
 * when the focus leaves the edited field for another control, and by checkValidity after every
 * page has applied. A bad text leaves cfg.newstime as it was, and reported_ keeps one text from
 * being reported both times.
 */
#include "app/windows/settingspagetcpip.h"

#include "app/msgbox.h"
#include "core/config.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <sstream>

// Splits text at blanks into its first two words and ignores any further ones; a one-word text
// passes an empty time to checkTimeString.
bool checkDateTimeText(const std::string& text) {
    std::istringstream in(text);
    std::string date, time;
    in >> date >> time;
    return cfg.checkDateString(date) != 0 || cfg.checkTimeString(time) != 0;
}

SettingsPageTcpip::SettingsPageTcpip(int id, QWidget* parent) : SettingsPage(id, parent) {
    // Each group is a box in the page grid's single column, with an inner grid whose columns 1 and
    // 3, the fields beside the labels in 0 and 2, take the spare width.
    auto group = [this](TextId text, int row) {
        auto* g = new QGroupBox(QString::fromStdString(resString(text)), this);
        auto* l = new QGridLayout(g);
        l->setColumnStretch(1, 1);
        l->setColumnStretch(3, 1);
        grid()->addWidget(g, row, 0);
        return l;
    };
    // label() parents to the page; adding the label to a group's layout moves it into that group
    // box.
    auto labelIn = [this](TextId text) { return label(text); };

    QGridLayout* m = group(txt::mailTransport, 0);
    m->addWidget(labelIn(txt::pop3Server), 0, 0);
    m->addWidget(pop3Server = field(cfg.POP3server), 0, 1, 1, 3);
    m->addWidget(labelIn(txt::pop3User), 1, 0);
    m->addWidget(pop3User = field(cfg.POP3user), 1, 1);
    m->addWidget(labelIn(txt::pop3Password), 1, 2);
    m->addWidget(pop3Pass = field(cfg.POP3pass, true), 1, 3);
    m->addWidget(labelIn(txt::smtpServer), 2, 0);
    m->addWidget(smtpServer = field(cfg.SMTPserver), 2, 1, 1, 3);
    m->addWidget(mailTimeoutOn = checkBox(txt::mailTimeout, cfg.emailExTimeout != 0), 3, 0);
    m->addWidget(mailTimeout = new SecondsBox(cfg.emailExTimeout, 1000, this), 3, 1);
    m->addWidget(labelIn(txt::domain), 3, 2);
    m->addWidget(domain = field(cfg.domain), 3, 3);

    QGridLayout* n = group(txt::newsTransport, 1);
    n->addWidget(labelIn(txt::nntpServer), 0, 0);
    n->addWidget(nntpServer = field(cfg.NNTPserver), 0, 1, 1, 3);
    n->addWidget(labelIn(txt::nntpUser), 1, 0);
    n->addWidget(nntpUser = field(cfg.NNTPuser), 1, 1);
    n->addWidget(labelIn(txt::nntpPassword), 1, 2);
    n->addWidget(nntpPass = field(cfg.NNTPpass, true), 1, 3);
    n->addWidget(newGroups = checkBox(txt::askNewGroups, cfg.newGroups != 0), 2, 0);
    n->addWidget(newsTime = field(cfg.stringFromDate(cfg.newstime)), 2, 1);
    n->addWidget(labelIn(txt::maxLinesList), 2, 2);
    n->addWidget(maxLinesList = boundedSpin(cfg.maxLinesList, 0, config::maxLinesLimit, this), 2, 3);

    QGridLayout* g = group(txt::tcpipGeneral, 2);
    g->addWidget(watchdogOn = checkBox(txt::watchdogOn, cfg.watchdog != 0), 0, 0);
    g->addWidget(watchdog = new SecondsBox(cfg.watchdog, 1, this), 0, 1);
    g->addWidget(labelIn(txt::maxThreads), 0, 2);
    g->addWidget(maxThreads = boundedSpin(cfg.maxThreads, 1, config::maxThreadsLimit, this), 0, 3);
    g->addWidget(timeoutOn = checkBox(txt::timeoutOn, cfg.timeout != 0), 1, 0);
    g->addWidget(timeout = new SecondsBox(cfg.timeout, 1000, this), 1, 1);
    g->addWidget(readIni = checkBox(txt::readDialerProfile, cfg.readIni != 0), 2, 0, 1, 4);
    grid()->setRowStretch(3, 1);

    // Toggling any switch updates the enabled fields at once and marks the settings changed before
    // apply runs.
    for (QCheckBox* b : {mailTimeoutOn, newGroups, watchdogOn, timeoutOn, readIni})
        connect(b, &QCheckBox::toggled, this, [this] {
            updateEnabled();
            cfg.settingsChanged = 1;
        });
    connect(newsTime, &SettingField::focusLeft, this, [this](Qt::FocusReason r) { newsTimeLeft(r); });
    // Sets the starting enabled state from the ticks read from cfg.
    updateEnabled();
}

void SettingsPageTcpip::updateEnabled() {
    mailTimeout->setEnabled(mailTimeoutOn->isChecked());
    timeout->setEnabled(timeoutOn->isChecked());
    watchdog->setEnabled(watchdogOn->isChecked());
    newsTime->setEnabled(newGroups->isChecked());
    const bool own = !readIni->isChecked();
    // Only these six lose their input when the dialler profile is read; the NNTP user and password
    // stay enabled.
    for (SettingField* f : {pop3Server, pop3User, pop3Pass, smtpServer, domain, nntpServer}) f->setEnabled(own);
}

bool SettingsPageTcpip::newsTimeValid() const { return !checkDateTimeText(newsTime->utf8()); }

void SettingsPageTcpip::reportBadNewsTimeOnce() {
    // A text already reported when the focus left the field is not reported again at close unless
    // it changed since.
    if (newsTime->text() != reported_) reportBadNewsTime();
}

void SettingsPageTcpip::reportBadNewsTime() {
    // Recorded before the box opens, so reportBadNewsTimeOnce can match it later.
    reported_ = newsTime->text();
    const std::string example = cfg.dateFormatAsString() + " " + cfg.timeFormatAsString();
    messageBox("Quorvane",
               formatText(txt::badDateFormat, example) + "\n" +
                   formatText(txt::newsTimeKept, cfg.stringFromDate(cfg.newstime)),
               BoxIcon::Error, BoxButtons::Ok);
}

void SettingsPageTcpip::newsTimeLeft(Qt::FocusReason reason) {
    // Only a move to another control counts: the box itself, or the window
    // closing or losing the focus, takes it too (the close reports by itself).
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    // reporting_ stops a nested call while the box is up or the focus goes back; an unedited or
    // valid text needs no report.
    if (reporting_ || !newsTime->edited() || newsTimeValid()) return;
    reporting_ = true;
    reportBadNewsTime();
    // Back into the field, so the user corrects the text instead of moving on.
    newsTime->setFocus();
    reporting_ = false;
}

void SettingsPageTcpip::apply() {
    storeSetting(cfg, &config::POP3server, pop3Server->firstWord());
    storeSetting(cfg, &config::domain, domain->firstWord());
    storeSetting(cfg, &config::POP3user, pop3User->firstWord());
    storeSetting(cfg, &config::POP3pass, pop3Pass->whole());
    storeSetting(cfg, &config::NNTPuser, nntpUser->firstWord());
    storeSetting(cfg, &config::NNTPpass, nntpPass->whole());
    storeSetting(cfg, &config::SMTPserver, smtpServer->firstWord());
    storeSetting(cfg, &config::NNTPserver, nntpServer->firstWord());
    cfg.newGroups = newGroups->isChecked();
    cfg.readIni = readIni->isChecked();
    // An unticked box stores 0, and the constructor ticks a box only for a non-zero value, so 0
    // means off.
    cfg.timeout = timeoutOn->isChecked() ? timeout->storedValue() : 0;
    cfg.emailExTimeout = mailTimeoutOn->isChecked() ? mailTimeout->storedValue() : 0;
    cfg.watchdog = watchdogOn->isChecked() ? watchdog->storedValue() : 0;
    const int threads = std::min(maxThreads->value(), config::maxThreadsLimit);
    // Only a real change of the count clears maxThreadsSaved; an unchanged box leaves it as it
    // was.
    if (threads != cfg.maxThreads) {
        cfg.maxThreads = threads;
        // A count given on the command line no longer stands for the profile.
        cfg.maxThreadsSaved = 0;
    }
    cfg.maxLinesList = std::min(maxLinesList->value(), config::maxLinesLimit);
    // 0 would make the next query only record the time, so the groups
    // created since the old one would never be reported: a bad text keeps it.
    if (newsTime->edited() && newsTimeValid()) cfg.newstime = cfg.dateFromString(newsTime->utf8());
}

bool SettingsPageTcpip::checkValidity() {
    // An unedited or valid field needs nothing; otherwise the user is told once and false marks
    // the kept value.
    if (!newsTime->edited() || newsTimeValid()) return true;
    reportBadNewsTimeOnce();
    return false;
}
