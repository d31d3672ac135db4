#include "app/runcore/runcontrol.h"

#include "app/runcore/runcommands.h"
#include "app/runcore/runstages.h"
#include "core/childprogram.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "core/transports.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The user's command through the shell, with standard input from /dev/null:
// running the user's own command is the job.
qv::SpawnRequest shellCommand(const std::string& command) {
    qv::SpawnRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", command};
    r.inheritOutput = true;
    return r;
}

}  // namespace

RunControl::RunControl(RunHost& host) : host_(host) {}

RunControl::~RunControl() {
    joinWorkers();
    if (prgStartCancelFd_ >= 0) ::close(prgStartCancelFd_);
}

bool RunControl::command(int id) {
    switch (id) {
        case CMD_IMPORT:
            kind_ = Kind::fetch;
            cfg.abbruch = 0;
            cfg.keepFiles = ticked_[keepBox];
            if (!host_.hasProgressWindow()) {
                startRun();
            } else {
                startImport();
            }
            return true;
        case CMD_EXPORT:
            kind_ = Kind::send;
            cfg.abbruch = 0;
            cfg.keepFiles = ticked_[keepBox];
            if (!host_.hasProgressWindow()) {
                startRun();
            } else {
                startExport();
            }
            return true;
        case CMD_EXCHANGE:
            cfg.abbruch = 0;
            kind_ = Kind::sendAndFetch;
            if (!host_.hasProgressWindow()) {
                startRun();
            } else {
                command(CMD_EXPORT_IMPORT);
            }
            return true;
        case CMD_MAILEXPORT_DONE:
            afterMailExport();
            return true;
        case CMD_START_EXPORT:
            startExport();
            return true;
        case CMD_START_IMPORT:
            startImport();
            return true;
        case CMD_PRGSTART_DONE:
            showProgressAndStep();
            return true;
        case CMD_EXPORT_IMPORT:
            cfg.keepFiles = ticked_[keepBox];
            post(CMD_START_EXPORT);
            showProgressOnce();
            return true;
        case CMD_END_RUN:
            endRun();
            return true;
        case CMD_CANCEL_PRGSTART:
            cancelPrgStart();
            return true;
        case CMD_CLOSE_PROGRESS:
            closeProgress();
            return true;
        default:
            return false;
    }
}

// ---- the host's thread ----

void RunControl::startRun() {
    clearAnzahlFehler();
    cfg.POP3ip.clear();
    cfg.NNTPip.clear();
    cfg.SMTPip.clear();
    host_.setRunItemsEnabled(false);
    {
        std::lock_guard<std::mutex> l(prgStartMutex_);
        prgStartEnded_ = false;
    }
    phase_ = Phase::running;
    if (kind_ != Kind::fetch) {
        host_.createProgressWindow();
        showProgressOnce();
        startWorker(scanThread_, &RunControl::scanThread);
    } else if (cfg.prgStart.empty() || skipPrograms_) {
        // Nothing to wait for: no worker thread just to post the next step.
        post(CMD_PRGSTART_DONE);
    } else {
        startWorker(prgStartThread_, &RunControl::runPrgStart);
    }
}

void RunControl::showProgressOnce() {
    if (progressShown_ || !host_.hasProgressWindow()) return;
    host_.showProgressWindow();
    progressShown_ = true;
}

void RunControl::closeProgress() {
    if (host_.hasProgressWindow()) host_.closeProgressWindow();
    else if (active()) post(CMD_END_RUN);
}

void RunControl::endIdleBatchRun() {
    if (batchMode_ && active()) closeProgress();
}

int RunControl::firstStep() const {
    switch (kind_.load()) {
        case Kind::fetch: return CMD_START_IMPORT;
        case Kind::send: return CMD_START_EXPORT;
        case Kind::sendAndFetch: break;
    }
    return CMD_EXPORT_IMPORT;
}

void RunControl::showProgressAndStep() {
    stopCommandDue_ = true;
    if (kind_ == Kind::fetch) host_.createProgressWindow();
    post(firstStep());
}

void RunControl::startExport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    if (ticked_[mailBox]) startWorker(mailExportThread_, &RunControl::exportMailThread);
    else post(CMD_MAILEXPORT_DONE);
    showProgressOnce();
}

void RunControl::afterMailExport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    if (ticked_[newsBox]) startWorker(newsExportThread_, &RunControl::exportNewsThread);
    else if (importsFollow() && !cfg.abbruch) post(CMD_START_IMPORT);
    else closeProgress();
}

