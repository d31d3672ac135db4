#include "mainwindow.h"

#include "commands.h"
#include "config.h"
#include "log.h"
#include "msgbox.h"
#include "newsfiles.h"
#include "runstages.h"
#include "texts.h"
#include "version.h"
#include "workingwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class WindowSink : public EventSink {
public:
    explicit WindowSink(QObject* target) : target_(target) {}
    bool progressValue(int bar, int value) override {
        const int id = progressValueId(bar);
        if (id < 0) return false;
        postCommand(target_, id, value);
        return true;
    }
    bool progressText(int bar, std::string text) override {
        const int id = progressTextId(bar);
        if (id < 0) return false;
        postCommand(target_, id, 0, std::move(text));
        return true;
    }
    // Log lines go to the log window, which registers a sink of its own.
    bool logLine(std::string) override { return true; }

private:
    QObject* target_;
};

std::string upper(const std::string& s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

QString qtext(TextId id) { return QString::fromStdString(resString(id)); }

// The user's command through the shell, with standard input from /dev/null:
// running the user's own command is the job.
pid_t spawnShell(const std::string& command, int* error) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    *error = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    return *error == 0 ? pid : -1;
}

int resultOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int runShellAndWait(const std::string& command, int* error) {
    pid_t pid = spawnShell(command, error);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return resultOf(status);
}

}  // namespace

