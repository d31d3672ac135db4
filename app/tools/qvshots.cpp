// Writes pictures of the program's windows, for people to
// look at (run under xvfb-run: cmake --build build --target screenshots).

#include "areadialog.h"
#include "areaswindow.h"
#include "commands.h"
#include "config.h"
#include "killlisteditor.h"
#include "log.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "settingsnotebook.h"
#include "texts.h"
#include "workingwindow.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool save(QWidget& w, const QString& file) {
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(file);
    w.hide();
    return ok;
}

// The areas window, the area dialog and the kill-list editor over a few
// areas as a user would have them.
bool listWindowPictures(const QString& out, QWidget* owner) {
    const struct {
        const char* name;
        const char* path;
        std::time_t lastDate;
        std::uint32_t lastNum;
        int onlyLast;
        std::uint8_t kind;
    } areas[] = {
        {"comp.os.linux.misc", "/home/sam/squish/linuxmisc", 1796112000, 48211, 0, 2},
        {"news.software.readers", "/home/sam/squish/readers", 1796025600, 0, 0, 1},
        {"alt.test", "/home/sam/squish/alttest", 0, 0, 50, 2},
        {"de.comp.lang.c", "/home/sam/squish/declangc", 1795939200, 9120, 0, 0},
        {"comp.mail.misc", "/home/sam/squish/mailmisc", 0, 0, 0, 4},
    };
    cfg.freeAreas();
    cfg.areaTable = new QVArea*[std::size(areas)];
    for (const auto& a : areas) {
        auto* t = new QVArea;
        t->name = a.name;
        t->path = a.path;
        t->lastDate = a.lastDate;
        t->lastNum = a.lastNum;
        t->onlyLast = a.onlyLast;
        t->typeOfImport = a.kind;
        cfg.areaTable[cfg.areaCount++] = t;
    }
    KillEntry** tail = &cfg.areaTable[0]->kills;
    for (auto [address, subject] : {std::pair{"*@spam.example", "*"}, {"bot@*", "*make money*"},
                                    {"*", "[ad]*"}, {"noreply@*.invalid", "*"}}) {
        *tail = new KillEntry;
        (*tail)->address = address;
        (*tail)->subject = subject;
        tail = &(*tail)->next;
    }

    AreasWindow areasWindow(owner);
    areasWindow.selectRow(1);
    bool ok = save(areasWindow, out + "/areas-window.png");

    AreaValues v{areas[1].name, areas[1].path, areas[1].lastNum, areas[1].lastDate, 0, areas[1].kind,
                 areaKindText(areas[1].kind, 0)};
    AreaDialog dialog(owner, txt::areaChangeTitle, v);
    ok = save(dialog, out + "/area-dialog.png") && ok;

    KillsWindow kills(owner, 1);
    kills.selectRow(1);
    ok = save(kills, out + "/kill-list-editor.png") && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? argv[1] : "screenshots";
    QDir().mkpath(out);
    cfg.programDir = QCoreApplication::applicationDirPath().toStdString();
    attachCatalogue("EN", cfg.programDir);
    cfg.INIpath = (out + "/screenshots.ini").toStdString();

    MainWindow main("Quorvane V0.99.b", {});
    main.show();
    QApplication::processEvents();
    bool ok = main.grab().save(out + "/main-window.png");

    cfg.maxThreads = 3;
    WorkingWindow progress(25000, &main, false);
    progress.resize(420, progress.sizeHint().height());
    progress.show();
    QApplication::processEvents();
    const char* texts[] = {"Mail: 12 of 40", "news.software.readers", "comp.os.linux.misc", "alt.test", ""};
    const int values[] = {77, 255, 128, 10, 0};
    for (int i = 0; i < progress.barCount(); ++i) {
        progress.setValue(i, values[i % 5]);
        progress.setBarText(i, texts[i % 5]);
    }
    QApplication::processEvents();
    ok = progress.grab().save(out + "/progress-window.png") && ok;
    progress.close();

    cfg.name = "Ann Example";
    cfg.fAddress = "2:240/5000.1";
    cfg.iAddress = "ann@example.org";
    cfg.POP3server = "pop.example.org";
    cfg.SMTPserver = "smtp.example.org";
    cfg.NNTPserver = "news.example.org";
    cfg.POP3user = "ann";
    cfg.POP3pass = "secret";
    cfg.uucpMail = "/var/spool/uucp/in/mail";
    cfg.uucpNews = "/var/spool/uucp/in/news";
    cfg.emailArea.path = "/srv/fido/email";
    cfg.emailArea.name = "Email";
    {
        SettingsNotebook notebook(2000, &main, "Quorvane - " + QString::fromStdString(resString(txt::settingsTitle)));
        notebook.show();
        for (int i = 0; i < notebook.notebook()->count(); ++i) {
            notebook.notebook()->setCurrentIndex(i);
            QApplication::processEvents();
            ok = notebook.grab().save(out + QString("/settings-page-%1.png").arg(i + 1)) && ok;
        }
        notebook.hide();
    }

    cfg.log = (out + "/screenshots.log").toStdString();
    std::ofstream(cfg.log) << "+ 14 Dec 09:12:01 Quorvane V0.99.b started\n"
                              "+ 14 Dec 09:12:03 Fetching news\n"
                              "+ 14 Dec 09:12:09 news.example.org: asking for articles since 13.12.26 09:00:00\n"
                              "# 14 Dec 09:12:15 Cannot find the server pop.example.org\n"
                              "+ 14 Dec 09:12:16 Run finished\n";
    openLog(cfg.log);
    cfg.logWindow = {};
    auto* log = new LogWindow(26100, nullptr, "Quorvane - " + QString::fromStdString(cfg.log));
    while (log->loading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    ok = log->grab().save(out + "/log-window.png") && ok;
    log->close();
    closeLog();

    ok = listWindowPictures(out, &main) && ok;
    std::printf("%s: %s\n", ok ? "written" : "failed", out.toStdString().c_str());
    return ok ? 0 : 1;
}