void RunControl::startImport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    const bool news = ticked_[newsBox], mail = ticked_[mailBox];
    const int n = (news ? 1 : 0) + (mail ? 1 : 0);
    importsRunning_ = n;
    importsFinishing_ = n;
    if (news) startWorker(newsImportThread_, nullptr);
    if (mail) startWorker(mailImportThread_, nullptr);
    showProgressOnce();
    if (n == 0) endIdleBatchRun();
}

bool RunControl::askForEnd() {
    const Phase p = phase_;
    if (p == Phase::idle || p == Phase::ending) return false;
    phase_ = Phase::endAsked;
    return true;
}

bool RunControl::takeEnd() {
    Phase asked = Phase::endAsked;
    return phase_.compare_exchange_strong(asked, Phase::ending);
}

// Any thread: the end of a stage's worker.
void RunControl::workerEnded() {
    if (--activeWorkers_ != 0) return;
    Phase asked = Phase::endAsked;
    if (phase_.compare_exchange_strong(asked, Phase::running)) post(CMD_END_RUN);
}

void RunControl::endRun() {
    // Several parties may ask for the end of one run (the progress window,
    // the start command's worker, the last worker); it ends once.
    // The request is noted before the workers are counted: a worker that
    // ends in between then sees it and posts the end again, rather than
    // leaving a run that never ends.
    if (!askForEnd()) return;
    if (activeWorkers_ > 0) {
        // The progress window was closed while stages still run: stop them
        // and end the run when the last one is done, so that nothing drops
        // the run's lists under a running stage.
        cfg.abbruch = 1;
        cancelPrgStart();
        return;
    }
    // A worker that ended meanwhile took the request and posted it again.
    if (!takeEnd()) return;
    progressShown_ = false;
    host_.dropProgressWindow();
    runStopCommandOnce();
    if (getAnzahlFehler() != 0) {
        // Standard error gets this line too: there it says where the marked
        // lines are.
        const std::string logFile = logFilePath();
        if (logFile.empty()) putsLog(txt::runHadErrors, 0);
        else printfLog(0, txt::runHadErrorsSeeLog, logFile);
    }
    putsLog(txt::runEnd, 1);
    cfg.cleanImpExp();
    host_.setRunItemsEnabled(true);
    if (cfg.settingsChanged) {
        try {
            cfg.saveINI();
        } catch (const std::exception& e) {
            putsLog(e.what(), 0);
        }
    }
    phase_ = Phase::idle;
    ++runsEnded_;
    {
        std::lock_guard<std::mutex> l(prgStartMutex_);
        for (auto it = abandonedCommands_.begin(); it != abandonedCommands_.end();)
            it = ::waitpid(*it, nullptr, WNOHANG) != 0 ? abandonedCommands_.erase(it) : it + 1;
    }
    if (batchMode_) host_.closeMainWindow();
    std::lock_guard<std::mutex> l(prgStartMutex_);
    prgStartEnded_ = false;
}

void RunControl::runStopCommandOnce() {
    if (!stopCommandDue_.exchange(false)) return;
    stopWatchdog();
    startStopCommand();
}

void RunControl::startWatchdog() {
    // Below 0 it would fire at once: off, as 0 is.
    if (cfg.watchdog <= 0) return;
    {
        std::lock_guard<std::mutex> l(watchdogMutex_);
        if (watchdog_ == Watchdog::armed) return;
    }
    // A watchdog cancelled by the previous run may not have woken yet: it
    // ends at once, and this run gets a watchdog of its own.
    if (watchdogThread_.joinable()) watchdogThread_.join();
    {
        std::lock_guard<std::mutex> l(watchdogMutex_);
        watchdog_ = Watchdog::armed;
    }
    watchdogThread_ = std::thread([this] { watchdogThread(); });
}

void RunControl::stopWatchdog() {
    {
        std::lock_guard<std::mutex> l(watchdogMutex_);
        if (watchdog_ == Watchdog::armed) watchdog_ = Watchdog::cancelled;
    }
    watchdogWake_.notify_all();
}

void RunControl::cancelPrgStart() {
    std::lock_guard<std::mutex> l(prgStartMutex_);
    if (prgStartEnded_ || prgStartCancelFd_ < 0) return;
    stopCommandDue_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(prgStartCancelFd_, &one, sizeof one);
}

void RunControl::stop() {
    if (!active()) return;
    cfg.abbruch = 1;
    cancelPrgStart();
}

void RunControl::stopAndWait() {
    stop();
    joinWorkers();
}