MainWindow::MainWindow(const QString& title, std::vector<std::string> args)
    : sink_(std::make_unique<WindowSink>(this)), args_(std::move(args)) {
    setWindowTitle(title);
    buildMenus();
    buildControls();
    switchEntry_ = std::make_unique<SwitchEntry>(this, "Quorvane");

    if (cfg.mainWindow.isEmpty()) {
        adjustSize();
        resize(minimumSizeHint().expandedTo(QSize(320, 160)));
        centreWindow(this, nullptr);
    } else {
        setGeometry(toQRect(cfg.mainWindow));
    }

    parseArguments();

    if (!closing_ && (cfg.importMail == transportTcpip || cfg.importNews == transportTcpip ||
                      cfg.exportMail == transportTcpip || cfg.exportNews == transportTcpip)) {
        if (loadTcpipLibrary() != 0) {
            closing_ = true;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    }
    if (cfg.showLog) post(CMD_LOG_WINDOW);
    buttons_[2]->setFocus();
}

MainWindow::~MainWindow() {
    joinWorkers();
    if (tcpipModule_) ::dlclose(tcpipModule_);
    if (prgStartCancelFd_ >= 0) ::close(prgStartCancelFd_);
}

void MainWindow::buildMenus() {
    auto add = [this](QMenu* menu, int id, TextId text) {
        QAction* a = menu->addAction(qtext(text));
        actions_[id] = a;
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        return a;
    };
    QMenu* run = menuBar()->addMenu(qtext(txt::menuRun));
    QMenu* config = menuBar()->addMenu(qtext(txt::menuSettings));
    QMenu* help = menuBar()->addMenu(qtext(txt::help));
    add(run, CMD_IMPORT, txt::runFetch);
    add(run, CMD_EXPORT, txt::runSend);
    add(run, CMD_EXCHANGE, txt::runSendAndFetch);
    run->addSeparator();
    add(run, CMD_READ_NEWSTIME, txt::menuReadNewsTime);
    add(run, CMD_WRITE_NEWSTIME, txt::menuWriteNewsTime)->setEnabled(cfg.newstime != 0);
    add(run, CMD_READ_NEWSRC, txt::menuReadNewsrc);
    add(run, CMD_WRITE_NEWSRC, txt::menuWriteNewsrc);
    run->addSeparator();
    add(run, CMD_EXIT, txt::menuExit);
    add(config, CMD_SETTINGS, txt::menuSettingsNotebook);
    add(config, CMD_AREAS, txt::menuAreas);
    add(config, CMD_MAILING_LISTS, txt::menuMailingLists);
    add(config, CMD_FILTER_AREAS, txt::menuFilterAreas);
    add(config, CMD_EMAIL_KILLS, txt::menuEmailKills);
    QMenu* pgp = config->addMenu(qtext(txt::menuPgp));
    actions_[MENU_PGP] = pgp->menuAction();
    add(pgp, CMD_PGP_SIGN, txt::menuPgpSign);
    add(pgp, CMD_PGP_NOSIGN, txt::menuPgpNoSign);
    add(pgp, CMD_PGP_DECODE, txt::menuPgpDecode);
    add(pgp, CMD_PGP_ENCODE, txt::menuPgpEncode);
    add(pgp, CMD_PGP_ENCODESIGN, txt::menuPgpEncodeSign);
    add(config, CMD_LOG_WINDOW, txt::menuLogWindow)->setCheckable(true);
    QAction* debug = add(config, CMD_DEBUG, txt::menuDebug);
    debug->setCheckable(true);
    debug->setChecked(cfg.debug != 0);
    add(help, CMD_HELP_0, txt::menuHelpIndex);
    add(help, CMD_HELP_2, txt::menuHelpContents);
    add(help, CMD_HELP_PANEL, txt::menuHelpGeneral);
    add(help, CMD_HELP_4, txt::menuHelpUsing);
    help->addSeparator();
    add(help, CMD_ABOUT, txt::menuAbout);
}

void MainWindow::buildControls() {
    auto* canvas = new QWidget(this);
    auto* grid = new QGridLayout(canvas);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    const struct {
        int id;
        TextId text;
        bool ticked;
        int row, col;
        std::atomic<bool>* mirror;
    } boxes[] = {
        {1002, txt::checkMail, true, 0, 0, &mailTicked_},
        {1003, txt::checkNews, true, 1, 0, &newsTicked_},
        {1004, txt::checkKeepFiles, false, 0, 1, nullptr},
        {1005, txt::checkLinkReplies, true, 1, 1, &linkTicked_},
    };
    for (const auto& b : boxes) {
        auto* box = new QCheckBox(qtext(b.text), canvas);
        box->setChecked(b.ticked);
        grid->addWidget(box, b.row, b.col);
        boxes_[b.id - 1002] = box;
        if (auto* m = b.mirror) {
            *m = b.ticked;
            connect(box, &QCheckBox::toggled, this, [m](bool on) { *m = on; });
        }
    }
    grid->setRowMinimumHeight(2, 10);
    grid->setRowStretch(2, 1);
    const struct {
        int id;
        TextId text;
        int row, col, span;
    } buttons[] = {
        {CMD_IMPORT, txt::runFetch, 3, 0, 1},
        {CMD_EXPORT, txt::runSend, 3, 1, 1},
        {CMD_EXCHANGE, txt::runSendAndFetch, 4, 0, 2},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(qtext(b.text), canvas);
        grid->addWidget(button, b.row, b.col, 1, b.span);
        buttons_[b.id - CMD_IMPORT] = button;
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
    }
    buttons_[2]->setDefault(true);
    setCentralWidget(canvas);
}

QAction* MainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QPushButton* MainWindow::button(int id) const {
    return id >= CMD_IMPORT && id <= CMD_EXCHANGE ? buttons_[id - CMD_IMPORT] : nullptr;
}

QCheckBox* MainWindow::checkBox(int id) const {
    return id >= 1002 && id <= 1005 ? boxes_[id - 1002] : nullptr;
}

bool MainWindow::argumentBox(const std::string& text) {
    const bool ok = messageBox("Quorvane", text, BoxIcon::Warning, BoxButtons::Cancel) == BoxAnswer::Ok;
    if (!ok) {
        commandLineRejected_ = true;
        closing_ = true;
        QTimer::singleShot(0, this, &QWidget::close);
    }
    return ok;
}

void MainWindow::parseArguments() {
    skipPrograms_ = 0;
    bool in = false, out = false;
    for (std::size_t i = 0; i < args_.size(); ++i) {
        const std::string& arg = args_[i];
        const std::string u = upper(arg);
        const bool option = u.size() >= 2 && (u[0] == '-' || u[0] == '/');
        const char letter = option ? u[1] : 0;
        if (u.compare(0, 2, "IN") == 0) {
            in = true;
        } else if (u.compare(0, 3, "OUT") == 0) {
            out = true;
        } else if (letter == 'L') {
            boxes_[3]->setChecked(false);
        } else if (letter == 'I' || letter == 'C') {
            ++i;
        } else if (letter == 'N') {
            boxes_[0]->setChecked(false);
        } else if (letter == 'P') {
            skipPrograms_ = 1;
        } else if (letter == 'G') {
            const bool has = i + 1 < args_.size();
            const std::string value = has ? args_[i + 1] : std::string();
            ++i;
            bool digits = !value.empty() && value.size() <= 2;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            const int n = digits ? std::stoi(value) : 0;
            if (digits && n >= 1 && n <= 10) {
                cfg.maxThreadsSaved = cfg.maxThreads;
                cfg.maxThreads = n;
            } else {
                argumentBox(resString(txt::optionBoxStart) + " " + arg + " " + value + " " +
                            resString(txt::optionBadThreads));
            }
        } else if (letter == 'M') {
            boxes_[1]->setChecked(false);
        } else if (letter == 'R') {
            boxes_[2]->setChecked(true);
        } else if (letter == 'S' || letter == 'U' || letter == 'T') {
            const int t = letter == 'S' ? transportSoup : letter == 'U' ? transportUucp : transportTcpip;
            cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = t;
        } else if (letter == 'D') {
            cfg.debug = 1;
            cfg.traceFiles = 1;
            actions_[CMD_DEBUG]->setChecked(true);
        } else {
            argumentBox(resString(txt::optionBoxStart) + " " + arg + " " + resString(txt::optionUnknown));
        }
    }
    if (in || out) batchMode_ = 1;
    // A command line that a box rejected starts no run.
    if (commandLineRejected_) return;
    if (in && out) post(CMD_EXCHANGE);
    else if (in) post(CMD_IMPORT);
    else if (out) post(CMD_EXPORT);
}

int MainWindow::loadTcpipLibrary() {
    const std::string path = cfg.programDir + "/libqvtcpip.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        putsLog(txt::tcpipLibraryLoadFailed, 0);
        if (const char* why = ::dlerror()) putsLog(why, 0);
        cfg.addError(errLibrary);
        return 1;
    }
    Tcpip t;
    const struct {
        const char* name;
        void** slot;
    } entries[] = {
        {"exportSMTPMail", reinterpret_cast<void**>(&t.exportSMTPMail)},
        {"exportNNTPNews", reinterpret_cast<void**>(&t.exportNNTPNews)},
        {"importPOP3Mail", reinterpret_cast<void**>(&t.importPOP3Mail)},
        {"initSockets", reinterpret_cast<void**>(&t.initSockets)},
        {"importNNTPNews", reinterpret_cast<void**>(&t.importNNTPNews)},
        {"getNewGroups", reinterpret_cast<void**>(&t.getNewGroups)},
        {"getAllNewsgroups", reinterpret_cast<void**>(&t.getAllNewsgroups)},
    };
    for (int i = 0; i < 7; ++i) {
        *entries[i].slot = ::dlsym(module, entries[i].name);
        if (!*entries[i].slot) {
            putsLog(txt::tcpipLibraryEntryMissing, 0);
            cfg.addError(errLibrary);
            ::dlclose(module);
            return i + 2;
        }
    }
    tcpipModule_ = module;
    tcpip_ = t;
    tcpip_.initSockets();
    return 0;
}

