// A new user's first sessions, tried for real: a fresh profile (own HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR), a real X server with a window
// manager (Xvfb and openbox), and real servers (Dovecot, aiosmtpd, INN) in a
// network namespace of its own; needs root.
//
// The program itself runs twice, each time through its normal start-up and
// shut-down. First start: the user moves the main window, fills in the
// settings (POP3, SMTP, NNTP, the e-mail area), adds two news areas, opens the
// log window, fetches, writes a mail and an article, sends and fetches again,
// then ends the program. Second start: every setting, every area and every
// window must be where the first start left them, and what was sent must be
// on the servers. The steps are driven through the real widgets, as a person
// would use them; every message box is reported.
//
// cmake --build build --target trial   (writes its report and files under build/trial)

#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/runcore/runcommands.h"
#include "app/startup.h"
#include "app/tests/x11session_helper.h"
#include "app/windows/areadialog.h"
#include "app/windows/areaswindow.h"
#include "app/windows/logwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/settingspageemailarea.h"
#include "app/windows/settingspageexport.h"
#include "app/windows/settingspagegeneral.h"
#include "app/windows/settingspageimport.h"
#include "app/windows/settingspagetcpip.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/squishmsg.h"
#include "testpeers/testpeers.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- inside the program: the user's steps ----

int failures = 0;

// Flushes at once, so each line reaches the shared output before anything that process writes
// later, even if it is then killed.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Every failure raises the count that script() writes to the phase's failures file.
void check(bool ok, const std::string& what) {
    report(std::string(ok ? "ok    " : "FAIL  ") + what);
    if (!ok) ++failures;
}

// An unset variable comes back as an empty string, which is how a phase-less process is told
// apart.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs the event loop in slices of at most 20 ms and tests done after each, sleeping 5 ms between
// slices. It returns false once the limit passes. Because it processes events itself, it can wait
// inside a modal window's callback without freezing the windows.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Shown, framed by the window manager, and no longer moving.
bool settled(QWidget* w) {
    // A frame top above the client top means the window manager has added its decoration. Before
    // that, the geometry is not final.
    if (!pump([&] { return w->isVisible() && w->frameGeometry().top() < w->geometry().top(); })) return false;
    QRect last = w->geometry();
    // Stillness means ten polls in a row with equal geometry, and any change resets the count to
    // 0. Each poll includes the 5 ms sleep.
    int same = 0;
    return pump([&] {
        same = w->geometry() == last ? same + 1 : 0;
        last = w->geometry();
        return same >= 10;
    });
}

// Gives the "x y w h" form stored in the notes file; the second start compares it as a plain
// string.
std::string text(const QRect& r) {
    return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
           std::to_string(r.height());
}

// What the first start saw, for the second: "key value" lines.
std::map<std::string, std::string> readNotes(const fs::path& file) {
    // Lines without a space are skipped, and a repeated key keeps its last value. A missing file
    // gives an empty map, so every later comparison meets an empty string and fails.
    std::map<std::string, std::string> notes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        if (blank != std::string::npos) notes[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return notes;
}

// A person moving a window with the mouse: the frame goes to the point.
void moveBy(QWidget* w, int x, int y, int width, int height) {
    // The outcome of settled() is dropped here. A window that never settles shows up only in the
    // later geometry checks.
    w->move(x, y);
    w->resize(width, height);
    settled(w);
}

// Null when no modal window is active or it is of another type.
template <class W>
W* modal() {
    return qobject_cast<W*>(QApplication::activeModalWidget());
}

// Runs `act` once the modal window of type W is up, while `open` opens it.
template <class W>
void withModal(const std::function<void(W&)>& act, const std::function<void()>& open) {
    // open() usually blocks in the modal window's own event loop. The zero-delay timer fires
    // inside that loop and retries every 20 ms until a visible W is modal, then runs act once. act
    // must close the window so that open() can return.
    struct State {
        bool seen = false;
        bool over = false;
    };
    auto state = std::make_shared<State>();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [state, poll, act] {
        if (state->over) return;
        if (W* w = modal<W>(); w && w->isVisible()) {
            state->seen = true;
            settled(w);
            act(*w);
        } else {
            QTimer::singleShot(20, [poll] { (*poll)(); });
        }
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
    open();
    // Clearing the function breaks the cycle between the closure and the shared holder it
    // captures.
    state->over = true;
    *poll = nullptr;
    // Reports whether act ever ran, that is, whether the window came up at all.
    check(state->seen, std::string("window opened: ") + W::staticMetaObject.className());
}

// Null until the program has created its main window.
MainWindow* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<MainWindow*>(w)) return m;
    return nullptr;
}