void RunControl::startWorker(std::thread& t, void (RunControl::*body)()) {
    if (t.joinable()) t.join();
    ++activeWorkers_;
    const bool mailImport = &t == &mailImportThread_;
    const bool newsImport = &t == &newsImportThread_;
    t = std::thread([this, body, mailImport, newsImport] {
        if (mailImport || newsImport) importThread(mailImport);
        else (this->*body)();
        workerEnded();
    });
}

// Any thread: the stop command runs on a thread of its own that nobody waits
// for until the program ends.
void RunControl::startStopCommand() {
    if (cfg.prgStop.empty() || skipPrograms_) return;
    std::lock_guard<std::mutex> l(shortLivedMutex_);
    shortLived_.emplace_back([this] { runPrgStop(); });
}

void RunControl::joinWorkers() {
    for (std::thread* t : {&scanThread_, &prgStartThread_, &mailExportThread_, &newsExportThread_,
                           &mailImportThread_, &newsImportThread_})
        if (t->joinable()) t->join();
    stopWatchdog();
    if (watchdogThread_.joinable()) watchdogThread_.join();
    std::vector<std::thread> shortLived;
    {
        std::lock_guard<std::mutex> l(shortLivedMutex_);
        shortLived.swap(shortLived_);
    }
    for (auto& t : shortLived)
        if (t.joinable()) t.join();
}

// ---- workers ----

void RunControl::scanThread() {
    if (ticked_[mailBox]) runStages().scanMailAreas();
    if (ticked_[newsBox]) runStages().scanNewsAreas();
    cfg.postIndicator(0, 0);
    cfg.postText(0, nullptr);
    if (!cfg.abbruch) {
        runPrgStart();
    } else {
        stopCommandDue_ = false;
        post(CMD_CLOSE_PROGRESS);
    }
}

void RunControl::runPrgStart() {
    if (cfg.prgStart.empty() || skipPrograms_) {
        post(CMD_PRGSTART_DONE);
        return;
    }
    printfLog(1, txt::commandStarting, cfg.prgStart);
    {
        std::lock_guard<std::mutex> l(prgStartMutex_);
        if (prgStartCancelFd_ < 0) prgStartCancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (prgStartCancelFd_ < 0) {
            printfLog(0, txt::commandQueueFailed, errno);
            post(CMD_PRGSTART_DONE);
            return;
        }
        std::uint64_t drain;
        while (::read(prgStartCancelFd_, &drain, sizeof drain) > 0) {
        }
    }
    int error = 0;
    const pid_t pid = qv::startProgram(shellCommand(cfg.prgStart), &error);
    if (pid < 0) {
        printfLog(0, txt::commandStartFailed, error);
        post(CMD_PRGSTART_DONE);
        return;
    }
    qv::SpawnStop stop;
    stop.fd = prgStartCancelFd_;
    stop.child = qv::SpawnStop::Child::leave;
    const qv::SpawnResult r = qv::waitProgram(pid, stop);
    if (r.kind == qv::SpawnResult::Kind::waitFailed) {
        {
            std::lock_guard<std::mutex> l(prgStartMutex_);
            prgStartEnded_ = true;
        }
        printfLog(0, txt::commandWaitFailed, r.value);
        post(CMD_PRGSTART_DONE);
        return;
    }
    const bool cancelled = r.kind == qv::SpawnResult::Kind::stopped;
    {
        std::lock_guard<std::mutex> l(prgStartMutex_);
        prgStartEnded_ = true;
        // The command keeps running; it is reaped at the end of the run.
        if (cancelled) abandonedCommands_.push_back(pid);
    }
    if (!cfg.abbruch) {
        const int result = r.shellStatus();
        if (result != 0) printfLog(0, txt::commandFailed, cfg.prgStart, result);
        else printfLog(1, txt::commandDone, cfg.prgStart);
        post(CMD_PRGSTART_DONE);
    } else {
        post(CMD_END_RUN);
    }
}

namespace {
// A direction that ends at the stop flag, which the other direction may have
// set, says so: otherwise nothing tells that its mail or news stayed behind.
void logIfStopped(TextId line) {
    if (cfg.abbruch) putsLog(line, 1);
}

// The transport a direction runs by, when its settings let it run; else the
// transport's log line that says what is missing goes out and the direction
// does not run. A code that names no transport, or one that does not serve
// the direction, does nothing and logs nothing.
struct DirectionTransport {
    std::optional<Transport> ready;
    bool missing = false;
};

DirectionTransport transportFor(int code, TransportDirection d) {
    const TransportInfo* t = transportByCode(code);
    if (!t || !(t->serves & d)) return {};
    if (const std::optional<TextId> line = t->missing(d)) {
        putsLog(*line, 0);
        return {std::nullopt, true};
    }
    return {t->code, false};
}
}  // namespace

