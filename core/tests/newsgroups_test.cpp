#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/newsgroups.h"
#include "core/tests/testutil_helper.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// "name|description" per group, or "-" when the group is not in the tree.
std::string show(const NewsgroupTree& t, const std::string& group) {
    const NewsgroupLeaf* l = t.sucheDatei(group);
    return l ? l->name + "|" + l->description : "-";
}

// Name of the parent node, "<root>", or "-" for null.
std::string parent(const NewsgroupTree& t, const std::string& name) {
    const NewsgroupNode* n = t.sucheVerzeichniss(name);
    if (!n) return "-";
    return n == &t.root() ? "<root>" : n->name;
}

enum Op { Add, Describe, Group, Parent };

struct Step {
    Op op;
    const char* name;
    const char* text;      // description for Add/Describe
    const char* expected;  // for Group/Parent
};

TEST(NewsgroupTree, OperationsAndEdgeCases) {
    const std::vector<Step> steps = {
        {Add, "comp.os.os2.misc", "OS/2 misc", nullptr},
        {Group, "comp.os.os2.misc", nullptr, "misc|OS/2 misc"},
        {Parent, "comp.os.os2.misc", nullptr, "os2"},
        {Parent, "comp.os.os2.", nullptr, "os2"},
        {Parent, "comp.os.x.y", nullptr, "-"},
        {Parent, "comp.os", nullptr, "comp"},
        {Parent, "junk", nullptr, "<root>"},
        {Group, "comp.os.os2", nullptr, "-"},  // a node is not a group
        // A group without a dot lives in the root; adding again keeps it.
        {Add, "junk", "first", nullptr},
        {Add, "junk", "second", nullptr},
        {Group, "junk", nullptr, "junk|first"},
        {Describe, "junk", "changed", nullptr},
        {Group, "junk", nullptr, "junk|changed"},
        // Describing an unknown group (also below a missing level) adds nothing.
        {Describe, "alt.never", "x", nullptr},
        {Describe, "comp.os.os2.never", "x", nullptr},
        {Group, "alt.never", nullptr, "-"},
        {Parent, "alt.never", nullptr, "-"},
        {Group, "comp.os.os2.never", nullptr, "-"},
        // Names are compared exactly.
        {Add, "Comp.os", "upper", nullptr},
        {Add, "comp.os", "lower", nullptr},
        {Group, "Comp.os", nullptr, "os|upper"},
        {Group, "comp.os", nullptr, "os|lower"},
        {Group, "COMP.OS", nullptr, "-"},
        // A level can be node and group at once.
        {Group, "comp.os.os2.misc", nullptr, "misc|OS/2 misc"},
        // No group name: nothing is added.
        {Add, "", "x", nullptr},
        {Add, "alt.", "x", nullptr},
        {Group, "alt.", nullptr, "-"},
        {Add, "alt.new\x01group", "x", nullptr},
        {Group, "alt.new\x01group", nullptr, "-"},
    };
    NewsgroupTree t;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.name);
        switch (s.op) {
            case Add: t.addNewsgroup(s.name, s.text); break;
            case Describe: t.addBeschreibung(s.name, s.text); break;
            case Group: EXPECT_EQ(show(t, s.name), s.expected); break;
            case Parent: EXPECT_EQ(parent(t, s.name), s.expected); break;
        }
    }
    EXPECT_EQ(t.groupCount(), 4u);
    // "alt." and the name with a control byte are no groups and left no node behind.
    EXPECT_EQ(t.root().children.size(), 2u);
    EXPECT_EQ(t.root().groups.size(), 1u);
}

class NewsgroupFile : public InTempDir {
protected:
    void TearDown() override {
        cfg.INIpath.clear();
        baum.replace(NewsgroupTree{});
        InTempDir::TearDown();
    }
};

TEST_F(NewsgroupFile, SavedTreeComesBackInTheProfileFolder) {
    fs::create_directory(dir_ / "profile");
    cfg.INIpath = (dir_ / "profile" / "Quorvane.ini").string();
    NewsgroupTree t;
    t.addNewsgroup("comp.os.os2.misc", "OS/2\tmisc");
    t.addNewsgroup("junk", "");
    t.addNewsgroup("comp.lang.c", "C\r\nnext");
    baum.replace(t);
    saveNewsgroups(newsgroupsFile);

    const fs::path file = dir_ / "profile" / "allgrps.txt";
    EXPECT_EQ(readFile(file), "junk\t\ncomp.lang.c\tC  next\ncomp.os.os2.misc\tOS/2\tmisc\n");
    EXPECT_FALSE(fs::exists(dir_ / "allgrps.txt"));

    baum.replace(NewsgroupTree{});
    EXPECT_EQ(loadNewsgroups(newsgroupsFile), 0);
    auto loaded = baum.snapshot();
    EXPECT_EQ(loaded->groupCount(), 3u);
    EXPECT_EQ(show(*loaded, "comp.os.os2.misc"), "misc|OS/2\tmisc");
    EXPECT_EQ(show(*loaded, "junk"), "junk|");
    // Only the renamed file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "profile"), fs::directory_iterator()), 1);
}

