/*
 * Builds the main window's menus, its three run buttons and its four check boxes, and routes every
 * menu item, button and posted command through command(). Stages report progress through
 * WindowSink, which only posts commands. event() then receives them on the window's event loop and
 * passes them to the working window. As the RunHost, the window carries out the run control's
 * steps: posting commands, enabling items, and making and dropping the progress window. The run
 * control must exist before the controls are built, and menus and controls must exist before the
 * command line is applied. Settings are read from and written to the global cfg.
 */
#include "app/mainwindow.h"

#include "app/commands.h"
#include "app/msgbox.h"
#include "app/runcore/commandline.h"
#include "app/runcore/tcpiplibrary.h"
#include "app/windows/areaswindow.h"
#include "app/windows/filterareaeditor.h"
#include "app/windows/killlisteditor.h"
#include "app/windows/logwindow.h"
#include "app/windows/mailinglisteditor.h"
#include "app/windows/pgplistwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "core/version.h"
#include "engine/newsfiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Turns stage progress into commands posted to the target, so the widgets are touched only when
// the window's event loop handles them.
class WindowSink : public EventSink {
public:
    explicit WindowSink(QObject* target) : target_(target) {}
    // False when the bar has no value command (progressValueId below zero). Otherwise the value
    // travels as the command's value.
    bool progressValue(int bar, int value) override {
        const int id = progressValueId(bar);
        if (id < 0) return false;
        postCommand(target_, id, value);
        return true;
    }
    // The text travels in the command's text field, with a value of 0.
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

// Plain resource text, used here for dialog titles.
QString qtext(TextId id) { return QString::fromStdString(resString(id)); }
// Menu titles and items, buttons and check boxes: with their mnemonic.
QString wtext(TextId id) { return QString::fromStdString(widgetText(id)); }

// Built from cfg.logPath(); openSettings reloads the log window under a fresh title when the log
// file changes.
QString logWindowTitle() { return "Quorvane - " + QString::fromStdString(cfg.logPath()); }

}  // namespace

// run_ is made in the initializer list because buildControls already pushes box states into it.
// The RunHost cast hands the run control this window's step interface.
MainWindow::MainWindow(const QString& title, const CommandLine& commandLine)
    : sink_(std::make_unique<WindowSink>(this)),
      run_(std::make_unique<RunControl>(static_cast<RunHost&>(*this))) {
    setWindowTitle(title);
    buildMenus();
    buildControls();
    switchEntry_ = std::make_unique<SwitchEntry>(this, "Quorvane");

    // With no stored rectangle the window is sized to its hint, but at least 320x160, and centred.
    // A hint of 280x200 gives 320x200.
    if (cfg.mainWindow.isEmpty()) {
        adjustSize();
        resize(minimumSizeHint().expandedTo(QSize(320, 160)));
        centreWindow(this, nullptr);
    } else {
        placeAt(this, cfg.mainWindow);
    }

    // Must follow buildMenus and buildControls: it writes into boxes_ and into
    // actions_[CMD_DEBUG].
    applyCommandLine(commandLine);

    // No binding when the command line was rejected, since the window is already on its way to
    // closing.
    if (!closing_) bindTcpipLibrary();
    // Posted rather than opened directly, so the log window opens once the event loop runs.
    if (cfg.showLog) post(CMD_LOG_WINDOW);
    // buttons_[2] is the send-and-fetch button, which buildControls also makes the default.
    buttons_[2]->setFocus();
}

MainWindow::~MainWindow() {
    // The stages post to this window: they end before it goes.
    run_.reset();
    tcpipLibrary().unload();
}