void MainWindow::raiseToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::post(int id, long value, std::string text) { postCommand(this, id, value, std::move(text)); }

bool MainWindow::event(QEvent* e) {
    if (e->type() == CommandEvent::eventType()) {
        auto* c = static_cast<CommandEvent*>(e);
        command(c->id, c->value, c->text);
        return true;
    }
    return QMainWindow::event(e);
}

void MainWindow::setRunItemsEnabled(bool enabled) {
    for (int id : {CMD_DEBUG, CMD_IMPORT, CMD_EXPORT, CMD_EXCHANGE, CMD_SETTINGS, CMD_AREAS,
                   CMD_MAILING_LISTS, CMD_FILTER_AREAS, CMD_EMAIL_KILLS, MENU_PGP, CMD_WRITE_NEWSTIME,
                   CMD_READ_NEWSTIME, CMD_WRITE_NEWSRC, CMD_READ_NEWSRC})
        actions_[id]->setEnabled(enabled);
    for (auto* b : buttons_) b->setEnabled(enabled);
    for (auto* b : boxes_) b->setEnabled(enabled);
    if (enabled && cfg.newstime == 0) actions_[CMD_WRITE_NEWSTIME]->setEnabled(false);
}

void MainWindow::fileDialog(int id) {
    const bool open = id == CMD_READ_NEWSTIME || id == CMD_READ_NEWSRC;
    const bool time = id == CMD_READ_NEWSTIME || id == CMD_WRITE_NEWSTIME;
    const TextId title = id == CMD_READ_NEWSTIME    ? txt::readNewsTimeTitle
                         : id == CMD_WRITE_NEWSTIME ? txt::writeNewsTimeTitle
                         : id == CMD_READ_NEWSRC    ? txt::readNewsrcTitle
                                                    : txt::writeNewsrcTitle;
    const QString initial = time ? "newstime" : "Quorvane.nrc";
    const QString file = open ? QFileDialog::getOpenFileName(this, qtext(title), initial)
                              : QFileDialog::getSaveFileName(this, qtext(title), initial);
    if (file.isEmpty()) return;
    const std::string path = file.toStdString();
    switch (id) {
        case CMD_READ_NEWSTIME: readNewsTime(path); break;
        case CMD_WRITE_NEWSTIME: writeNewsTime(path); break;
        case CMD_READ_NEWSRC: readNewsrc(path); break;
        default: writeNewsrc(path); break;
    }
    if (cfg.newstime != 0 && !runActive_) actions_[CMD_WRITE_NEWSTIME]->setEnabled(true);
}

