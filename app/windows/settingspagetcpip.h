#pragma once
#include "app/windows/settingspages.h"

class QSpinBox;

// Servers, accounts and time-outs.
class SettingsPageTcpip : public SettingsPage {
public:
    SettingsPageTcpip(int id, QWidget* parent);
    void apply() override;
    bool checkValidity() override;

    // Enables each switched field by its box, and the server and account
    // fields unless they come from the dialler profile.
    void updateEnabled();
    // True when the news-time field holds a valid date and time.
    bool newsTimeValid() const;
    // The box that says the news time is not valid and keeps its old value;
    // on close only when the field's text was not reported yet.
    void reportBadNewsTime();
    void reportBadNewsTimeOnce();

    SettingField* pop3Server;
    SettingField* pop3User;
    SettingField* pop3Pass;
    SettingField* smtpServer;
    QCheckBox* mailTimeoutOn;
    SecondsBox* mailTimeout;
    SettingField* domain;
    SettingField* nntpServer;
    SettingField* nntpUser;
    SettingField* nntpPass;
    QCheckBox* newGroups;
    SettingField* newsTime;
    QSpinBox* maxLinesList;
    QCheckBox* watchdogOn;
    SecondsBox* watchdog;
    QSpinBox* maxThreads;
    QCheckBox* timeoutOn;
    SecondsBox* timeout;
    QCheckBox* readIni;

private:
    void newsTimeLeft(Qt::FocusReason reason);
    bool reporting_ = false;
    QString reported_;
};

// True when the first word of text is no valid date or its second word no
// valid time, in the national format.
bool checkDateTimeText(const std::string& text);