TEST_F(NewsgroupFile, FirstSaveMakesTheProfileFolderPrivate) {
    cfg.INIpath = (dir_ / "home" / ".config" / "quorvane" / "Quorvane.ini").string();
    NewsgroupTree t;
    t.addNewsgroup("comp.lang.c", "C");
    EXPECT_TRUE(saveNewsgroups(t, newsgroupsFile));
    EXPECT_EQ(readFile(dir_ / "home" / ".config" / "quorvane" / "allgrps.txt"), "comp.lang.c\tC\n");
    for (const fs::path& d : {dir_ / "home", dir_ / "home" / ".config", dir_ / "home" / ".config" / "quorvane"}) {
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
}

// A damaged line costs that line only, never the whole list.
TEST_F(NewsgroupFile, DamagedLinesAreLeftOutAndTheRestKept) {
    const std::vector<std::string> bad = {
        "no tab here\n",
        "\tno name\n",
        "has blank.x\td\n",
        "ends.with.\td\n",
        "alt.new\x01group\t\n",
        std::string("nul\0x\td\n", 8),
    };
    NewsgroupTree full;
    full.addNewsgroup("x.y", "");
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        // The bad line between two good ones, and a last line cut short.
        writeFile(dir_ / "allgrps.txt", "comp.lang.c\tC\n" + line + "alt.ok\tfine\ncut.short\tno line end");
        baum.replace(full);
        EXPECT_EQ(loadNewsgroups("allgrps.txt"), 0);
        auto tree = baum.snapshot();
        EXPECT_EQ(tree->groupCount(), 2u);
        EXPECT_EQ(show(*tree, "comp.lang.c"), "c|C");
        EXPECT_EQ(show(*tree, "alt.ok"), "ok|fine");
    }
}

// A list longer than one read comes back whole, the lines that straddle two
// reads included.
TEST_F(NewsgroupFile, LongListComesBackWhole) {
    std::string text;
    for (int i = 0; i < 6000; ++i)
        text += "group.number" + std::to_string(i) + "\tabout " + std::to_string(i) + "\n";
    ASSERT_GT(text.size(), 2u * 65536u);
    writeFile(dir_ / "allgrps.txt", text);
    const NewsgroupTree tree = readNewsgroups("allgrps.txt");
    EXPECT_EQ(tree.groupCount(), 6000u);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(show(tree, "group.number" + std::to_string(i)),
                  "number" + std::to_string(i) + "|about " + std::to_string(i));
}

TEST_F(NewsgroupFile, MissingOrEmptyFileGivesAnEmptyTree) {
    NewsgroupTree full;
    full.addNewsgroup("x.y", "");
    baum.replace(full);
    EXPECT_EQ(loadNewsgroups("allgrps.txt"), 0);
    EXPECT_TRUE(baum.snapshot()->empty());
    // An empty file is an empty list, not damage.
    writeFile(dir_ / "allgrps.txt", "");
    EXPECT_TRUE(readNewsgroups("allgrps.txt").empty());
}

