#pragma once
// The settings notebook: a modal window with seven pages, filled from `cfg`
// when it is built and written back in one step when it closes (there is no
// cancel). The TCP/IP library is bound by the caller afterwards.

#include <QDialog>

class QTabWidget;
class SettingsPageGeneral;
class SettingsPageImport;
class SettingsPageExport;
class SettingsPagePgp;
class SettingsPageTcpip;
class SettingsPageUucp;
class SettingsPageEmailArea;

class SettingsNotebook : public QDialog {
    Q_OBJECT
public:
    SettingsNotebook(int id, QWidget* owner, const QString& title);

    QTabWidget* notebook() const { return notebook_; }
    SettingsPageGeneral* generalPage;
    SettingsPageImport* importPage;
    SettingsPageExport* exportPage;
    SettingsPagePgp* pgpPage;
    SettingsPageTcpip* tcpipPage;
    SettingsPageUucp* uucpPage;
    SettingsPageEmailArea* emailPage;

    // Every way of closing ends here: the controls go back into `cfg` once.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void apply();
    // The focus on the current page's first field, where typing counts.
    void focusPage();

    QTabWidget* notebook_;
    bool applied_ = false;
};