void MainWindow::buildMenus() {
    // Every item is stored in actions_ under its command id and triggers command(id). A menu item
    // and the button with the same id therefore do the same thing.
    auto add = [this](QMenu* menu, int id, TextId text) {
        QAction* a = menu->addAction(wtext(text));
        actions_[id] = a;
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        return a;
    };
    QMenu* run = menuBar()->addMenu(wtext(txt::menuRun));
    QMenu* config = menuBar()->addMenu(wtext(txt::menuSettings));
    QMenu* help = menuBar()->addMenu(wtext(txt::help));
    add(run, CMD_IMPORT, txt::runFetch);
    add(run, CMD_EXPORT, txt::runSend);
    add(run, CMD_EXCHANGE, txt::runSendAndFetch);
    run->addSeparator();
    add(run, CMD_READ_NEWSTIME, txt::menuReadNewsTime);
    // Writing the news time is offered only while cfg.newstime is nonzero. setRunItemsEnabled,
    // fileDialog and openSettings keep to the same rule.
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
    QMenu* pgp = config->addMenu(wtext(txt::menuPgp));
    // The submenu's own action is stored so that setRunItemsEnabled can disable the whole PGP
    // submenu at once.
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
    // Box ids 1002 to 1005 map to boxes_ indexes 0 to 3 by id - 1002. For example, 1004 (keep
    // files) goes to boxes_[2].
    const struct {
        int id;
        TextId text;
        bool ticked;
        int row, col;
        RunControl::Box box;
    } boxes[] = {
        {1002, txt::checkMail, true, 0, 0, RunControl::mailBox},
        {1003, txt::checkNews, true, 1, 0, RunControl::newsBox},
        {1004, txt::checkKeepFiles, false, 0, 1, RunControl::keepBox},
        {1005, txt::checkLinkReplies, true, 1, 1, RunControl::linkBox},
    };
    // The run control keeps the states for the workers.
    for (const auto& b : boxes) {
        auto* box = new QCheckBox(wtext(b.text), canvas);
        box->setChecked(b.ticked);
        grid->addWidget(box, b.row, b.col);
        boxes_[b.id - 1002] = box;
        const RunControl::Box which = b.box;
        // The initial state is set on the run control here; every later toggle is forwarded by the
        // connection below.
        run_->setTicked(which, b.ticked);
        connect(box, &QCheckBox::toggled, this, [this, which](bool on) { run_->setTicked(which, on); });
    }
    // Row 2 stretches, so extra height falls between the boxes and the buttons.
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
    // Indexing by id - CMD_IMPORT, as button() also does, relies on the three run ids being
    // consecutive.
    for (const auto& b : buttons) {
        auto* button = new QPushButton(wtext(b.text), canvas);
        grid->addWidget(button, b.row, b.col, 1, b.span);
        buttons_[b.id - CMD_IMPORT] = button;
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
    }
    buttons_[2]->setDefault(true);
    setCentralWidget(canvas);
}

// find rather than operator[], so an unknown id yields nullptr instead of adding an empty entry.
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

void MainWindow::applyCommandLine(const CommandLine& cl) {
    // The callback answers each confirmation box: true for OK. The returned flag marks a rejected
    // command line.
    const bool rejected = ::applyCommandLine(cl, [](const std::string& text) {
        return messageBox("Quorvane", text, BoxIcon::Warning, BoxButtons::OkCancel) == BoxAnswer::Ok;
    });
    // Same order as boxes_: mail, news, keep, link. Only options given on the command line
    // override a box. setChecked fires toggled, which passes the state on to the run control.
    const std::optional<bool> states[] = {cl.mail, cl.news, cl.keep, cl.link};
    for (int i = 0; i < 4; ++i)
        if (states[i]) boxes_[i]->setChecked(*states[i]);
    if (cl.debug) actions_[CMD_DEBUG]->setChecked(true);
    run_->setSkipPrograms(cl.skipPrograms);
    run_->setBatchMode(cl.batch());
    // The close is queued with a zero timer, so it happens after construction, in the event loop.
    // closing_ also stops bindTcpipLibrary from running.
    if (rejected) {
        commandLineRejected_ = true;
        closing_ = true;
        QTimer::singleShot(0, this, &QWidget::close);
    } else if (const int id = cl.runCommand()) {
        post(id);
    }
}

int MainWindow::loadTcpipLibrary() { return tcpipLibrary().load(cfg.programDir); }

bool MainWindow::bindTcpipLibrary() {
    // Nothing to do, and success, when the library is already loaded or no import or export
    // transport is TCP/IP.
    if (tcpipLoaded() ||
        !(cfg.importMail == transportTcpip || cfg.importNews == transportTcpip ||
          cfg.exportMail == transportTcpip || cfg.exportNews == transportTcpip))
        return true;
    if (loadTcpipLibrary() == 0) return true;
    // A batch run shows no box; it sets closing_ and closes the window through the event loop.
    if (batchMode()) {
        closing_ = true;
        QTimer::singleShot(0, this, &QWidget::close);
        return false;
    }
    // Ending here would end every later interactive start too, once a TCP/IP
    // transport is saved: the person sees why and keeps the other transports
    // (and the settings, to mend it).
    messageBox("Quorvane", formatText(txt::tcpipUnavailableBox, tcpipLibrary().failureLine()),
               BoxIcon::Error, BoxButtons::Ok);
    return false;
}

