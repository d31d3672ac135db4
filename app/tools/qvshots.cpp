// Writes pictures of the program's windows, for people to
// look at (run under xvfb-run: cmake --build build --target screenshots).

#include "areadialog.h"
#include "areaswindow.h"
#include "commands.h"
#include "config.h"
#include "killlisteditor.h"
#include "mainwindow.h"
#include "texts.h"
#include "workingwindow.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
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
    ok = listWindowPictures(out, &main) && ok;
    std::printf("%s: %s\n", ok ? "written" : "failed", out.toStdString().c_str());
    return ok ? 0 : 1;
}