bool MainWindow::command(int id, long value, const std::string& text) {
    if (const int bar = barOfValueId(id); bar >= 0) {
        if (workingWindow_) workingWindow_->setValue(bar, static_cast<int>(value));
        return true;
    }
    if (const int bar = barOfTextId(id); bar >= 0) {
        if (workingWindow_) workingWindow_->setBarText(bar, text);
        return true;
    }
    switch (id) {
        case CMD_IMPORT:
            runExports_ = 0;
            cfg.abbruch = 0;
            cfg.keepFiles = boxes_[2]->isChecked();
            if (!workingWindow_) {
                firstStep_ = CMD_START_IMPORT;
                startRun();
            } else {
                startImport();
            }
            return true;
        case CMD_EXPORT:
            importsRunning_ = 0;
            runExports_ = 1;
            cfg.abbruch = 0;
            cfg.keepFiles = boxes_[2]->isChecked();
            if (!workingWindow_) {
                firstStep_ = CMD_START_EXPORT;
                startRun();
            } else {
                startExport();
            }
            return true;
        case CMD_EXCHANGE:
            cfg.abbruch = 0;
            runExports_ = 1;
            if (!workingWindow_) {
                firstStep_ = CMD_EXPORT_IMPORT;
                startRun();
            } else {
                command(CMD_EXPORT_IMPORT);
            }
            return true;
        case CMD_READ_NEWSTIME:
        case CMD_WRITE_NEWSTIME:
        case CMD_READ_NEWSRC:
        case CMD_WRITE_NEWSRC:
            fileDialog(id);
            return true;
        case CMD_EXIT:
            post(CMD_CLOSE_MAIN);
            return true;
        case CMD_CLOSE_MAIN:
            close();
            return true;
        case CMD_SETTINGS:
        case CMD_AREAS:
        case CMD_MAILING_LISTS:
        case CMD_FILTER_AREAS:
        case CMD_PGP_SIGN:
        case CMD_PGP_NOSIGN:
        case CMD_PGP_DECODE:
        case CMD_PGP_ENCODE:
        case CMD_PGP_ENCODESIGN:
        case CMD_EMAIL_KILLS:
        case CMD_LOG_WINDOW:
        case CMD_LOGWINDOW_CLOSED:
            // These windows arrive with the settings and list windows.
            if (id == CMD_LOG_WINDOW) actions_[CMD_LOG_WINDOW]->setChecked(false);
            return true;
        case CMD_DEBUG: {
            const bool on = !cfg.debug;
            cfg.debug = on;
            cfg.traceFiles = on;
            actions_[CMD_DEBUG]->setChecked(on);
            return true;
        }
        case CMD_HELP_0:
        case CMD_HELP_2:
        case CMD_HELP_PANEL:
        case CMD_HELP_4:
            messageBox("Quorvane - " + resString(txt::helpTitle), "No help file is installed.",
                       BoxIcon::Information, BoxButtons::Ok);
            return true;
        case CMD_ABOUT:
            messageBox("Quorvane - " + resString(txt::aboutTitle),
                       "Quorvane\n\n" + resString(txt::aboutVersion) + " " + QV_VERSION,
                       BoxIcon::Information, BoxButtons::Ok);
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
            cfg.keepFiles = boxes_[2]->isChecked();
            importsRunning_ = 1;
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
            closeWorkingWindow();
            return true;
        default:
            return false;
    }
}

