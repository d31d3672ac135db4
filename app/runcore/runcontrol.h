#pragma once
// The run control: steps a run through its stages (outgoing scan, start
// command, mail export, news export, the mail and news imports at the same
// time with their reply linking, stop command, end of the run), each stage on
// a worker thread, and owns the watchdog. It knows no window: workers post
// run commands to the host, whose event loop hands them back to command() on
// the host's thread, and the host carries out the few window steps of a run.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

class RunHost {
public:
    virtual ~RunHost() = default;
    // Any thread: queues the command for the host's thread.
    virtual void post(int id, long value = 0, std::string text = {}) = 0;
    // The rest on the host's thread only.
    virtual void setRunItemsEnabled(bool enabled) = 0;
    virtual bool hasProgressWindow() const = 0;
    virtual void createProgressWindow() = 0;
    virtual void showProgressWindow() = 0;
    // Closing the progress window asks for the end of the run (CMD_END_RUN).
    virtual void closeProgressWindow() = 0;
    // The run has ended: the progress window goes.
    virtual void dropProgressWindow() = 0;
    // End of a batch run.
    virtual void closeMainWindow() = 0;
};

class RunControl {
public:
    explicit RunControl(RunHost& host);
    // Waits for the stages and the stop command.
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // CMD_IMPORT, CMD_EXPORT, CMD_EXCHANGE and the run commands; false for
    // other ids. Host's thread.
    bool command(int id);

    // A stop request from outside (signal): stops the stages of the run.
    void stop();
    // Stops the run and waits for its stages, before what they use goes away.
    void stopAndWait();

    bool active() const { return phase_ != Phase::idle; }
    int runsEnded() const { return runsEnded_; }

    // The check boxes that shape a run; workers read them when they need them.
    enum Box { mailBox, newsBox, keepBox, linkBox };
    void setTicked(Box b, bool on) { ticked_[b] = on; }
    bool ticked(Box b) const { return ticked_[b]; }

    void setBatchMode(bool on) { batchMode_ = on; }
    bool batchMode() const { return batchMode_; }
    void setSkipPrograms(bool on) { skipPrograms_ = on; }

private:
    // A run's steps, each started on the host's thread by the command that
    // the stage before posts:
    //   CMD_IMPORT, CMD_EXPORT, CMD_EXCHANGE  startRun: the scan (when the
    //                                         run sends), then the start command
    //   CMD_PRGSTART_DONE    showProgressAndStep: posts the kind's first step
    //   CMD_EXPORT_IMPORT    posts CMD_START_EXPORT
    //   CMD_START_EXPORT     startExport: the mail export
    //   CMD_MAILEXPORT_DONE  afterMailExport: the news export
    //   CMD_START_IMPORT     startImport: both imports, each with its linking
    //   CMD_CLOSE_PROGRESS   closeProgress: the window's closing asks for the end
    //   CMD_END_RUN          endRun
    // A stage that finds the stop flag set closes the progress window.

    // What the command that started the run asked for.
    enum class Kind {
        fetch,         // CMD_IMPORT: the imports
        send,          // CMD_EXPORT: scan and exports
        sendAndFetch,  // CMD_EXCHANGE: scan, exports, then the imports
    };

    // Where the run stands. Only these functions change it:
    //   idle      -> running    startRun
    //   running   -> endAsked   askForEnd: CMD_END_RUN while the run is on
    //   endAsked  -> running    workerEnded: the last worker ended after the
    //                           end was asked for, and asks for it again
    //   endAsked  -> ending     takeEnd: no worker runs, so the end steps run
    //   ending    -> idle       endRun, after the end steps
    // The host's thread makes every change but workerEnded's; endAsked keeps
    // an end asked for while workers run from being lost or done twice.
    enum class Phase { idle, running, endAsked, ending };

    // The watchdog's thread: none (or it has ended), counting down, or told
    // to end and not yet woken. Under watchdogMutex_.
    enum class Watchdog { off, armed, cancelled };

    void startRun();
    bool askForEnd();
    bool takeEnd();
    void workerEnded();
    void endRun();

    int firstStep() const;
    bool importsFollow() const { return kind_ == Kind::sendAndFetch; }
    void showProgressAndStep();
    void startExport();
    void afterMailExport();
    void startImport();
    void showProgressOnce();
    void closeProgress();
    void startWatchdog();
    void stopWatchdog();
    void cancelPrgStart();
    // Stops the watchdog and runs the stop command, when it is still due.
    void runStopCommandOnce();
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

    void startWorker(std::thread& t, void (RunControl::*body)());
    void startStopCommand();
    void joinWorkers();
    void post(int id) { host_.post(id); }

    RunHost& host_;

    // Settings of the run: the boxes, -P and batch mode.
    std::atomic<bool> ticked_[4] = {true, true, false, true};
    std::atomic<bool> skipPrograms_{false};
    bool batchMode_ = false;

    std::atomic<Phase> phase_{Phase::idle};
    // Set by the run commands; read by the news export's worker.
    std::atomic<Kind> kind_{Kind::fetch};
    // The progress window has been shown in this run. Host's thread.
    bool progressShown_ = false;
    int runsEnded_ = 0;

    // Counters the workers change at the same time.
    // Stage threads under way; the last one hands back an end asked meanwhile.
    std::atomic<int> activeWorkers_{0};
    // Import threads before their stop-command step; the one that finds
    // itself last runs the stop command.
    std::atomic<int> importsRunning_{0};
    // Import threads before their end (after the reply linking); the last
    // one closes the progress window.
    std::atomic<int> importsFinishing_{0};
    // The run got past its start command (or stopped its wait), so the stop
    // command is owed; the last import or the end of the run takes it, once.
    std::atomic<bool> stopCommandDue_{false};

    // Start command: the wait can be cancelled from the host's thread. The
    // three below under prgStartMutex_.
    std::mutex prgStartMutex_;
    int prgStartCancelFd_ = -1;
    // Its wait has ended: nothing left to cancel.
    bool prgStartEnded_ = false;
    // Start commands whose wait was cancelled; reaped at the end of a run.
    std::vector<pid_t> abandonedCommands_;

    std::thread scanThread_, prgStartThread_, mailExportThread_, newsExportThread_, mailImportThread_,
        newsImportThread_, watchdogThread_;
    std::mutex shortLivedMutex_;
    std::vector<std::thread> shortLived_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    Watchdog watchdog_ = Watchdog::off;
};