TEST_F(NewsgroupFile, FailedSaveKeepsThePreviousFile) {
    writeFile(dir_ / "allgrps.txt", "old\t\n");
    NewsgroupTree t;
    for (int i = 0; i < 200; ++i) t.addNewsgroup("group.number" + std::to_string(i), "");
    {
        FileSizeLimit full(512);
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(saveNewsgroups(t, "allgrps.txt"));
    }
    EXPECT_EQ(readFile(dir_ / "allgrps.txt"), "old\t\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_FALSE(saveNewsgroups(t, "no/such/folder/allgrps.txt"));
}

// A process killed in the middle of an append leaves the lines before it
// whole; the next append ends the line it cut, and only that line is lost.
TEST_F(NewsgroupFile, AppendKilledHalfwayKeepsTheOldListWhole) {
    std::string old;
    for (int i = 0; i < 50; ++i) old += "old.group" + std::to_string(i) + "\tabout " + std::to_string(i) + "\n";
    writeFile(dir_ / "allgrps.txt", old);
    std::vector<std::string> fresh;
    for (int i = 0; i < 200; ++i) fresh.push_back("new.group" + std::to_string(i));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write stops 40 bytes on and the next one ends the process.
        const rlimit limit{old.size() + 40, RLIM_INFINITY};
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        appendNewsgroups(fresh, "allgrps.txt");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the append was not killed halfway";
    const std::string after = readFile(dir_ / "allgrps.txt");
    ASSERT_EQ(after.size(), old.size() + 40);
    EXPECT_EQ(after.substr(0, old.size()), old);

    NewsgroupTree tree = readNewsgroups("allgrps.txt");
    EXPECT_EQ(tree.groupCount(), 50u + 3u);  // new.group0 to 2 came whole
    EXPECT_EQ(show(tree, "old.group49"), "group49|about 49");

    EXPECT_TRUE(appendNewsgroups({"last.one"}, "allgrps.txt"));
    tree = readNewsgroups("allgrps.txt");
    EXPECT_EQ(tree.groupCount(), 50u + 4u);
    EXPECT_EQ(show(tree, "last.one"), "one|");
}

// A group the stored list holds (a whole line with a tab, or the last line
// cut short after its name) is not appended again, nor a group given twice;
// a damaged line holds none. A name read across the reads' pieces counts too.
TEST_F(NewsgroupFile, AppendLeavesOutTheGroupsTheListHolds) {
    const std::string longName(65533, 'f');  // "x.y" then lies across the first 64 KiB
    const std::string old = longName + "\t\nx.y\tthe first\nno.tab\nold.one\t\ncut.last\tpart";
    writeFile(dir_ / "allgrps.txt", old);
    const std::string added = "\nno.tab\t\nnew.one\t\nx\t\n";
    EXPECT_TRUE(appendNewsgroups({"x.y", "no.tab", "new.one", "old.one", "new.one", "cut.last", "x"}, "allgrps.txt"));
    std::string after = readFile(dir_ / "allgrps.txt");
    EXPECT_TRUE(after == old + added) << "appended: " << after.substr(std::min(after.size(), old.size()));
    // Nothing new: the file stays as it is.
    EXPECT_TRUE(appendNewsgroups({"x", "x.y"}, "allgrps.txt"));
    after = readFile(dir_ / "allgrps.txt");
    EXPECT_TRUE(after == old + added) << "appended: " << after.substr(std::min(after.size(), old.size()));
    const NewsgroupTree tree = readNewsgroups("allgrps.txt");
    EXPECT_EQ(show(tree, "x.y"), "y|the first");
    EXPECT_EQ(tree.groupCount(), 7u);
}

// The stored list is read when the tree is first asked for; groups added
// before that go to the file alone, those added later to a new snapshot.
TEST_F(NewsgroupFile, TreeIsReadWhenFirstAskedFor) {
    writeFile(dir_ / "allgrps.txt", "comp.lang.c\tC\n");
    NewsgroupStore store("allgrps.txt");
    EXPECT_TRUE(store.add({"alt.early"}));
    EXPECT_FALSE(store.loaded());
    const auto first = store.snapshot();
    EXPECT_TRUE(store.loaded());
    EXPECT_EQ(first->groupCount(), 2u);
    EXPECT_TRUE(store.add({"alt.late"}));
    EXPECT_EQ(first->groupCount(), 2u);
    EXPECT_EQ(store.snapshot()->groupCount(), 3u);
    EXPECT_EQ(readFile(dir_ / "allgrps.txt"), "comp.lang.c\tC\nalt.early\t\nalt.late\t\n");
}

// A reader keeps the snapshot it took while writers hand over new trees.
TEST(NewsgroupStore, ReadersNeverSeeATreeBeingBuilt) {
    baum.replace(NewsgroupTree{});
    std::thread writer([] {
        for (int i = 1; i <= 200; ++i) {
            NewsgroupTree next = baum.copy();
            for (int j = 0; j < 10; ++j)
                next.addNewsgroup("g" + std::to_string(i) + ".n" + std::to_string(j), "");
            baum.replace(std::move(next));
        }
    });
    std::size_t last = 0;
    for (int k = 0; k < 2000; ++k) {
        auto snap = baum.snapshot();
        const std::size_t n = snap->groupCount();
        EXPECT_EQ(n % 10, 0u);
        EXPECT_GE(n, last);
        last = n;
    }
    writer.join();
    EXPECT_EQ(baum.snapshot()->groupCount(), 2000u);
    baum.replace(NewsgroupTree{});
}

TEST_F(NewsgroupFile, ReadersNeverSeeATreeHalfAdded) {
    baum.replace(NewsgroupTree{});
    std::thread writer([] {
        for (int i = 1; i <= 100; ++i) {
            std::vector<std::string> groups;
            for (int j = 0; j < 10; ++j) groups.push_back("g" + std::to_string(i) + ".n" + std::to_string(j));
            baum.add(groups);
        }
    });
    std::size_t last = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::size_t n = baum.snapshot()->groupCount();
        EXPECT_EQ(n % 10, 0u);
        EXPECT_GE(n, last);
        last = n;
    }
    writer.join();
    EXPECT_EQ(baum.snapshot()->groupCount(), 1000u);
    EXPECT_EQ(readNewsgroups(newsgroupsFile).groupCount(), 1000u);
}

}  // namespace
