// Writes pictures of the program's windows, for people to
// look at (run under xvfb-run: cmake --build build --target screenshots).

#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/runcore/runcommands.h"
#include "app/windows/areadialog.h"
#include "app/windows/areaswindow.h"
#include "app/windows/filterareaeditor.h"
#include "app/windows/killlisteditor.h"
#include "app/windows/listrows.h"
#include "app/windows/logwindow.h"
#include "app/windows/mailinglisteditor.h"
#include "app/windows/newsgroupwindow.h"
#include "app/windows/pgplistwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Shown, then events handled so the layout is done before the grab. Hidden afterwards so it does
// not cover the next window. The result is whether the PNG was written.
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
    // The table has exactly as many slots as there are areas, filled in the order listed.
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
    // The kill entries all go to the first area. tail always points at the last next pointer, so
    // entries keep their listed order.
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

    // The dialog is filled from the second area's values.
    AreaValues v{areas[1].name, areas[1].path, areas[1].lastNum, areas[1].lastDate, 0, areas[1].kind,
                 areaKindText(areas[1].kind, 0)};
    AreaDialog dialog(owner, txt::areaChangeTitle, v);
    // save comes before && ok, so every picture is still attempted after a failure, while ok stays
    // false once any fails.
    ok = save(dialog, out + "/area-dialog.png") && ok;

    KillsWindow kills(owner, 1);
    kills.selectRow(1);
    ok = save(kills, out + "/kill-list-editor.png") && ok;
    return ok;
}

// The filter-area, mailing-list and PGP editors and the newsgroup tree.
bool editorPictures(const QString& out, QWidget* owner) {
    // Turns lists of cells into ListRows, each with an empty second member.
    auto rows = [](std::initializer_list<std::vector<std::string>> cells) {
        std::vector<ListRow> r;
        for (const auto& c : cells) r.push_back({c, {}});
        return r;
    };
    // The rows are written into cfg first; the editor is built afterwards.
    filterrows::write(cfg, rows({{"Invoices", "*@billing.example", "*invoice*", "/home/sam/squish/invoices"},
                                 {"Family", "*@family.example", "*", "/home/sam/squish/family"},
                                 {"Orders", "shop@*", "order *", "/home/sam/squish/orders"},
                                 {"Newsletters", "*", "[newsletter]*", "/home/sam/squish/letters"}}));
    FilterAreaEditor filters(owner);
    filters.selectRow(1);
    bool ok = save(filters, out + "/filter-area-editor.png");

    mailrows::write(cfg, rows({{"OS/2 users", "*@os2.example", "os2-users@os2.example", "Sender:",
                                "/home/sam/squish/os2users"},
                               {"Squish tools", "squish-*", "squish@tools.example", "To:",
                                "/home/sam/squish/tools"},
                               {"Announcements", "announce@*", "", "From:", "/home/sam/squish/announce"}}));
    MailingListEditor lists(owner);
    lists.selectRow(0);
    ok = save(lists, out + "/mailing-list-editor.png") && ok;

    // The kind is looked up by its command and dereferenced unchecked.
    const PgpListKind& encode = *pgpListKind(CMD_PGP_ENCODE);
    pgprows::write(cfg, cfg.encodeList,
                   rows({{"alice@example.org", "Alice Example <alice@example.org>"},
                         {"bob@example.net", "0x5A3C19E2"},
                         {"team@example.com", "Team Key"}}));
    PgpListWindow pgp(owner, encode);
    pgp.selectRow(1);
    ok = save(pgp, out + "/pgp-list-window.png") && ok;
    const PgpListKind& encodeSign = *pgpListKind(CMD_PGP_ENCODESIGN);
    std::string address = "alice@example.org", key = "Alice Example <alice@example.org>";
    // entryRect is a pointer to a cfg member, so the dialog gets the rectangle that this kind
    // names.
    PgpEntry entry(owner, encodeSign.newTitle, &(cfg.*encodeSign.entryRect), true, address, key);
    ok = save(entry, out + "/pgp-entry-dialog.png") && ok;

    NewsgroupTree tree;
    for (auto [group, description] :
         {std::pair{"comp.os.os2.misc", "Miscellaneous about OS/2"}, {"comp.os.os2.apps", "Applications for OS/2"},
          {"comp.os.linux.misc", "Linux, the rest"}, {"comp.mail.misc", "General mail topics"},
          {"news.software.readers", "Programs to read news"}, {"junk", "Articles for unknown groups"}})
        tree.addNewsgroup(group, description);
    // The tree is moved into baum; the local tree is not used after this.
    baum.replace(std::move(tree));
    cfg.NGListWindow = QVRect{100, 480, 560, 100};
    NewsgroupWindow groups(owner, {});
    NewsgroupModel* m = groups.model();
    // comp. > os. > os2.
    const QModelIndex comp = m->index(0, 0);
    // Children are fetched before they are indexed, then the node and the two below it are
    // expanded.
    m->fetchMore(comp);
    const QModelIndex os = m->index(1, 0, comp);
    m->fetchMore(os);
    for (const QModelIndex& i : {comp, os, m->index(1, 0, os)}) groups.view()->expand(i);
    ok = save(groups, out + "/newsgroup-window.png") && ok;
    return ok;
}

}  // namespace