// One run from a main window button; the progress window's place while it is up.
QRect run(MainWindow* m, int command, const char* what) {
    // The run counts as ended once the ended-run counter passes its value from before the click
    // and no run is active, within 120 s. The progress window's place is taken the first time it
    // is both visible and framed, so later moves are not seen. A null rect means it was never seen
    // framed.
    const int before = m->runsEnded();
    m->button(command)->click();
    QRect progress;
    const bool ended = pump(
        [&] {
            if (WorkingWindow* w = m->currentWorkingWindow(); w && w->isVisible() && progress.isNull())
                if (w->frameGeometry().top() < w->geometry().top()) progress = w->geometry();
            return m->runsEnded() > before && !m->runActive();
        },
        120s);
    check(ended, std::string(what) + " ended");
    check(!progress.isNull(), std::string(what) + ": progress window shown at " + text(progress));
    return progress;
}

// Filled by the hook in installScript, for every box this process shows. It must stay empty for
// the phase to pass.
std::vector<std::string> boxes;

// Each window is placed, left to settle, and its geometry written as a notes line right away, for
// secondStart to compare after the restart.
void firstStart(MainWindow* m, std::ofstream& notes) {
    const fs::path dir = env("QVTRIAL_DIR");
    settled(m);
    moveBy(m, 140, 110, 460, 260);
    notes << "main " << text(m->geometry()) << "\n";

    withModal<SettingsNotebook>(
        [&](SettingsNotebook& nb) {
            nb.generalPage->name->setText("Ann Example");
            nb.generalPage->fAddress->setText("2:240/5000.1");
            nb.generalPage->iAddress->setText("ann@example.org");
            // The e-mail area lies in the squish folder, which the first fetch has to create.
            nb.generalPage->emailAreaPath->setText(QString::fromStdString((dir / "squish" / "email").string()));
            nb.importPage->mail->button(transportTcpip)->setChecked(true);
            nb.importPage->news->button(transportTcpip)->setChecked(true);
            nb.exportPage->mail->button(transportTcpip)->setChecked(true);
            nb.exportPage->news->button(transportTcpip)->setChecked(true);
            nb.tcpipPage->pop3Server->setText("127.0.0.1");
            nb.tcpipPage->pop3User->setText(QString::fromStdString(env("QVTRIAL_POP_USER")));
            nb.tcpipPage->pop3Pass->setText(QString::fromStdString(env("QVTRIAL_POP_PASS")));
            nb.tcpipPage->smtpServer->setText("127.0.0.1");
            nb.tcpipPage->domain->setText("example.org");
            nb.tcpipPage->nntpServer->setText("127.0.0.1");
            moveBy(&nb, 60, 40, 1000, 820);
            notes << "settings " << text(nb.geometry()) << "\n";
            nb.close();
        },
        [&] { m->action(CMD_SETTINGS)->trigger(); });
    // Choosing the TCP/IP transports must have made the main window bind its transfer library.
    check(m->tcpipLoaded(), "TCP/IP transfer library bound after the settings");

    withModal<AreasWindow>(
        [&](AreasWindow& areas) {
            for (const char* group : {"test.one", "test.two"}) {
                withModal<AreaDialog>(
                    [&](AreaDialog& d) {
                        d.field(AreaDialog::Name)->setText(group);
                        // The folder name is the group name without its first dot, so test.one
                        // lives in squish/testone, where the article is written later.
                        std::string leaf = group;
                        leaf.erase(leaf.find('.'), 1);
                        d.field(AreaDialog::Path)->setText(QString::fromStdString((dir / "squish" / leaf).string()));
                        // Taken without waiting for the dialog to settle, and compared as is after
                        // the restart.
                        notes << "dialog " << text(d.geometry()) << "\n";
                        d.okButton()->click();
                    },
                    [&] { areas.button(AreasWindow::idNew)->click(); });
            }
            moveBy(&areas, 200, 160, 820, 360);
            notes << "areas " << text(areas.geometry()) << "\n";
            areas.button(AreasWindow::idOk)->click();
        },
        [&] { m->action(CMD_AREAS)->trigger(); });
    // Read from the global configuration after the areas window has closed through OK.
    check(cfg.areaCount == 2, "two areas stored");

    m->action(CMD_LOG_WINDOW)->trigger();
    check(m->logWindow() != nullptr, "log window opened");
    if (LogWindow* log = m->logWindow()) {
        moveBy(log, 640, 420, 600, 360);
        notes << "log " << text(log->geometry()) << "\n";
    }

    run(m, CMD_IMPORT, "first fetch");
    // email.sqd is the Squish base file for the e-mail area path given in the settings.
    check(fs::is_directory(dir / "squish") && fs::exists(dir / "squish" / "email.sqd"),
          "first fetch made the areas' folder and stored the mail");
    // The user writes a mail and an article with the Fido editor.
    check(squishmsg((dir / "squish" / "email").string().c_str(), "Hello Bob,\rthis is my first mail.\r", "Ann Example",
                    "2:240/5000.1", "bob@example.net", "Trial mail", nullptr, nullptr, MSGLOCAL) > 0,
          "mail written into the e-mail area");
    // Like the mail above, the article goes into its Squish base with \r line ends and the local
    // flag, so the send run finds it. A positive return is required.
    check(squishmsg((dir / "squish" / "testone").string().c_str(), "Hello group,\rmy first article.\r",
                    "Ann Example", "2:240/5000.1", "All", "Trial article", nullptr, nullptr, MSGLOCAL) > 0,
          "article written into test.one");
    // The send comes before the second fetch, so the progress place noted is the one from the last
    // run before the exit.
    run(m, CMD_EXPORT, "send");
    const QRect progress = run(m, CMD_IMPORT, "second fetch");
    notes << "progress " << text(progress) << "\n";
    // Only recorded for the report file. secondStart compares the "progress" line, not this one.
    notes << "progressStored " << text(toQRect(cfg.workingWindow)) << "\n";
    // Ending through the menu action takes the program's own shut-down path.
    m->action(CMD_EXIT)->trigger();
}