// ---- run control (GUI thread) ----

void MainWindow::startRun() {
    clearAnzahlFehler();
    cfg.POP3ip.clear();
    cfg.NNTPip.clear();
    cfg.SMTPip.clear();
    setRunItemsEnabled(false);
    linkingBusy_.clear();
    prgStartEnded_ = 0;
    runActive_ = true;
    if (runExports_) {
        createWorkingWindow();
        showProgressOnce();
        startWorker(scanThread_, &MainWindow::scanThread);
    } else {
        startWorker(prgStartThread_, &MainWindow::runPrgStart);
    }
}

void MainWindow::createWorkingWindow() {
    if (workingWindow_) return;
    workingWindow_ = new WorkingWindow(25000, this, cfg.importNews != transportTcpip);
}

void MainWindow::showProgressOnce() {
    if (progressShown_ || !workingWindow_) return;
    workingWindow_->show();
    workingWindow_->activateWindow();
    progressShown_ = 1;
}

void MainWindow::closeWorkingWindow() {
    if (workingWindow_) workingWindow_->close();
    else if (runActive_) post(CMD_END_RUN);
}

void MainWindow::endIdleBatchRun() {
    if (batchMode_ && runActive_) closeWorkingWindow();
}

void MainWindow::showProgressAndStep() {
    prgStopDue_ = 1;
    if (!runExports_) createWorkingWindow();
    post(firstStep_);
}

void MainWindow::startExport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    if (mailTicked_) startWorker(mailExportThread_, &MainWindow::exportMailThread);
    else post(CMD_MAILEXPORT_DONE);
    showProgressOnce();
}

void MainWindow::afterMailExport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    if (newsTicked_) startWorker(newsExportThread_, &MainWindow::exportNewsThread);
    else if (importsRunning_ != 0 && !cfg.abbruch) post(CMD_START_IMPORT);
    else closeWorkingWindow();
}

void MainWindow::startImport() {
    if (cfg.abbruch) {
        endIdleBatchRun();
        return;
    }
    startWatchdog();
    const int n = (newsTicked_ ? 1 : 0) + (mailTicked_ ? 1 : 0);
    importsRunning_ = n;
    importsFinishing_ = n;
    if (newsTicked_) startWorker(newsImportThread_, nullptr);
    if (mailTicked_) startWorker(mailImportThread_, nullptr);
    showProgressOnce();
    if (n == 0) endIdleBatchRun();
}

