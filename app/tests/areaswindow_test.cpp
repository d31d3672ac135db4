/*
 * Drives the area list window through scripted clicks and dialogs, then checks the global area
 * table it leaves behind. Each case loads a fixed set of areas into cfg, opens an AreasWindow, and
 * runs a script. The script queues handlers on a DialogScript; each handler serves the next modal
 * dialog the window opens. The case then compares the table, flattened to one text line per area
 * by table(), and cfg.settingsChanged. Further cases check the sorted five-column view, the
 * newsgroup tree opened from the window, and that the main window refuses to open the list while a
 * run is active.
 */
#include "app/windows/areaswindow.h"
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/runcore/runstages.h"
#include "app/runcore/tests/stagerecorder.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/killlisteditor.h"
#include "app/windows/newsgroupwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using F = AreaDialog::Field;

// 02:30 summer time on the night the clocks go back in Berlin.
constexpr std::time_t repeatedHour = 1792888200;

// One area as the cases describe it; kills holds address and subject pairs added to the area's
// kill list in order.
struct Area {
    std::string name, path;
    std::time_t lastDate;
    std::uint32_t lastNum;
    int onlyLast;
    std::uint8_t kind;
    std::vector<std::pair<std::string, std::string>> kills;
};

// setAreas builds the table from the names and paths first. The loop then fills the remaining
// fields by index, so it relies on cfg.areaCount matching areas.size() and on the table keeping
// the input order.
void load(const std::vector<Area>& areas) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const Area& a : areas) names.emplace_back(a.name, a.path);
    setAreas(names);
    for (int i = 0; i < cfg.areaCount; ++i) {
        const Area& a = areas[static_cast<std::size_t>(i)];
        QVArea& t = *cfg.areaTable[i];
        t.lastDate = a.lastDate;
        t.lastNum = a.lastNum;
        t.onlyLast = a.onlyLast;
        t.typeOfImport = a.kind;
        for (const auto& [address, subject] : a.kills) addKill(t.kills, address, subject);
    }
}

// Flattens each area to "name path lastDate lastNum onlyLast kind" followed by its kill lines. For
// example, the first fixture area gives "comp.lang.c++ /sq/cpp 0 120 0 2 spam@*|*".
std::vector<std::string> table() {
    std::vector<std::string> out;
    for (int i = 0; i < cfg.areaCount; ++i) {
        const QVArea& a = *cfg.areaTable[i];
        std::string line = a.name + " " + a.path + " " + std::to_string(a.lastDate) + " " +
                           std::to_string(a.lastNum) + " " + std::to_string(a.onlyLast) + " " +
                           std::to_string(a.typeOfImport);
        for (const std::string& k : killLines(a.kills)) line += " " + k;
        out.push_back(line);
    }
    return out;
}

const std::vector<Area> fixture = {
    {"comp.lang.c++", "/sq/cpp", 0, 120, 0, 2, {{"spam@*", "*"}}},
    {"alt.test", "/sq/test", repeatedHour, 7, 0, 1, {}},
    {"Zeta.news", "/sq/zeta", 0, 0, 5, 4, {}},
};
// The table in load order. A case that expects it shows that nothing was written back, because a
// saved table comes out sorted by bytes instead.
const std::vector<std::string> unchanged = {
    "comp.lang.c++ /sq/cpp 0 120 0 2 spam@*|*",
    "alt.test /sq/test 1792888200 7 0 1",
    "Zeta.news /sq/zeta 0 0 5 4",
};

// Returns -1 when no row has that name in its first cell.
int rowNamed(const AreasWindow& w, const std::string& name) {
    for (int i = 0; i < w.model()->size(); ++i)
        if (w.model()->row(i).cells[0] == name) return i;
    return -1;
}

void click(const AreasWindow& w, int id) { QTest::mouseClick(w.button(id), Qt::LeftButton); }