bool MainWindow::tcpipLoaded() const { return tcpipLibrary().loaded(); }

void MainWindow::raiseToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

bool MainWindow::event(QEvent* e) {
    // Commands posted by post() and by WindowSink arrive here and are handled in the window's
    // thread.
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
    // Enabling everything would also enable writing the news time, so it is turned off again while
    // cfg.newstime is 0.
    if (enabled && cfg.newstime == 0) actions_[CMD_WRITE_NEWSTIME]->setEnabled(false);
}

void MainWindow::fileDialog(int id) {
    // Example: CMD_WRITE_NEWSRC gives open false and time false, so a save dialog titled
    // writeNewsrcTitle starts at Quorvane.nrc in the profile folder.
    const bool open = id == CMD_READ_NEWSTIME || id == CMD_READ_NEWSRC;
    const bool time = id == CMD_READ_NEWSTIME || id == CMD_WRITE_NEWSTIME;
    const TextId title = id == CMD_READ_NEWSTIME    ? txt::readNewsTimeTitle
                         : id == CMD_WRITE_NEWSTIME ? txt::writeNewsTimeTitle
                         : id == CMD_READ_NEWSRC    ? txt::readNewsrcTitle
                                                    : txt::writeNewsrcTitle;
    // The article numbers go with the profile, as the program's other files.
    const QString initial = time ? QString("newstime") : QString::fromStdString(cfg.inProfileFolder("Quorvane.nrc"));
    const QString file = chooseFile(this, qtext(title), initial, !open);
    // An empty name means the dialog was cancelled, and nothing is read or written.
    if (file.isEmpty()) return;
    const std::string path = file.toStdString();
    switch (id) {
        case CMD_READ_NEWSTIME: readNewsTime(path); break;
        case CMD_WRITE_NEWSTIME: writeNewsTime(path); break;
        case CMD_READ_NEWSRC: readNewsrc(path); break;
        default: writeNewsrc(path); break;
    }
    // After any of the four file steps, the write item comes on once cfg.newstime is nonzero, but
    // not during a run, where setRunItemsEnabled owns the state.
    if (cfg.newstime != 0 && !runActive()) actions_[CMD_WRITE_NEWSTIME]->setEnabled(true);
}