void MainWindow::endRun() {
    // Several parties may ask for the end of one run (the progress window,
    // the start command's worker, the last worker); it ends once.
    if (!runActive_) return;
    // The request is noted before the workers are counted: a worker that
    // ends in between then sees it and posts the end again, rather than
    // leaving a run that never ends.
    endRunPending_ = true;
    if (activeWorkers_ > 0) {
        // The progress window was closed while stages still run: stop them
        // and end the run when the last one is done, so that nothing drops
        // the run's lists under a running stage.
        cfg.abbruch = 1;
        cancelPrgStart();
        return;
    }
    // A worker that ended meanwhile took the request and posted it again.
    if (!endRunPending_.exchange(false)) return;
    progressShown_ = 0;
    if (workingWindow_) {
        workingWindow_->deleteLater();
        workingWindow_ = nullptr;
    }
    if (prgStopDue_.exchange(0)) {
        stopWatchdog();
        startStopCommand();
    }
    if (getAnzahlFehler() != 0) putsLog(txt::runHadErrors, 0);
    putsLog(txt::runEnd, 1);
    cfg.cleanImpExp();
    setRunItemsEnabled(true);
    if (cfg.settingsChanged) {
        try {
            cfg.saveINI();
        } catch (const std::exception& e) {
            putsLog(e.what(), 0);
        }
    }
    runActive_ = false;
    ++runsEnded_;
    for (auto it = abandonedCommands_.begin(); it != abandonedCommands_.end();)
        it = ::waitpid(*it, nullptr, WNOHANG) != 0 ? abandonedCommands_.erase(it) : it + 1;
    if (batchMode_) close();
    prgStartEnded_ = 0;
}

void MainWindow::startWatchdog() {
    if (cfg.watchdog == 0) return;
    // A watchdog cancelled by the previous run may not have woken yet: it
    // ends at once, and this run gets a watchdog of its own.
    if (watchdogRunning_ && !watchdogCancel_) return;
    if (watchdogThread_.joinable()) watchdogThread_.join();
    watchdogRunning_ = true;
    watchdogCancel_ = 0;
    watchdogThread_ = std::thread([this] { watchdogThread(); });
}

void MainWindow::stopWatchdog() {
    {
        std::lock_guard<std::mutex> l(watchdogMutex_);
        watchdogCancel_ = 1;
    }
    watchdogWake_.notify_all();
}

void MainWindow::cancelPrgStart() {
    std::lock_guard<std::mutex> l(prgStartMutex_);
    if (prgStartEnded_ || prgStartCancelFd_ < 0) return;
    prgStopDue_ = 1;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(prgStartCancelFd_, &one, sizeof one);
}

void MainWindow::stopRun() {
    if (!runActive_) return;
    cfg.abbruch = 1;
    cancelPrgStart();
}

void MainWindow::startWorker(std::thread& t, void (MainWindow::*body)()) {
    if (t.joinable()) t.join();
    ++activeWorkers_;
    const bool mailImport = &t == &mailImportThread_;
    const bool newsImport = &t == &newsImportThread_;
    t = std::thread([this, body, mailImport, newsImport] {
        if (mailImport || newsImport) importThread(mailImport);
        else (this->*body)();
        if (--activeWorkers_ == 0 && endRunPending_.exchange(false)) post(CMD_END_RUN);
    });
}

void MainWindow::startStopCommand() {
    shortLived_.emplace_back([this] { runPrgStop(); });
}

