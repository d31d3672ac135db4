// Writes pictures of the main window and the progress window, for people to
// look at (run under xvfb-run: cmake --build build --target screenshots).

#include "commands.h"
#include "config.h"
#include "mainwindow.h"
#include "texts.h"
#include "workingwindow.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <string>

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
    std::printf("%s: %s\n", ok ? "written" : "failed", out.toStdString().c_str());
    return ok ? 0 : 1;
}
