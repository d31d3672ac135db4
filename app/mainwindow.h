#pragma once
// The program's main window: three run buttons, four check boxes and the
// menus. It carries out the window steps of a run for the run control
// (runcontrol.h), which it drives with the commands its event loop receives.

#include "app/runcore/commandline.h"
#include "app/runcore/runcontrol.h"
#include "app/windows/logwindow.h"
#include "app/windows/windowhelpers.h"
#include "core/eventsink.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QPushButton;
class WorkingWindow;

class MainWindow : public QMainWindow, private RunHost {
    Q_OBJECT
public:
    // The window starts as the command line asks (its boxes, its run).
    MainWindow(const QString& title, const CommandLine& commandLine);
    ~MainWindow() override;

    EventSink* sink() const { return sink_.get(); }

    // True between the start of a run and its end.
    bool runActive() const { return run_->active(); }
    // Runs ended since the window was built (tests).
    int runsEnded() const { return run_->runsEnded(); }
    // A command-line box was answered with Cancel: nothing runs, the program
    // ends (with exit code 1 in batch mode).
    bool commandLineRejected() const { return commandLineRejected_; }
    bool batchMode() const { return run_->batchMode(); }

    // Handles a menu, button or run command; false for ids it does not know.
    bool command(int id, long value = 0, const std::string& text = {});

    void raiseToFront();
    // A stop request from outside (signal): stops the stages of the run.
    void stopRun() { run_->stop(); }

    // For tests.
    QAction* action(int id) const;
    QPushButton* button(int id) const;
    QCheckBox* checkBox(int id) const;
    WorkingWindow* currentWorkingWindow() const { return workingWindow_; }
    LogWindow* logWindow() const { return logWindow_; }
    bool tcpipLoaded() const;
    // Binds the TCP/IP transfer library (tcpiplibrary.h).
    int loadTcpipLibrary();
    // Binds the library when a transport is TCP/IP and none is bound yet (at
    // start and after the settings). On failure a batch run closes the
    // window; an interactive one shows the error line in a box and goes on
    // with the other transports. False when the binding failed.
    bool bindTcpipLibrary();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildMenus();
    void buildControls();
    void applyCommandLine(const CommandLine& cl);
    void fileDialog(int id);
    void openSettings();
    void openLogWindow();

    // The run control's window steps.
    void post(int id, long value = 0, std::string text = {}) override;
    void setRunItemsEnabled(bool enabled) override;
    bool hasProgressWindow() const override { return workingWindow_ != nullptr; }
    void createProgressWindow() override;
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void dropProgressWindow() override;
    void closeMainWindow() override { close(); }

    std::unique_ptr<EventSink> sink_;
    std::unique_ptr<RunControl> run_;
    std::map<int, QAction*> actions_;
    QPushButton* buttons_[3] = {};
    QCheckBox* boxes_[4] = {};  // 1002 mail, 1003 news, 1004 keep, 1005 link
    std::unique_ptr<SwitchEntry> switchEntry_;
    bool commandLineRejected_ = false;
    bool closing_ = false;
    WorkingWindow* workingWindow_ = nullptr;
    QPointer<LogWindow> logWindow_;
};