// Checks run without any new input. Windows and settings must come back from what the first start
// left, and a key missing from the notes compares against an empty string.
void secondStart(MainWindow* m) {
    const fs::path dir = env("QVTRIAL_DIR");
    auto notes = readNotes(dir / "notes.txt");
    settled(m);
    check(text(m->geometry()) == notes["main"], "main window at " + text(m->geometry()) + ", left at " + notes["main"]);
    // The log window is not opened here; the program must reopen it by itself, hence the wait.
    check(pump([&] { return m->logWindow() != nullptr; }), "log window reopened");
    if (LogWindow* log = m->logWindow()) {
        settled(log);
        check(text(log->geometry()) == notes["log"], "log window at " + text(log->geometry()) + ", left at " + notes["log"]);
        check(log->windowTitle().toStdString() == "Quorvane - " + cfg.logPath(), "log window title " + log->windowTitle().toStdString());
    }
    check(cfg.name == "Ann Example" && cfg.iAddress == "ann@example.org" && cfg.fAddress == "2:240/5000.1",
          "name and addresses kept");
    check(cfg.POP3server == "127.0.0.1" && cfg.POP3user == env("QVTRIAL_POP_USER") &&
              cfg.POP3pass == env("QVTRIAL_POP_PASS") && cfg.SMTPserver == "127.0.0.1" &&
              cfg.NNTPserver == "127.0.0.1" && cfg.domain == "example.org",
          "servers and accounts kept");
    check(cfg.importMail == transportTcpip && cfg.importNews == transportTcpip && cfg.exportMail == transportTcpip &&
              cfg.exportNews == transportTcpip,
          "transports kept");
    check(cfg.emailArea.path == (dir / "squish" / "email").string(), "e-mail area path kept");

    withModal<SettingsNotebook>(
        [&](SettingsNotebook& nb) {
            check(text(nb.geometry()) == notes["settings"],
                  "settings at " + text(nb.geometry()) + ", left at " + notes["settings"]);
            check(nb.tcpipPage->pop3Server->text() == "127.0.0.1" && nb.generalPage->name->text() == "Ann Example",
                  "settings fields filled");
            nb.close();
        },
        [&] { m->action(CMD_SETTINGS)->trigger(); });

    withModal<AreasWindow>(
        [&](AreasWindow& areas) {
            check(text(areas.geometry()) == notes["areas"],
                  "areas window at " + text(areas.geometry()) + ", left at " + notes["areas"]);
            std::string names;
            // Each name gets a trailing space, so the expected string ends with one.
            for (const ListRow& r : areas.model()->rows()) names += r.cells[0] + " ";
            check(names == "test.one test.two ", "areas listed: " + names);
            // Row 0 is test.one, so Change opens that area's dialog.
            areas.selectRow(0);
            withModal<AreaDialog>(
                [&](AreaDialog& d) {
                    check(text(d.geometry()) == notes["dialog"],
                          "area dialog at " + text(d.geometry()) + ", left at " + notes["dialog"]);
                    // toLong() gives 0 for a non-number, so only a positive number shows that the
                    // fetches stored how far test.one was read.
                    check(d.field(AreaDialog::LastNum)->text().toLong() > 0,
                          "test.one fetched up to article " + d.field(AreaDialog::LastNum)->text().toStdString());
                    // Cancel leaves the area as it was.
                    d.cancelButton()->click();
                },
                [&] { areas.button(AreasWindow::idChange)->click(); });
            areas.button(AreasWindow::idCancel)->click();
        },
        [&] { m->action(CMD_AREAS)->trigger(); });

    // Compared with the progress place of the first start's last fetch.
    const QRect progress = run(m, CMD_IMPORT, "fetch after the restart");
    check(text(progress) == notes["progress"], "progress window at " + text(progress) + ", left at " + notes["progress"]);
    m->action(CMD_EXIT)->trigger();
}