void RunControl::exportMailThread() {
    putsLog(txt::mailExportStart, 1);
    const DirectionTransport transport = transportFor(cfg.exportMail, mailExport);
    if (transport.missing) {
        cfg.addError(errMailExport);
    } else if (transport.ready) {
        runStages().exportMail[*transport.ready]();
        logIfStopped(txt::mailSendStopped);
    }
    cfg.postIndicator(0, 0);
    cfg.postText(0, nullptr);
    post(cfg.abbruch ? CMD_CLOSE_PROGRESS : CMD_MAILEXPORT_DONE);
}

void RunControl::exportNewsThread() {
    putsLog(txt::newsExportStart, 1);
    const DirectionTransport transport = transportFor(cfg.exportNews, newsExport);
    bool transferred = true;
    if (transport.missing) {
        cfg.addError(errNewsExport);
        transferred = false;
    } else if (transport.ready) {
        runStages().exportNews[*transport.ready]();
        logIfStopped(txt::newsSendStopped);
    }
    if (transferred) {
        cfg.postIndicator(1, 0);
        cfg.postText(1, nullptr);
    }
    if (importsFollow() && !cfg.abbruch) post(CMD_START_IMPORT);
    else post(CMD_CLOSE_PROGRESS);
}

void RunControl::importThread(bool mail) {
    putsLog(mail ? txt::mailImportStart : txt::newsImportStart, 1);
    const DirectionTransport direction =
        transportFor(mail ? cfg.importMail : cfg.importNews, mail ? mailImport : newsImport);
    const std::optional<Transport> transport = direction.ready;
    const unsigned bit = mail ? errMailImport : errNewsImport;
    RunStages& stages = runStages();
    auto newsByTcpip = [] { return transportOf(cfg.importNews) == Transport::tcpip; };
    int n = 0;
    const bool skipped = direction.missing;
    if (transport) {
        n = (mail ? stages.importMail : stages.importNews)[*transport]();
        logIfStopped(mail ? txt::mailFetchStopped : txt::newsFetchStopped);
        if (mail && transport == Transport::tcpip && !cfg.abbruch && ticked_[newsBox] && cfg.newGroups &&
            newsByTcpip())
            stages.getNewGroups();
    }
    if (skipped) {
        cfg.addError(bit);
        --importsRunning_;
    } else {
        if (mail) {
            cfg.postIndicator(0, 0);
            cfg.postText(0, nullptr);
        }
        if (importsRunning_ == 1) runStopCommandOnce();
        --importsRunning_;
        // The reply linking keeps mail and news apart itself (one lock in
        // the engine): the side that comes second waits exactly as long as
        // the first one links.
        if (ticked_[linkBox] && n != 0) {
            const int bar = newsByTcpip() ? cfg.maxThreads + 1 : 2;
            if (mail) stages.linkMailReplies(bar);
            else stages.linkNewsReplies(bar);
        }
    }
    // The import that ends last closes the progress window, after its reply
    // linking.
    if (--importsFinishing_ == 0) post(CMD_CLOSE_PROGRESS);
}

void RunControl::watchdogThread() {
    {
        std::unique_lock<std::mutex> l(watchdogMutex_);
        const auto cancelled = [this] { return watchdog_ == Watchdog::cancelled; };
        for (int i = 0; i < cfg.watchdog; ++i) {
            if (watchdogWake_.wait_for(l, std::chrono::seconds(1), cancelled)) {
                watchdog_ = Watchdog::off;
                return;
            }
        }
    }
    putsLog(txt::watchdogExpired, 0);
    if (!cfg.prgStop.empty() && !skipPrograms_) {
        printfLog(1, txt::commandStarting, cfg.prgStop);
        qv::runProgram(shellCommand(cfg.prgStop));
    }
    closeLog();
    // Exit codes carry 8 bits on Linux, so the watchdog's 0x100 cannot be
    // one: the process ends by SIGALRM instead, which no caller can take for
    // success, and the log holds the run's errors.
    std::signal(SIGALRM, SIG_DFL);
    ::raise(SIGALRM);
    ::_exit(static_cast<int>(cfg.errorFlags.load() & 0xff) | 0x80);
}

void RunControl::runPrgStop() {
    if (cfg.prgStop.empty() || skipPrograms_) return;
    printfLog(1, txt::commandStarting, cfg.prgStop);
    const int result = qv::runProgram(shellCommand(cfg.prgStop)).shellStatus();
    if (result != 0) printfLog(0, txt::commandFailed, cfg.prgStop, result);
    else printfLog(1, txt::commandDone, cfg.prgStop);
}
