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

    bool active() const { return active_; }
    int runsEnded() const { return runsEnded_; }

    // The check boxes that shape a run; workers read them when they need them.
    enum Box { mailBox, newsBox, keepBox, linkBox };
    void setTicked(Box b, bool on) { ticked_[b] = on; }
    bool ticked(Box b) const { return ticked_[b]; }

    void setBatchMode(bool on) { batchMode_ = on; }
    bool batchMode() const { return batchMode_; }
    void setSkipPrograms(bool on) { skipPrograms_ = on; }

private:
    void startRun();
    void endRun();
    void showProgressAndStep();
    void startExport();
    void afterMailExport();
    void startImport();
    void showProgressOnce();
    void closeProgress();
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

    void startWorker(std::thread& t, void (RunControl::*body)());
    void startStopCommand();
    void joinWorkers();
    void post(int id) { host_.post(id); }

    RunHost& host_;
    std::atomic<bool> ticked_[4] = {true, true, false, true};

    std::atomic<int> watchdogCancel_{0};
    std::atomic<bool> watchdogRunning_{false};
    std::atomic<int> activeWorkers_{0};
    std::atomic<bool> endRunPending_{false};
    bool batchMode_ = false;
    bool progressShown_ = false;
    std::atomic<int> prgStopDue_{0};
    std::atomic<int> importsRunning_{0};
    std::atomic<int> importsFinishing_{0};
    bool runExports_ = false;
    std::atomic<int> prgStartEnded_{0};
    std::atomic<bool> skipPrograms_{false};
    int firstStep_ = 0;
    bool active_ = false;
    int runsEnded_ = 0;

    // Start command: the wait can be cancelled from the host's thread.
    std::mutex prgStartMutex_;
    int prgStartCancelFd_ = -1;
    // Start commands whose wait was cancelled; reaped at the end of a run.
    std::vector<pid_t> abandonedCommands_;

    std::thread scanThread_, prgStartThread_, mailExportThread_, newsExportThread_, mailImportThread_,
        newsImportThread_, watchdogThread_;
    std::mutex shortLivedMutex_;
    std::vector<std::thread> shortLived_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
};