// A script for the area dialog: types into fields, then OK.
DialogScript::Step typeArea(std::vector<std::pair<F, std::string>> typed,
                            std::string* proposedPath = nullptr) {
    return [typed = std::move(typed), proposedPath](QDialog& d) {
        auto& dialog = dynamic_cast<AreaDialog&>(d);
        // The path is read before any typing, so it records what the dialog proposed rather than
        // what the case typed.
        if (proposedPath) *proposedPath = dialog.field(F::Path)->text().toStdString();
        for (const auto& [f, text] : typed) dialog.field(f)->setText(QString::fromStdString(text));
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    };
}

class AreasWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetListSettings();
        load(fixture);
        // A stored rectangle the window keeps, so that closing stores nothing.
        cfg.areaWindow = QVRect{50, 50, 1050, 550};
    }
    void TearDown() override { cfg.freeAreas(); }
    ScopedTz tz_{"Europe/Berlin"};
};

TEST_F(AreasWindowTest, ScriptedEditsGiveTheAreaTable) {
    struct Case {
        const char* what;
        std::function<void(AreasWindow&, DialogScript&)> script;
        std::vector<std::string> table;
        int settingsChanged;
        const std::vector<Area>* start = &fixture;
    };
    // Two areas of one name: the kill list belongs to the first.
    const std::vector<Area> twins = {
        {"dup", "/sq/one", 0, 1, 0, 2, {{"a@*", "*"}}},
        {"dup", "/sq/two", 0, 2, 0, 2, {{"b@*", "*"}}},
    };
    std::string proposed;
    // Each case runs against a fresh copy of its start table and ends with OK or Cancel, which
    // closes the window.
    const Case cases[] = {
        {"OK without a change", [](AreasWindow& w, DialogScript&) { click(w, AreasWindow::idOk); }, unchanged, 0},
        {"menu delete takes the row under the pointer",
         [](AreasWindow& w, DialogScript&) {
             w.selectRow(rowNamed(w, "Zeta.news"));
             // The pointer rests on the alt.test row while Zeta.news is selected, so the expected
             // table shows the row under the pointer removed, not the selection.
             const QPoint at = w.view()->visualRect(w.model()->index(rowNamed(w, "alt.test"), 0)).center();
             ASSERT_TRUE(w.openMenuAt(at));
             w.lastMenu()->actions()[1]->trigger();
             click(w, AreasWindow::idOk);
         },
         {"Zeta.news /sq/zeta 0 0 5 4", "comp.lang.c++ /sq/cpp 0 120 0 2 spam@*|*"}, 1},
        {"a renamed area keeps its kill list, also one edited before OK",
         [](AreasWindow& w, DialogScript& s) {
             w.selectRow(rowNamed(w, "comp.lang.c++"));
             s.add(typeArea({{F::Name, "  a.comp "}}));
             click(w, AreasWindow::idChange);
             // The kills handler queues the kill-entry handler before clicking New, so the queue
             // order matches the order in which the dialogs open.
             s.add([&s](QDialog& d) {
                 auto& kills = dynamic_cast<KillsWindow&>(d);
                 s.add([](QDialog& k) {
                     auto& entry = dynamic_cast<KillDialog&>(k);
                     QTest::keyClicks(entry.addressField(), "Foo@Bar.COM extra");
                     QTest::keyClicks(entry.subjectField(), "Buy NOW");
                     QTest::mouseClick(entry.okButton(), Qt::LeftButton);
                 });
                 QTest::mouseClick(kills.button(KillsWindow::idNew), Qt::LeftButton);
                 QTest::mouseClick(kills.button(KillsWindow::idOk), Qt::LeftButton);
             });
             click(w, AreasWindow::idKills);
             // Zero left means both nested handlers were consumed.
             EXPECT_EQ(s.left(), 0u);
             click(w, AreasWindow::idOk);
         },
         {"Zeta.news /sq/zeta 0 0 5 4", "a.comp /sq/cpp 0 120 0 2 spam@*|* foo@bar.com|buy now",
          "alt.test /sq/test 1792888200 7 0 1"},
         1},
        {"new proposes the folder of the first row",
         [&proposed](AreasWindow& w, DialogScript& s) {
             s.add(typeArea({{F::Name, " news.new "}}, &proposed));
             click(w, AreasWindow::idNew);
             // The first row in byte order is Zeta.news at /sq/zeta, and its folder gives "/sq/".
             // The new area then takes the defaults 0 0 100 2.
             EXPECT_EQ(proposed, "/sq/");
             click(w, AreasWindow::idOk);
         },
         {"Zeta.news /sq/zeta 0 0 5 4", "alt.test /sq/test 1792888200 7 0 1",
          "comp.lang.c++ /sq/cpp 0 120 0 2 spam@*|*", "news.new /sq/ 0 0 100 2"},
         1},
        {"new without a name changes nothing",
         [](AreasWindow& w, DialogScript& s) {
             // A name of blanks only counts as no name, so nothing is added and settingsChanged
             // stays 0.
             s.add(typeArea({{F::Name, "   "}}));
             click(w, AreasWindow::idNew);
             click(w, AreasWindow::idOk);
         },
         unchanged, 0},
        {"an area added here has no kill list yet",
         [](AreasWindow& w, DialogScript& s) {
             s.add(typeArea({{F::Name, "x.new"}}));
             click(w, AreasWindow::idNew);
             w.selectRow(rowNamed(w, "x.new"));
             click(w, AreasWindow::idKills);
             // Only the area dialog opened: Kills on an area that exists only in the window shows
             // no kill list window.
             EXPECT_EQ(s.opened(), 1);
             click(w, AreasWindow::idCancel);
         },
         unchanged, 0},
        {"cancel after a delete",
         [](AreasWindow& w, DialogScript&) {
             w.selectRow(0);
             click(w, AreasWindow::idDelete);
             click(w, AreasWindow::idCancel);
         },
         unchanged, 0},
        {"two areas of one name share the first one's kill list",
         [](AreasWindow& w, DialogScript& s) {
             w.selectRow(1);
             s.add([](QDialog& d) {
                 auto& kills = dynamic_cast<KillsWindow&>(d);
                 // The kill list is looked up by name, so the second "dup" row shows the first
                 // area's "a@*" entry.
                 EXPECT_EQ(kills.model()->row(0).cells[0], "a@*");
                 QTest::mouseClick(kills.button(KillsWindow::idCancel), Qt::LeftButton);
             });
             click(w, AreasWindow::idKills);
             s.add(typeArea({{F::Path, "/sq/2"}}));
             click(w, AreasWindow::idChange);
             click(w, AreasWindow::idOk);
         },
         {"dup /sq/one 0 1 0 2 a@*|*", "dup /sq/2 0 2 0 2"}, 1, &twins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share the global cfg, so each one starts from reset list settings and its own
        // load.
        resetListSettings();
        load(*c.start);
        cfg.areaWindow = QVRect{50, 50, 1050, 550};
        // Every window that may open gets a stored rectangle, as SetUp does for the area window,
        // so that closing it does not add to settingsChanged.
        cfg.newAreaWindow = QVRect{60, 60, 560, 760};
        cfg.killsWindow = QVRect{70, 570, 770, 70};
        cfg.newKillWindow = QVRect{80, 380, 480, 80};
        DialogScript script;
        AreasWindow w(nullptr);
        w.show();
        c.script(w, script);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(table(), c.table);
        EXPECT_EQ(cfg.settingsChanged.load(), c.settingsChanged);
    }
}

TEST_F(AreasWindowTest, ShowsFiveColumnsSortedByBytes) {
    AreasWindow w(nullptr);
    std::vector<std::vector<std::string>> rows;
    for (const ListRow& r : w.model()->rows()) rows.push_back(r.cells);
    // Byte order puts "Zeta.news" before the lowercase names. Kinds 4, 1 and 2 map to the three
    // kind texts, and a lastDate of 0 shows as dashes. Under the Europe/Berlin zone set by the
    // fixture, repeatedHour prints as 02:30:00.
    const std::vector<std::vector<std::string>> expected = {
        {"Zeta.news", resString(txt::kindNotFetched), "--.--.-- --:--:--", "0", "/sq/zeta"},
        {"alt.test", resString(txt::kindSinceDate), "25.10.26 02:30:00", "7", "/sq/test"},
        {"comp.lang.c++", resString(txt::kindByNumber), "--.--.-- --:--:--", "120", "/sq/cpp"},
    };
    EXPECT_EQ(rows, expected);
    // The newsgroups button opens the tree window, which cannot retrieve
    // while no TCP/IP library is bound.
    int opened = 0;
    bool canRetrieve = true;
    // The hook sees every modal dialog. It only counts the NewsgroupWindow and records whether its
    // retrieve button is enabled.
    setModalHook([&](QDialog& d) {
        if (auto* n = dynamic_cast<NewsgroupWindow*>(&d)) {
            ++opened;
            canRetrieve = n->button(NewsgroupWindow::idRetrieve)->isEnabled();
        }
    });
    EXPECT_TRUE(w.button(AreasWindow::idNewsgroups)->isEnabled());
    EXPECT_TRUE(w.command(AreasWindow::idNewsgroups));
    // Clearing the hook keeps it from reaching dialogs in later cases.
    setModalHook({});
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(canRetrieve);
    // The count variants take the count as their argument: kind 1 gives the by-date text and kind
    // 0 the by-number text.
    EXPECT_EQ(areaKindText(1, 3), formatText(txt::kindLastByDateCount, 3u));
    EXPECT_EQ(areaKindText(0, 3), formatText(txt::kindLastByNumberCount, 3u));
}

TEST_F(AreasWindowTest, MainWindowOpensItOnlyOutsideARun) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs from sharing one folder, and the INI path points there so
    // the main window writes its settings into it.
    const fs::path dir = fs::temp_directory_path() / ("qvareas." + std::to_string(::getpid()));
    fs::create_directories(dir);
    cfg.INIpath = (dir / "test.ini").string();
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    StageRecorder rec;
    rec.install(runStages(), {Transport::soup}, false);
    std::atomic<bool> release{false};
    // The mail import stage spins until release is set, which holds the run open while the Areas
    // command is tried.
    runStages().importMail[Transport::soup] = [&] {
        while (!release) std::this_thread::sleep_for(5ms);
        return 0;
    };
    {
        MainWindow main("Quorvane test", {});
        DialogScript script;
        script.add([](QDialog& d) {
            auto& w = dynamic_cast<AreasWindow&>(d);
            QTest::mouseClick(w.button(AreasWindow::idCancel), Qt::LeftButton);
        });
        main.command(CMD_IMPORT);
        ASSERT_TRUE(main.runActive());
        EXPECT_FALSE(main.action(CMD_AREAS)->isEnabled());
        // Calling the command directly also opens nothing during the run, so the guard is not only
        // the disabled action.
        main.command(CMD_AREAS);
        EXPECT_EQ(script.opened(), 0);
        release = true;
        // This waits up to ten seconds for the run thread to finish after release, before the
        // action can be enabled again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !main.runActive(); }, 10000));
        ASSERT_TRUE(main.action(CMD_AREAS)->isEnabled());
        main.action(CMD_AREAS)->trigger();
        EXPECT_EQ(script.opened(), 1);
        EXPECT_EQ(script.left(), 0u);
    }
    // The stage table is global, so the recorder and the spinning stage must be removed for later
    // tests.
    resetRunStages();
    std::error_code ec;
    // The error_code overload lets a failed cleanup pass without throwing.
    fs::remove_all(dir, ec);
}

}  // namespace