bool MainWindow::command(int id, long value, const std::string& text) {
    // Progress ids are tried first, then the run control's commands, then the menu commands.
    // Progress for a missing working window is dropped but still counts as handled.
    if (const int bar = barOfValueId(id); bar >= 0) {
        if (workingWindow_) workingWindow_->setValue(bar, static_cast<int>(value));
        return true;
    }
    if (const int bar = barOfTextId(id); bar >= 0) {
        if (workingWindow_) workingWindow_->setBarText(bar, text);
        return true;
    }
    if (run_->command(id)) return true;
    switch (id) {
        case CMD_READ_NEWSTIME:
        case CMD_WRITE_NEWSTIME:
        case CMD_READ_NEWSRC:
        case CMD_WRITE_NEWSRC:
            fileDialog(id);
            return true;
        case CMD_EXIT:
            // Exit is posted, so the window closes after the menu action returns.
            post(CMD_CLOSE_MAIN);
            return true;
        case CMD_CLOSE_MAIN:
            close();
            return true;
        case CMD_AREAS: {
            if (runActive()) return true;  // the run reads the areas
            AreasWindow areas(this);
            areas.showModally();
            return true;
        }
        case CMD_EMAIL_KILLS: {
            if (runActive()) return true;
            KillsWindow kills(this, 0);
            kills.showModally();
            return true;
        }
        case CMD_SETTINGS:
            openSettings();
            return true;
        case CMD_LOG_WINDOW:
            openLogWindow();
            return true;
        case CMD_LOGWINDOW_CLOSED:
            // The log window reports its own close. The pointer is cleared, and the cleared
            // showLog is marked for saving.
            actions_[CMD_LOG_WINDOW]->setChecked(false);
            logWindow_ = nullptr;
            cfg.showLog = 0;
            cfg.settingsChanged = 1;
            return true;
        case CMD_MAILING_LISTS: {
            if (runActive()) return true;  // the run reads the lists
            MailingListEditor lists(this);
            lists.showModally();
            return true;
        }
        case CMD_FILTER_AREAS: {
            if (runActive()) return true;
            FilterAreaEditor filters(this);
            filters.showModally();
            return true;
        }
        case CMD_PGP_SIGN:
        case CMD_PGP_NOSIGN:
        case CMD_PGP_DECODE:
        case CMD_PGP_ENCODE:
        case CMD_PGP_ENCODESIGN: {
            if (runActive()) return true;
            PgpListWindow pgp(this, *pgpListKind(id));
            pgp.showModally();
            return true;
        }
        case CMD_DEBUG: {
            // Debugging and file tracing are switched together, and the check mark follows
            // cfg.debug.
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
            showHelp();
            return true;
        case CMD_ABOUT:
            messageBox("Quorvane - " + resString(txt::aboutTitle),
                       "Quorvane\n\n" + resString(txt::aboutVersion) + " " + QV_VERSION, BoxIcon::None,
                       BoxButtons::Ok);
            return true;
        default:
            return false;
    }
}

void MainWindow::openSettings() {
    // The log name is kept before the notebook runs, to tell afterwards whether it changed.
    const std::string log = cfg.log;
    {
        SettingsNotebook notebook(2000, this, "Quorvane - " + qtext(txt::settingsTitle));
        // The notebook's scope ends here, so it is gone before its settings are read back below.
        runModal(notebook);
    }
    actions_[CMD_WRITE_NEWSTIME]->setEnabled(cfg.newstime != 0);
    // The notebook may have named another log file: the window shows its lines.
    if (logWindow_ && cfg.log != log) logWindow_->reload(logWindowTitle());
    // A transport may have been switched to TCP/IP, so binding is tried again.
    bindTcpipLibrary();
}

void MainWindow::openLogWindow() {
    // A second request only brings the existing window to the front.
    if (logWindow_) {
        if (logWindow_->isMinimized()) logWindow_->showNormal();
        logWindow_->raise();
        logWindow_->activateWindow();
        actions_[CMD_LOG_WINDOW]->setChecked(true);
        return;
    }
    logWindow_ = new LogWindow(26100, this, logWindowTitle());
    actions_[CMD_LOG_WINDOW]->setChecked(true);
    // Opening the log window is remembered in the settings, so it opens again at the next start.
    if (cfg.showLog == 0) {
        cfg.showLog = 1;
        cfg.settingsChanged = 1;
    }
}

// ---- the run control's window steps ----

void MainWindow::post(int id, long value, std::string text) { postCommand(this, id, value, std::move(text)); }

void MainWindow::createProgressWindow() {
    if (workingWindow_) return;
    // Does nothing when a working window exists. The last argument is whether news is imported
    // other than by TCP/IP.
    workingWindow_ = new WorkingWindow(25000, this, cfg.importNews != transportTcpip);
}

void MainWindow::showProgressWindow() {
    workingWindow_->show();
    workingWindow_->activateWindow();
}

void MainWindow::closeProgressWindow() { workingWindow_->close(); }

void MainWindow::dropProgressWindow() {
    if (workingWindow_) {
        // Deleted later, as this may run inside the working window's own event handling;
        // closeEvent instead deletes it at once.
        workingWindow_->deleteLater();
        workingWindow_ = nullptr;
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Closing during a run stops it and waits for the stages, which all poll
    // the stop flag, before anything they use goes away.
    if (runActive()) run_->stopAndWait();
    if (workingWindow_) {
        workingWindow_->close();
        delete workingWindow_;
        workingWindow_ = nullptr;
    }
    // Open at shut-down: it reopens at the next start (showLog stays set).
    if (logWindow_) {
        // Detached first, so its close does not post CMD_LOGWINDOW_CLOSED back and clear showLog.
        logWindow_->forgetOwner();
        logWindow_->close();
    }
    // The constructor places the window at this rectangle at the next start.
    storeRect(this, cfg.mainWindow);
    e->accept();
    // Ends the event loop, so the program leaves once the main window is closed.
    QCoreApplication::quit();
}