void MainWindow::joinWorkers() {
    for (std::thread* t : {&scanThread_, &prgStartThread_, &mailExportThread_, &newsExportThread_,
                           &mailImportThread_, &newsImportThread_})
        if (t->joinable()) t->join();
    stopWatchdog();
    if (watchdogThread_.joinable()) watchdogThread_.join();
    for (auto& t : shortLived_)
        if (t.joinable()) t.join();
    shortLived_.clear();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (runActive_) {
        // Closing during a run stops it and waits for the stages, which all
        // poll the stop flag, before anything they use goes away.
        stopRun();
        joinWorkers();
    }
    if (workingWindow_) {
        workingWindow_->close();
        delete workingWindow_;
        workingWindow_ = nullptr;
    }
    const QVRect r = fromQRect(geometry());
    if (!(r == cfg.mainWindow)) {
        cfg.mainWindow = r;
        cfg.settingsChanged = 1;
    }
    e->accept();
    QCoreApplication::quit();
}

// ---- workers ----

void MainWindow::scanThread() {
    if (mailTicked_) runStages().scanMailAreas();
    if (newsTicked_) runStages().scanNewsAreas();
    cfg.postIndicator(0, 0);
    cfg.postText(0, nullptr);
    if (!cfg.abbruch) {
        runPrgStart();
    } else {
        prgStopDue_ = 0;
        post(CMD_CLOSE_PROGRESS);
    }
}

void MainWindow::runPrgStart() {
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
    const pid_t pid = spawnShell(cfg.prgStart, &error);
    if (pid < 0) {
        printfLog(0, txt::commandStartFailed, error);
        post(CMD_PRGSTART_DONE);
        return;
    }
    int status = 0;
    bool cancelled = false;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            const int err = errno;
            prgStartEnded_ = 1;
            printfLog(0, txt::commandWaitFailed, err);
            post(CMD_PRGSTART_DONE);
            return;
        }
        pollfd p{prgStartCancelFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            cancelled = true;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> l(prgStartMutex_);
        prgStartEnded_ = 1;
    }
    if (cancelled) {
        // The command keeps running; it is reaped at the end of the run.
        QMetaObject::invokeMethod(this, [this, pid] { abandonedCommands_.push_back(pid); });
    }
    if (!cfg.abbruch) {
        const int result = resultOf(status);
        if (result != 0) printfLog(0, txt::commandFailed, cfg.prgStart, result);
        else printfLog(1, txt::commandDone, cfg.prgStart);
        post(CMD_PRGSTART_DONE);
    } else {
        post(CMD_END_RUN);
    }
}

void MainWindow::exportMailThread() {
    putsLog(txt::mailExportStart, 1);
    switch (cfg.exportMail) {
        case transportTcpip:
            if (cfg.POP3server.empty() && cfg.SMTPserver.empty()) {
                putsLog(txt::mailExportNoServer, 0);
                cfg.addError(errMailExport);
            } else if (tcpip_.exportSMTPMail) {
                tcpip_.exportSMTPMail();
            }
            break;
        case transportSoup:
        case transportUucp:
            runStages().exportMail[cfg.exportMail]();
            break;
        default:
            break;
    }
    cfg.postIndicator(0, 0);
    cfg.postText(0, nullptr);
    post(cfg.abbruch ? CMD_CLOSE_PROGRESS : CMD_MAILEXPORT_DONE);
}

void MainWindow::exportNewsThread() {
    putsLog(txt::newsExportStart, 1);
    bool transferred = true;
    switch (cfg.exportNews) {
        case transportTcpip:
            if (cfg.NNTPserver.empty()) {
                putsLog(txt::newsNoServer, 0);
                cfg.addError(errNewsExport);
                transferred = false;
            } else if (tcpip_.exportNNTPNews) {
                tcpip_.exportNNTPNews(1);
            }
            break;
        case transportSoup:
        case transportUucp:
            runStages().exportNews[cfg.exportNews]();
            break;
        default:
            break;
    }
    if (transferred) {
        cfg.postIndicator(1, 0);
        cfg.postText(1, nullptr);
    }
    if (importsRunning_ != 0 && !cfg.abbruch) post(CMD_START_IMPORT);
    else post(CMD_CLOSE_PROGRESS);
}