// Waits up to 20 s for the visible main window. Any phase other than "first" runs the second-start
// steps. If the window never shows, no failures file is written, and the parent counts the phase
// as failed.
void script() {
    MainWindow* m = nullptr;
    if (!pump([&] { return (m = mainWindow()) != nullptr && m->isVisible(); })) {
        check(false, "main window shown");
        return;
    }
    const fs::path dir = env("QVTRIAL_DIR");
    if (env("QVTRIAL_PHASE") == "first") {
        std::ofstream notes(dir / "notes.txt");
        firstStart(m, notes);
    } else {
        secondStart(m);
    }
    check(boxes.empty(), "no message box");
    // The parent process reads this count to judge the phase.
    std::ofstream(dir / ("failures-" + env("QVTRIAL_PHASE"))) << failures << "\n";
}

// Runs when the application object is built. Without QVTRIAL_PHASE, as in the parent process,
// nothing is hooked. The hook records each box and clicks its Ok button when it has one, so a box
// does not halt the steps.
void installScript() {
    if (env("QVTRIAL_PHASE").empty()) return;
    // From the start on: a box of the start-up counts too.
    setMessageBoxWidgetHook([](QMessageBox& box) {
        boxes.push_back(box.windowTitle().toStdString() + ": " + box.text().toStdString());
        report("box   " + boxes.back());
        if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->click();
    });
    // Deferred until events are processed, so the steps run inside the program's own event loop.
    QTimer::singleShot(0, [] { script(); });
}
Q_COREAPP_STARTUP_FUNCTION(installScript)

// ---- outside the program: servers, display, and the two starts ----

