/*
 * Tests the lazily filled newsgroup model and the window built on it. treeOf builds trees in which
 * each group's description is "about " plus its name, and walk opens every node through fetchMore
 * and records the shown texts level by level. The fixture points cfg.INIpath into a fresh
 * temporary directory, so the stored list allgrps.txt is written there. TearDown removes the modal
 * hook, empties the global tree baum and deletes the directory.
 */
#include "app/tests/listeditor_helper.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/listwindow.h"
#include "app/windows/newsgroupwindow.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<const NewsgroupTree> treeOf(const std::vector<std::string>& groups) {
    NewsgroupTree t;
    for (const std::string& g : groups) t.addNewsgroup(g, "about " + g);
    // Returned as a shared const tree for NewsgroupModel; callers that need a value dereference
    // it, as in baum.replace(*treeOf(...)).
    return std::make_shared<const NewsgroupTree>(std::move(t));
}

// Opens every node and lists each level's rows under its path of shown texts.
void walk(NewsgroupModel& m, const QModelIndex& parent, const std::string& path,
          std::map<std::string, std::vector<std::string>>& out) {
    while (m.canFetchMore(parent)) m.fetchMore(parent);
    std::vector<std::string>& rows = out[path];
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        const std::string text = i.data().toString().toStdString();
        rows.push_back(text);
        // A row must be shown in red exactly when it is a group; inner nodes such as "a." must not
        // be red.
        EXPECT_EQ(i.data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::red), m.isGroup(i)) << text;
        // Keys join the shown texts, so "a." then "b." gives the key "a.b.", as in the expected
        // map.
        if (m.hasChildren(i)) walk(m, i, path + text, out);
    }
}

class NewsgroupWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetEditorLists();
        char dir[] = "/tmp/qvngXXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        dir_ = dir;
        cfg.INIpath = dir_ + "/Quorvane.ini";
        cfg.abbruch = 0;
    }
    void TearDown() override {
        setModalHook({});
        baum.replace(NewsgroupTree{});
        cfg.INIpath.clear();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(NewsgroupWindowTest, EveryLevelShowsItsOwnChildrenOnce) {
    NewsgroupModel m(treeOf({"a.b.c", "a.b.d", "a.x.y", "a.z", "junk", "Comp.os"}));
    // Nothing below the top level exists before it is opened.
    EXPECT_EQ(m.rowCount(m.index(1, 0)), 0);
    EXPECT_TRUE(m.hasChildren(m.index(1, 0)));
    // The tester checks the model's consistency during the whole walk and stops the test at the
    // first breach.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);

    std::map<std::string, std::vector<std::string>> levels;
    walk(m, {}, "", levels);
    // A group shows its last name part, two blanks and its description; an inner node shows its
    // part with the trailing dot. "Comp." comes before "a." in the expected top-level order.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"", {"Comp.", "a.", "junk  about junk"}},
        {"Comp.", {"os  about Comp.os"}},
        {"a.", {"b.", "x.", "z  about a.z"}},
        {"a.b.", {"c  about a.b.c", "d  about a.b.d"}},
        {"a.x.", {"y  about a.x.y"}},
    };
    EXPECT_EQ(levels, expected);

    // Opening again adds nothing.
    const QModelIndex a = m.index(1, 0);
    m.fetchMore(a);
    // "a." holds "b.", "x." and "z", so a repeated fetch must leave three rows and not six.
    EXPECT_EQ(m.rowCount(a), 3);
}

// The program does not read the stored list at start; the window does, when
// it opens.
TEST_F(NewsgroupWindowTest, OpeningReadsTheStoredList) {
    // Each line is a name, a tab and a description; "junk" has an empty one and shows as "junk  ",
    // keeping the two blanks.
    std::ofstream(dir_ + "/allgrps.txt") << "comp.lang.c\tC\njunk\t\n";
    // Unloaded, so only the window's constructor can load it again.
    baum.unload();
    NewsgroupWindow w(nullptr, {});
    EXPECT_TRUE(baum.loaded());
    ASSERT_EQ(w.model()->rowCount(), 2);
    EXPECT_EQ(w.model()->index(0, 0).data().toString(), "comp.");
    EXPECT_EQ(w.model()->index(1, 0).data().toString(), "junk  ");
}

