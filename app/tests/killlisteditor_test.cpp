/*
 * Tests the kill-list window against the e-mail area's list and the lists of configured areas.
 * prepare sets up two areas and gives the e-mail area (index 0) and the second area (index 2) the
 * same two kill lines, leaving area 1 empty, and it fixes the window rectangles. listOf maps a
 * window's area index to the list that window edits. Entry dialogs are answered through a
 * DialogScript step queued before the button that opens them. Each case runs for index 0 and for
 * index 2, checking the edited list, the untouched lists and the settings-changed count.
 */
#include "app/windows/killlisteditor.h"
#include "app/tests/windowtest_helper.h"
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

// The entry dialog's answer: typed address and subject, then OK.
DialogScript::Step answer(const char* address, const char* subject) {
    // Types both fields and clicks OK. Checking what is kept is left to the window, which trims
    // the text, lower-cases it and keeps only the address's first word.
    return [=](QDialog& d) {
        auto& e = dynamic_cast<KillDialog&>(d);
        e.addressField()->setText(address);
        e.subjectField()->setText(subject);
        click(e.okButton());
    };
}

// Index 0 is the e-mail area, and n above 0 is areaTable[n-1], so 2 selects "comp.b". The result
// is a reference so that addKill can append to the list head, and the index is not range-checked.
KillEntry*& listOf(int areaIndex) {
    return areaIndex == 0 ? cfg.emailArea.kills : cfg.areaTable[areaIndex - 1]->kills;
}

class KillsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    // Frees the areas and the e-mail kill list after each test, because prepare rebuilds them.
    void TearDown() override {
        cfg.freeAreas();
        freeList(cfg.emailArea.kills);
    }
    static void prepare() {
        resetListSettings();
        setAreas({{"comp.a", "/sq/a"}, {"comp.b", "/sq/b"}});
        for (int i : {0, 2}) {
            addKill(listOf(i), "first@*", "*");
            addKill(listOf(i), "second@*", "sale*");
        }
        // Rectangles the windows keep, so that closing stores nothing.
        cfg.killsWindow = QVRect{70, 70, 770, 570};
        cfg.newKillWindow = QVRect{80, 80, 480, 380};
    }
};

TEST_F(KillsWindowTest, ScriptedEditsGiveTheKillList) {
    struct Case {
        const char* what;
        std::function<void(KillsWindow&, DialogScript&)> script;
        Lines list;
        int settingsChanged;
    };
    const Lines unchanged = {"first@*|*", "second@*|sale*"};
    const Case cases[] = {
        {"new: first word of the address, both in lower case, at the end",
         [](KillsWindow& w, DialogScript& s) {
             w.selectRow(0);
             s.add(answer("  Foo@Bar.COM  and more", "  Buy NOW Cheap "));
             click(w.button(KillsWindow::idNew));
             click(w.button(KillsWindow::idOk));
         },
         {"first@*|*", "second@*|sale*", "foo@bar.com|buy now cheap"}, 1},
        {"a subject is required",
         [](KillsWindow& w, DialogScript& s) {
             // A subject of only spaces is refused, so the list is unchanged and the settings
             // count stays 0.
             s.add(answer("foo@bar", "   "));
             click(w.button(KillsWindow::idNew));
             click(w.button(KillsWindow::idOk));
         },
         unchanged, 0},
        {"change keeps the line's place",
         [](KillsWindow& w, DialogScript& s) {
             w.selectRow(0);
             s.add(answer("Other@*", "*"));
             click(w.button(KillsWindow::idChange));
             click(w.button(KillsWindow::idOk));
         },
         {"other@*|*", "second@*|sale*"}, 1},
        {"change to an empty address keeps the old line",
         [](KillsWindow& w, DialogScript& s) {
             w.selectRow(1);
             // An empty address leaves the old line in place and does not count as a change.
             s.add(answer("", "x"));
             click(w.button(KillsWindow::idChange));
             click(w.button(KillsWindow::idOk));
         },
         unchanged, 0},
        {"deleting every line stores an empty list",
         [](KillsWindow& w, DialogScript&) {
             for (int i = 0; i < 2; ++i) {
                 // Row 0 is selected both times, because the remaining line moves up after each
                 // delete.
                 w.selectRow(0);
                 click(w.button(KillsWindow::idDelete));
             }
             click(w.button(KillsWindow::idOk));
         },
         {}, 1},
        {"cancel writes nothing",
         [](KillsWindow& w, DialogScript& s) {
             s.add(answer("a@b", "c"));
             click(w.button(KillsWindow::idNew));
             click(w.button(KillsWindow::idCancel));
         },
         unchanged, 0},
    };
    for (int areaIndex : {0, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", area " + std::to_string(areaIndex));
            // Rebuilt for every case, because each case edits the lists and the settings count.
            prepare();
            DialogScript script;
            KillsWindow w(nullptr, areaIndex);
            w.show();
            c.script(w, script);
            // Each script ends with OK or Cancel, either of which must hide the window.
            EXPECT_FALSE(w.isVisible());
            EXPECT_EQ(killLines(listOf(areaIndex)), c.list);
            // The other lists are not touched.
            EXPECT_EQ(killLines(listOf(areaIndex == 0 ? 2 : 0)), unchanged);
            // Area 1 was given no kill lines, and editing another area must leave it empty.
            EXPECT_EQ(killLines(listOf(1)), Lines{});
            EXPECT_EQ(cfg.settingsChanged.load(), c.settingsChanged);
        }
    }
}

