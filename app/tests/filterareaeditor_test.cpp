/*
 * Tests the filter-area editor by filling the global cfg filter-area table, driving the window and
 * its entry dialogs through scripted steps, and then checking the resulting table, the
 * settings-changed flag, the message boxes shown and the keys saved under "areas". setFilterAreas
 * builds the table from lists of four fields, and filterLines flattens it back into
 * "name|address|subject|path" strings for comparison. answer builds an entry-dialog step that
 * fills some fields and presses OK. Each case resets the editor lists first, so no case sees
 * another's table.
 */
#include "app/windows/filterareaeditor.h"
#include "app/tests/listeditor_helper.h"
#include "app/tests/windowtest_helper.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QPushButton>
#include <QTest>

namespace {

using Lines = std::vector<std::string>;
using E = FilterAreaEditor;

// Each inner list must hold at least four strings, in the order name, address, subject and path,
// because a[0] to a[3] are read unchecked. The array is sized one pointer larger than the entry
// count, and entries land at cfg.filterAreaCount as it stands after freeTable.
void setFilterAreas(const std::vector<Lines>& areas) {
    freeTable(cfg.filterAreaTable, cfg.filterAreaCount);
    cfg.filterAreaTable = new QVFilterArea*[areas.size() + 1];
    for (const Lines& a : areas) {
        auto* f = new QVFilterArea;
        f->name = a[0], f->address = a[1], f->subject = a[2], f->path = a[3];
        cfg.filterAreaTable[cfg.filterAreaCount++] = f;
    }
}

// An empty field shows as adjacent bars, so a line with only a name and a path reads "x|||/sq/x".
Lines filterLines() {
    Lines out;
    for (int i = 0; i < cfg.filterAreaCount; ++i) {
        const QVFilterArea& f = *cfg.filterAreaTable[i];
        out.push_back(f.name + "|" + f.address + "|" + f.subject + "|" + f.path);
    }
    return out;
}

// An entry answer: the four fields (null leaves a field), then OK.
ModalScript::Step answer(const char* name, const char* address, const char* subject, const char* path) {
    // The cast is to a reference, so a step meant for the entry dialog throws std::bad_cast if
    // some other dialog reaches it.
    return [=](QDialog& d) {
        auto& e = dynamic_cast<FilterAreaEntry&>(d);
        const char* texts[] = {name, address, subject, path};
        QLineEdit* fields[] = {e.nameField(), e.addressField(), e.subjectField(), e.pathField()};
        // A null text leaves that field as it is, so a second answer can change only the path
        // while keeping what the first answer typed.
        for (int i = 0; i < 4; ++i)
            if (texts[i]) fields[i]->setText(QString::fromUtf8(texts[i]));
        QTest::mouseClick(e.okButton(), Qt::LeftButton);
    };
}

class FilterAreaEditorTest : public ::testing::Test {
protected:
    // The lists are reset on both sides of the test, so state left by other tests neither reaches
    // this one nor outlives it.
    void SetUp() override { resetEditorLists(); }
    void TearDown() override { resetEditorLists(); }
};

TEST_F(FilterAreaEditorTest, ScriptedEditsGiveTheTableAndTheProfile) {
    // This is the message-box text expected when a path is refused as empty.
    const std::string pathMissing = resString(txt::listPathMissing);
    std::string proposedPath;
    // Records the path that the New dialog offers and then rejects the dialog, so nothing is added
    // to the table.
    auto proposed = [&](QDialog& d) {
        proposedPath = dynamic_cast<FilterAreaEntry&>(d).pathField()->text().toStdString();
        d.reject();
    };
    // The case fields work as follows: window drives the editor; entries answers the entry dialogs
    // in order; after is the expected table; changed, when nonzero, requires the settings flag to
    // be 1; boxes lists the expected message texts.
    struct Case {
        const char* what;
        std::vector<Lines> before;
        ModalScript::Step window;
        std::vector<ModalScript::Step> entries;
        Lines after;
        int changed;
        Lines boxes;
    } cases[] = {
        {"a new line is stripped, its patterns lower-cased, and sorted in",
         {{"Beta", "*@b.org", "*", "/sq/beta"}},
         [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idOk); },
         {answer(" Alpha ", " *@Example.ORG ", "  Re: HELLO ", " /sq/Alpha ")},
         {"Alpha|*@example.org|re: hello|/sq/Alpha", "Beta|*@b.org|*|/sq/beta"},
         1,
         {}},
        {"an empty path is refused and the dialog stays; empty patterns are kept",
         {},
         [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idOk); },
         {[](QDialog& d) {
              // A path of three spaces counts as empty, so OK is refused with the listPathMissing
              // box and the dialog has to remain visible.
              answer("x", "", "", "   ")(d);
              ASSERT_TRUE(d.isVisible());
              answer(nullptr, nullptr, nullptr, "/sq/x")(d);
          }},
         {"x|||/sq/x"},
         1,
         {pathMissing}},
        {"a change takes all four values, empty ones too",
         {{"A", "a", "s", "/p/a"}, {"B", "b", "t", "/p/b"}},
         [](QDialog& d) {
             auto& w = static_cast<E&>(d);
             // Row 1, "B", becomes "0first", which sorts before "A", so the edited line moves to
             // the top.
             w.selectRow(1);
             click(w, E::idChange);
             click(w, E::idOk);
         },
         {answer("0first", "", "", "/p/0")},
         {"0first|||/p/0", "A|a|s|/p/a"},
         1,
         {}},
        {"the context menu changes the row under the pointer",
         {{"A", "a", "s", "/p/a"}, {"B", "b", "t", "/p/b"}},
         [](QDialog& d) {
             auto& w = static_cast<E&>(d);
             // Opens the context menu at the centre of row 0's first cell and takes action index 1
             // as the change item. "Z" is lower-cased, and the null fields keep A's other values.
             ASSERT_TRUE(w.openMenuAt(w.view()->visualRect(w.model()->index(0, 0)).center()));
             w.lastMenu()->actions()[1]->trigger();
             click(w, E::idOk);
         },
         {answer(nullptr, "Z", nullptr, nullptr)},
         {"A|z|s|/p/a", "B|b|t|/p/b"},
         1,
         {}},
        {"deleting every line leaves an empty table",
         {{"A", "a", "s", "/p/a"}, {"B", "b", "t", "/p/b"}},
         [](QDialog& d) {
             auto& w = static_cast<E&>(d);
             // Row 0 is selected both times, because the second line moves up once the first is
             // deleted.
             for (int i = 0; i < 2; ++i) {
                 w.selectRow(0);
                 click(w, E::idDelete);
             }
             click(w, E::idOk);
         },
         {},
         {},
         1,
         {}},
        {"Cancel discards a new line",
         {{"Z", "z", "s", "/p/z"}, {"A", "a", "s", "/p/a"}},
         [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idCancel); },
         {answer("N", "n", "n", "/p/n")},
         {"Z|z|s|/p/z", "A|a|s|/p/a"},
         0,
         {}},
        {"OK without a change leaves the table in its order",
         {{"Z", "z", "s", "/p/z"}, {"A", "a", "s", "/p/a"}},
         [](QDialog& d) { click(static_cast<E&>(d), E::idOk); },
         {},
         {"Z|z|s|/p/z", "A|a|s|/p/a"},
         0,
         {}},
        {"more than five lines are written in sorted order",
         {{"F", "f", "", "/p/f"}, {"E", "e", "", "/p/e"}, {"D", "d", "", "/p/d"},
          {"C", "c", "", "/p/c"}, {"B", "b", "", "/p/b"}, {"A", "a", "", "/p/a"}},
         [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idOk); },
         {answer("G", "g", "", "/p/g")},
         {"A|a||/p/a", "B|b||/p/b", "C|c||/p/c", "D|d||/p/d", "E|e||/p/e", "F|f||/p/f", "G|g||/p/g"},
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetEditorLists();
        setFilterAreas(c.before);
        // The count that runScripted returns must equal the number of entry steps, so every queued
        // answer has to be used.
        EXPECT_EQ(runScripted<E>(c.window, c.entries), static_cast<int>(c.entries.size()));
        EXPECT_EQ(filterLines(), c.after);
        // Closing may store the window's rectangle; only a change sets it otherwise.
        if (c.changed) {
            EXPECT_EQ(cfg.settingsChanged.load(), 1);
        }
        EXPECT_EQ(takeBoxes(), c.boxes);
        // The expected keys start with "filterAreas=N", followed by four keys per line numbered
        // from 1. For "x|||/sq/x" they are filterArea1subject=, filterArea1path=/sq/x,
        // filterArea1address= and filterArea1name=x.
        Lines keys{"filterAreas=" + std::to_string(c.after.size())};
        for (int i = 0; i < cfg.filterAreaCount; ++i) {
            const QVFilterArea& f = *cfg.filterAreaTable[i];
            const std::string k = "filterArea" + std::to_string(i + 1);
            keys.insert(keys.end(), {k + "subject=" + f.subject, k + "path=" + f.path,
                                     k + "address=" + f.address, k + "name=" + f.name});
        }
        EXPECT_EQ(savedKeys("areas", {"filterArea"}), keys);
    }

    // New proposes the folder of the first listed line's path, or nothing.
    for (auto [before, expected] : {std::pair<std::vector<Lines>, std::string>{{}, ""},
                                    {{{"b", "", "", "c:\\sq\\b"}, {"a", "", "", "/sq/x/a"}}, "/sq/x/"},
                                    {{{"a", "", "", "plain"}}, "plain"}}) {
        resetEditorLists();
        setFilterAreas(before);
        runScripted<E>([](QDialog& d) { click(static_cast<E&>(d), E::idNew); }, {proposed});
        EXPECT_EQ(proposedPath, expected);
    }
}

}  // namespace
