#pragma once
// The program's main window: three run buttons, four check boxes, the menus,
// the command line, and the run control that steps a run through its stages
// on worker threads. Workers never touch a widget: they post commands.

#include "eventsink.h"
#include "windowhelpers.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

class QAction;
class QCheckBox;
class QPushButton;
class WorkingWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // args: the command line without the program name.
    MainWindow(const QString& title, std::vector<std::string> args);
    ~MainWindow() override;

    EventSink* sink() const { return sink_.get(); }

    // True between the start of a run and its end.
    bool runActive() const { return runActive_; }
    // Runs ended since the window was built (tests).
    int runsEnded() const { return runsEnded_; }
    // A command-line box was answered with Cancel: nothing runs, the program
    // ends (with exit code 1 in batch mode).
    bool commandLineRejected() const { return commandLineRejected_; }
    bool batchMode() const { return batchMode_ != 0; }

    // Handles a menu, button or run command; false for ids it does not know.
    bool command(int id, long value = 0, const std::string& text = {});

    void raiseToFront();
    // A stop request from outside (signal): stops the stages of the run.
    void stopRun();

    // For tests.
    QAction* action(int id) const;
    QPushButton* button(int id) const;
    QCheckBox* checkBox(int id) const;
    WorkingWindow* currentWorkingWindow() const { return workingWindow_; }
    bool tcpipLoaded() const { return tcpipModule_ != nullptr; }

    // The seven entry points of the TCP/IP transfer library.
    struct Tcpip {
        int (*exportSMTPMail)() = nullptr;
        int (*exportNNTPNews)(int) = nullptr;
        int (*importPOP3Mail)() = nullptr;
        int (*initSockets)() = nullptr;
        int (*importNNTPNews)() = nullptr;
        void (*getNewGroups)(void*) = nullptr;
        void (*getAllNewsgroups)() = nullptr;
    };
    // 0, or 1 when the library cannot be loaded, 2 to 8 when the entry point
    // with ordinal result - 1 is missing.
    int loadTcpipLibrary();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildMenus();
    void buildControls();
    void parseArguments();
    bool argumentBox(const std::string& text);
    void setRunItemsEnabled(bool enabled);
    void fileDialog(int id);

    // Run control (GUI thread).
    void startRun();
    void endRun();
    void showProgressAndStep();
    void startExport();
    void afterMailExport();
    void startImport();
    void createWorkingWindow();
    void showProgressOnce();
    void closeWorkingWindow();
    void startWatchdog();
    void stopWatchdog();
    void cancelPrgStart();
    // In batch mode nobody closes a progress window that waits for a person.
    void endIdleBatchRun();

    // Worker bodies.
    void scanThread();
    void runPrgStart();
    void exportMailThread();
    void exportNewsThread();
    void importThread(bool mail);
    void watchdogThread();
    void runPrgStop();

    void startWorker(std::thread& t, void (MainWindow::*body)());
    void startStopCommand();
    void joinWorkers();
    void post(int id, long value = 0, std::string text = {});

    std::unique_ptr<EventSink> sink_;
    std::vector<std::string> args_;
    std::map<int, QAction*> actions_;
    QPushButton* buttons_[3] = {};
    QCheckBox* boxes_[4] = {};  // 1002 mail, 1003 news, 1004 keep, 1005 link
    std::unique_ptr<SwitchEntry> switchEntry_;

    // Check-box states for the workers, kept by the GUI thread.
    std::atomic<bool> mailTicked_{true}, newsTicked_{true}, linkTicked_{true};

    // Run members.
    std::atomic<int> watchdogCancel_{0};
    std::atomic<bool> watchdogRunning_{false};
    std::atomic<int> activeWorkers_{0};
    std::atomic<bool> endRunPending_{false};
    int batchMode_ = 0;
    int progressShown_ = 0;
    std::atomic<int> prgStopDue_{0};
    std::atomic<int> importsRunning_{0};
    std::atomic<int> importsFinishing_{0};
    int runExports_ = 0;
    std::atomic_flag linkingBusy_ = ATOMIC_FLAG_INIT;
    std::atomic<int> prgStartEnded_{0};
    int skipPrograms_ = 0;
    int firstStep_ = 0;
    bool runActive_ = false;
    int runsEnded_ = 0;
    bool commandLineRejected_ = false;
    bool closing_ = false;

    void* tcpipModule_ = nullptr;
    Tcpip tcpip_;

    WorkingWindow* workingWindow_ = nullptr;

    // Start command: the wait can be cancelled from the GUI thread.
    std::mutex prgStartMutex_;
    int prgStartCancelFd_ = -1;
    std::vector<pid_t> abandonedCommands_;

    std::thread scanThread_, prgStartThread_, mailExportThread_, newsExportThread_,
        mailImportThread_, newsImportThread_, watchdogThread_;
    std::vector<std::thread> shortLived_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
};