TEST_F(KillsWindowTest, SavedProfileHoldsTheEditedList) {
    namespace fs = std::filesystem;
    // The folder name includes the process id, so concurrent test runs do not share a profile
    // file.
    const fs::path dir = fs::temp_directory_path() / ("qvkills." + std::to_string(::getpid()));
    fs::create_directories(dir);
    cfg.INIpath = (dir / "test.ini").string();
    {
        DialogScript script;
        KillsWindow w(nullptr, 2);
        w.show();
        w.selectRow(0);
        click(w.button(KillsWindow::idDelete));
        script.add(answer("Spam@Example.ORG", "*"));
        click(w.button(KillsWindow::idNew));
        click(w.button(KillsWindow::idOk));
    }
    // saveINI is expected to return 0 after writing cfg.INIpath.
    ASSERT_EQ(cfg.saveINI(), 0);
    const qv::Profile p = qv::Profile::load(cfg.INIpath);
    // Area lines are stored as area<N>kill<M>address and area<N>kill<M>subject, with the count in
    // area<N>kills, while the e-mail list uses the emailKill prefix.
    EXPECT_EQ(p.integer("areas", "area2kills"), 2);
    const std::pair<const char*, const char*> expected[] = {
        {"area2kill1address", "second@*"},
        {"area2kill1subject", "sale*"},
        {"area2kill2address", "spam@example.org"},
        {"area2kill2subject", "*"},
        {"emailKill1address", "first@*"},
    };
    for (const auto& [key, value] : expected) {
        // value_or turns a missing key into "(none)", so a failure shows it as text.
        EXPECT_EQ(p.bytes("areas", key).value_or("(none)"), value) << key;
    }
    // The list shrank by one and grew by one, so no third line may remain.
    EXPECT_FALSE(p.bytes("areas", "area2kill3address").has_value());
    std::error_code ec;
    // The error_code overload keeps a cleanup failure from throwing at the end of the test.
    fs::remove_all(dir, ec);
}

TEST_F(KillsWindowTest, TitleNamesTheAreaItEdits) {
    for (int i : {0, 2}) {
        KillsWindow w(nullptr, i);
        // The title must contain the edited area's name: the e-mail area's for index 0, otherwise
        // that of areaTable[i-1].
        const std::string name = i == 0 ? cfg.emailArea.name : cfg.areaTable[i - 1]->name;
        EXPECT_NE(w.windowTitle().toStdString().find(name), std::string::npos) << w.windowTitle().toStdString();
    }
}

}  // namespace