TEST_F(NewsgroupWindowTest, RetrieveRunsOnAWorkerAndCancelKeepsTheTree) {
    baum.replace(*treeOf({"old.group"}));
    const std::thread::id gui = std::this_thread::get_id();

    // Without the library's entry there is nothing to retrieve.
    {
        NewsgroupWindow w(nullptr, {});
        EXPECT_FALSE(w.button(NewsgroupWindow::idRetrieve)->isEnabled());
        ASSERT_EQ(w.model()->rowCount(), 1);
        EXPECT_EQ(w.model()->index(0, 0).data().toString(), "old.");
    }

    struct Case {
        const char* what;
        bool cancel;
        std::vector<std::string> shownAfter;  // top level
        std::string stored;                   // allgrps.txt, "-" when not written
    } cases[] = {
        {"a finished retrieval shows and stores the new tree", false, {"new.", "single  about single"},
         "single\tabout single\nnew.one\tabout new.one\n"},
        {"a cancelled one keeps the tree that was there", true, {"old."}, "old.group\tabout old.group\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        baum.replace(*treeOf({"old.group"}));
        // Each case starts from the same one-group tree and no stored file, so "-" in the expected
        // text means nothing was written.
        std::filesystem::remove(dir_ + "/allgrps.txt");
        std::atomic<bool> handedOver{false};
        std::thread::id ranOn;
        // The worker replaces the global tree itself and then sets handedOver; cancel is captured
        // by value for use on the worker thread.
        NewsgroupFetch fetch = [&, cancel = c.cancel](const std::atomic<int>& stop) {
            ranOn = std::this_thread::get_id();
            baum.replace(*treeOf({"new.one", "single"}));
            handedOver = true;
            // A cancelled retrieval runs until it is told to stop.
            while (cancel && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        int retrieveWindows = 0;
        // The hook sees two dialogs. For the NewsgroupWindow it presses Retrieve and then OK. The
        // NewsgroupRetrieveWindow that Retrieve opens also reaches this hook, where it is checked
        // and, in the cancel case, cancelled.
        setModalHook([&](QDialog& d) {
            if (auto* w = dynamic_cast<NewsgroupWindow*>(&d)) {
                QTest::mouseClick(w->button(NewsgroupWindow::idRetrieve), Qt::LeftButton);
                QTest::mouseClick(w->button(NewsgroupWindow::idOk), Qt::LeftButton);
                return;
            }
            auto& r = dynamic_cast<NewsgroupRetrieveWindow&>(d);
            ++retrieveWindows;
            EXPECT_EQ(r.windowTitle(), "Quorvane - retrieving available newsgroups");
            if (c.cancel) {
                // Waiting for handedOver makes the cancel come after the worker has replaced baum,
                // so the checks below show that a cancel puts the old tree back.
                ASSERT_TRUE(QTest::qWaitFor([&] { return handedOver.load(); }));
                QTest::mouseClick(r.cancelButton(), Qt::LeftButton);
            }
            // The window closes once the worker has ended.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !r.isVisible(); }));
        });
        NewsgroupWindow w(nullptr, fetch);
        w.showModally();
        EXPECT_EQ(retrieveWindows, 1);
        // The fetch must have run off the GUI thread.
        EXPECT_NE(ranOn, gui);
        // After a cancel the stop request must be cleared again.
        EXPECT_EQ(cfg.abbruch.load(), 0);
        std::vector<std::string> shown;
        for (int r = 0; r < w.model()->rowCount(); ++r)
            shown.push_back(w.model()->index(r, 0).data().toString().toStdString());
        EXPECT_EQ(shown, c.shownAfter);
        // One group (old.group) after a cancel; two (new.one, single) after a finished retrieval.
        EXPECT_EQ(baum.snapshot()->groupCount(), c.cancel ? 1u : 2u);
        const bool stored = std::filesystem::exists(dir_ + "/allgrps.txt");
        // A finished retrieval stores the new groups, single before new.one; a cancelled one
        // writes the old tree back to the file.
        EXPECT_EQ(stored ? readFileText(dir_ + "/allgrps.txt") : "-", c.stored);
    }
}

}  // namespace