int start(const std::string& phase, const fs::path& dir, const std::map<std::string, std::string>& vars) {
    // The child takes the shared variables plus phase and folder, then executes this same binary
    // again. Since QVTRIAL_PHASE is set, that binary's main enters the program. The phase passes
    // only when its failures file holds 0; the exit code is just reported.
    report("== " + phase + " start");
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
        ::setenv("QVTRIAL_PHASE", phase.c_str(), 1);
        ::setenv("QVTRIAL_DIR", dir.c_str(), 1);
        // The program as it starts: this file beside the built program is it,
        // with the steps above.
        char name[] = "quorvane";
        // The program sees itself started under its usual name.
        char* argv[] = {name, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child runs. 3000 polls of 100 ms allow about 300 s.
    for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    // A child already reaped by the loop makes this waitpid return -1 rather than 0, so only a
    // child still running is killed.
    if (::waitpid(pid, &status, WNOHANG) == 0 && ::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        report("FAIL  the program did not end");
        return 1;
    }
    std::ifstream in(dir / ("failures-" + phase));
    // Stays -1 when the file is missing or unreadable, so a phase that never reached its end
    // fails.
    int failed = -1;
    in >> failed;
    report("exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return failed == 0 ? 0 : 1;
}

}  // namespace

// With QVTRIAL_PHASE set, this process is the program under trial. Otherwise it is the driver: the
// trial folder comes from the first argument or "trial" beside the working directory, and is wiped
// at the start.
int main(int argc, char** argv) {
    if (!env("QVTRIAL_PHASE").empty()) return quorvaneMain(argc, argv, *makeWindowFrontEnd());
    using namespace qv::testpeers;
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : "trial");
    fs::remove_all(dir);
    // The areas' folder is not made here: the first fetch has to make it.
    for (const char* d : {"home", "config", "run"}) fs::create_directories(dir / d);
    // The XDG base directory rules require the runtime directory to be accessible only by its
    // owner.
    fs::permissions(dir / "run", fs::perms::owner_all);

    Pop3Server pop;
    // One message waits in the mailbox; the end check requires it to have been fetched, leaving
    // the mailbox empty.
    pop.addMessage("From: Bob <bob@example.net>\r\nTo: Ann Example <ann@example.org>\r\nSubject: Welcome\r\n"
                   "Message-ID: <welcome@example.net>\r\nDate: Mon, 14 Dec 2026 12:00:00 +0100\r\n\r\nHello Ann!\r\n");
    SmtpServer smtp;
    NntpServer nntp;
    // Each start() returns an empty string on success, or the reason it failed.
    for (const std::string& why : {pop.start(), smtp.start(), nntp.start()}) {
        if (!why.empty()) {
            report("FAIL  server: " + why);
            return 1;
        }
    }
    // Each group holds one article beforehand. After the posted article, test.one must hold two.
    for (const char* group : {"test.one", "test.two"}) {
        const std::string why = nntp.rnews(std::string("Path: example\r\nFrom: Carl <carl@example.com>\r\nNewsgroups: ") +
                                           group + "\r\nSubject: first in " + group + "\r\nMessage-ID: <first." + group +
                                           "@example.com>\r\nDate: Mon, 14 Dec 2026 11:00:00 +0100\r\n\r\nHi.\r\n");
        if (!why.empty()) report("FAIL  rnews: " + why);
    }
    X11Session x;
    if (const std::string why = x.start(); !why.empty()) {
        report("FAIL  display: " + why);
        return 1;
    }
    // Both starts get the same profile folders and the POP3 account the server made.
    const std::map<std::string, std::string> vars = {
        {"HOME", (dir / "home").string()},          {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()}, {"QVTRIAL_POP_USER", pop.user()},
        {"QVTRIAL_POP_PASS", pop.password()},
    };
    ::chdir((dir / "home").c_str());
    // Each start adds 0 or 1.
    int failed = start("first", dir, vars);
    failed += start("second", dir, vars);

    report("== servers");
    const auto mails = smtp.received();
    bool mailSent = false;
    // Only a mail with exactly one recipient, bob, whose data contains the subject counts.
    for (const auto& mail : mails)
        mailSent = mailSent || (mail.rcptTo == std::vector<std::string>{"bob@example.net"} &&
                                mail.data.find("Trial mail") != std::string::npos);
    report(std::string(mailSent ? "ok    " : "FAIL  ") + "SMTP server received the mail to bob@example.net (" +
           std::to_string(mails.size()) + " mail)");
    report(std::string(pop.messages().empty() ? "ok    " : "FAIL  ") + "POP3 mailbox fetched empty");
    LineClient news;
    // The comma operator reads and drops the greeting, then sends GROUP. A failed connect gives an
    // empty string.
    std::string group = news.connect(119) ? (news.readLine(), news.command("GROUP test.one")) : "";
    // The NNTP 211 reply gives the article count first, so "211 2 " means both the fed and the
    // posted article are there.
    const bool posted = group.rfind("211 2 ", 0) == 0;
    report(std::string(posted ? "ok    " : "FAIL  ") + "NNTP server holds the posted article: " + group);
    // Each failed server check adds 1 to the total.
    failed += !mailSent + !pop.messages().empty() + !posted;
    report(failed == 0 ? "trial passed" : "trial FAILED");
    return failed == 0 ? 0 : 1;
}