// Writes a PNG for each window, each menu and each settings page into the folder given as the
// first argument (default "screenshots"). Prints whether all were written and returns 0 only then.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Whole, as the log file below must not move into the profile's folder.
    const QString out = QDir(argc > 1 ? argv[1] : "screenshots").absolutePath();
    // mkpath also creates missing parent folders.
    QDir().mkpath(out);
    cfg.programDir = QCoreApplication::applicationDirPath().toStdString();
    attachCatalogue("EN", cfg.programDir);
    // The INI file lives in the output folder.
    cfg.INIpath = (out + "/screenshots.ini").toStdString();

    MainWindow main("Quorvane V0.99.b", {});
    main.show();
    QApplication::processEvents();
    bool ok = main.grab().save(out + "/main-window.png");
    // The menus with their mnemonics, each as it opens.
    int menuNumber = 0;
    // findChildren also finds nested menus, so submenus get pictures too, numbered in the order
    // found.
    for (QMenu* menu : main.menuBar()->findChildren<QMenu*>()) {
        if (menu->title().isEmpty()) continue;  // the menu bar's overflow menu
        // Opened at the window's top-left corner in screen coordinates, and drawn by the event
        // pass before its grab.
        menu->popup(main.mapToGlobal(QPoint(0, 0)));
        QApplication::processEvents();
        ok = menu->grab().save(out + QString("/main-menu-%1.png").arg(++menuNumber)) && ok;
        menu->hide();
    }

    // Set before the progress window is built.
    cfg.maxThreads = 3;
    WorkingWindow progress(25000, &main, false);
    // Width fixed at 420; the height comes from the size hint.
    progress.resize(420, progress.sizeHint().height());
    progress.show();
    QApplication::processEvents();
    const char* texts[] = {"Mail: 12 of 40", "news.software.readers", "comp.os.linux.misc", "alt.test", ""};
    const int values[] = {77, 255, 128, 10, 0};
    // Values and texts repeat every five bars, so any bar count works: bar 5 gets 77 and "Mail: 12
    // of 40" again.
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
        // Each page is made current and drawn before its grab; files are numbered from 1.
        for (int i = 0; i < notebook.notebook()->count(); ++i) {
            notebook.notebook()->setCurrentIndex(i);
            QApplication::processEvents();
            ok = notebook.grab().save(out + QString("/settings-page-%1.png").arg(i + 1)) && ok;
        }
        notebook.hide();
    }

    // The log file is written first, then opened for the log window.
    cfg.log = (out + "/screenshots.log").toStdString();
    // A log begins with the empty line of the first start.
    std::ofstream(cfg.log) << "\n+ 14 Dec 09:12:01 Quorvane V0.99.b started\n"
                              "+ 14 Dec 09:12:03 Fetching news\n"
                              "+ 14 Dec 09:12:09 news.example.org: asking for articles since 13.12.26 09:00:00\n"
                              "# 14 Dec 09:12:15 Cannot find the server pop.example.org\n"
                              "+ 14 Dec 09:12:16 Run finished\n";
    openLog(cfg.log);
    // Cleared so the log window opens with no stored rectangle.
    cfg.logWindow = {};
    auto* log = new LogWindow(26100, nullptr, "Quorvane - " + QString::fromStdString(cfg.log));
    while (log->loading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    ok = log->grab().save(out + "/log-window.png") && ok;
    log->close();
    closeLog();

    ok = listWindowPictures(out, &main) && ok;
    ok = editorPictures(out, &main) && ok;
    std::printf("%s: %s\n", ok ? "written" : "failed", out.toStdString().c_str());
    return ok ? 0 : 1;
}