void MainWindow::importThread(bool mail) {
    putsLog(mail ? txt::mailImportStart : txt::newsImportStart, 1);
    const int transport = mail ? cfg.importMail : cfg.importNews;
    const unsigned bit = mail ? errMailImport : errNewsImport;
    int n = 0;
    bool skipped = false;
    switch (transport) {
        case transportTcpip:
            if ((mail ? cfg.POP3server : cfg.NNTPserver).empty()) {
                putsLog(mail ? txt::mailImportNoServer : txt::newsNoServer, 0);
                skipped = true;
            } else if (mail && tcpip_.importPOP3Mail) {
                n = tcpip_.importPOP3Mail();
                if (!cfg.abbruch && newsTicked_ && cfg.newGroups && cfg.importNews == transportTcpip &&
                    tcpip_.getNewGroups)
                    tcpip_.getNewGroups(nullptr);
            } else if (!mail && tcpip_.importNNTPNews) {
                n = tcpip_.importNNTPNews();
            }
            break;
        case transportSoup:
            n = mail ? runStages().importMail[1]() : runStages().importNews[1]();
            break;
        case transportUucp:
            if ((mail ? cfg.uucpMail : cfg.uucpNews).empty()) {
                putsLog(mail ? txt::uucpMailDirMissing : txt::uucpNewsDirMissing, 0);
                skipped = true;
            } else {
                n = mail ? runStages().importMail[2]() : runStages().importNews[2]();
            }
            break;
        default:
            break;
    }
    if (skipped) {
        cfg.addError(bit);
        --importsRunning_;
    } else {
        if (mail) {
            cfg.postIndicator(0, 0);
            cfg.postText(0, nullptr);
        }
        if (importsRunning_ == 1 && prgStopDue_.exchange(0)) {
            stopWatchdog();
            QMetaObject::invokeMethod(this, [this] { startStopCommand(); });
        }
        --importsRunning_;
        if (linkTicked_ && n != 0) {
            while (linkingBusy_.test_and_set()) std::this_thread::sleep_for(std::chrono::seconds(1));
            const int bar = cfg.importNews == transportTcpip ? cfg.maxThreads + 1 : 2;
            if (mail) runStages().linkMailReplies(bar);
            else runStages().linkNewsReplies(bar);
            linkingBusy_.clear();
        }
    }
    // The import that ends last closes the progress window, after its reply
    // linking.
    if (--importsFinishing_ == 0) post(CMD_CLOSE_PROGRESS);
}

void MainWindow::watchdogThread() {
    {
        std::unique_lock<std::mutex> l(watchdogMutex_);
        for (int i = 0; i < cfg.watchdog; ++i) {
            if (watchdogWake_.wait_for(l, std::chrono::seconds(1), [this] { return watchdogCancel_ != 0; })) {
                watchdogRunning_ = false;
                return;
            }
        }
    }
    putsLog(txt::watchdogExpired, 0);
    if (!cfg.prgStop.empty() && !skipPrograms_) {
        printfLog(1, txt::commandStarting, cfg.prgStop);
        int error = 0;
        runShellAndWait(cfg.prgStop, &error);
    }
    closeLog();
    // Exit codes carry 8 bits on Linux, so the watchdog's 0x100 cannot be
    // one: the process ends by SIGALRM instead, which no caller can take for
    // success, and the log holds the run's errors.
    std::signal(SIGALRM, SIG_DFL);
    ::raise(SIGALRM);
    ::_exit(static_cast<int>(cfg.errorFlags.load() & 0xff) | 0x80);
}

void MainWindow::runPrgStop() {
    if (cfg.prgStop.empty() || skipPrograms_) return;
    printfLog(1, txt::commandStarting, cfg.prgStop);
    int error = 0;
    const int result = runShellAndWait(cfg.prgStop, &error);
    if (result != 0) printfLog(0, txt::commandFailed, cfg.prgStop, result);
    else printfLog(1, txt::commandDone, cfg.prgStop);
}
