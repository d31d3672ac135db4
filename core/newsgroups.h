#pragma once
// The newsgroups the news server offers, as a tree of the names' dotted
// hierarchy: 'a.b.c' is the leaf "c" in the groups of node "b", a child of
// node "a", a child of the root. Names are compared exactly (case counts).
//
// The process-wide tree `baum` is never changed in place: a writer builds a
// whole new tree (often a copy of the current one plus what it learnt) and
// hands it over with replace(); readers take a snapshot and keep it as long
// as they like. So no reader ever sees a tree that is being built.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A name the tree takes and the stored list gives back: not empty, no blank,
// tab or control character, and not ending in a dot.
bool validGroupName(std::string_view name);

struct NewsgroupLeaf {
    std::string name;  // last component of the group name
    std::string description;
    int flag = 0;
};

struct NewsgroupNode {
    std::string name;         // one component, without dots
    std::string description;  // never filled
    std::map<std::string, NewsgroupNode> children;
    std::map<std::string, NewsgroupLeaf> groups;
};

class NewsgroupTree {
public:
    // Creates the missing nodes and the leaf; an existing leaf stays as it is
    // (its description too). A name that is not a valid group name is
    // refused: false, and the tree stays as it was.
    bool addNewsgroup(const std::string& group, const std::string& description);
    // Sets the description of a group already in the tree; otherwise nothing.
    void addBeschreibung(const std::string& group, const std::string& description);
    // The node of the name's parent level (everything up to its last dot),
    // or null when a level is missing. A name without a dot gives the root;
    // 'a.b.' gives node "b".
    const NewsgroupNode* sucheVerzeichniss(const std::string& name) const;
    // The group's leaf, or null.
    const NewsgroupLeaf* sucheDatei(const std::string& group) const;
    // Creates the missing nodes of a path ("a.b." or "a.b.c") and returns
    // the node of its parent level.
    NewsgroupNode& findNewsgroupNode(const std::string& path);

    const NewsgroupNode& root() const { return root_; }
    bool empty() const { return root_.children.empty() && root_.groups.empty(); }
    std::size_t groupCount() const;
    void clear() { root_ = NewsgroupNode{}; }

private:
    NewsgroupNode* parentNode(const std::string& name);
    NewsgroupNode root_;
};

// The current tree of the process, handed over whole.
class NewsgroupStore {
public:
    NewsgroupStore();
    std::shared_ptr<const NewsgroupTree> snapshot() const;
    // A private copy to build the next tree from.
    NewsgroupTree copy() const { return *snapshot(); }
    void replace(NewsgroupTree tree);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const NewsgroupTree> tree_;
};

extern NewsgroupStore baum;

// The file of the stored tree: a relative name is taken in the folder of the
// settings profile (the working folder while no profile path is known).
std::string newsgroupsPath(const std::string& file);

// Writes the tree (one group a line: name, a tab, description, "\n") to the
// file through a temporary file renamed over it. False, with a log line, when
// it cannot be written; the previous file then stays whole.
bool saveNewsgroups(const NewsgroupTree& tree, const std::string& file);
// Writes the current tree of `baum`.
void saveNewsgroups(const std::string& file);
// Reads a file written by saveNewsgroups. A missing file gives an empty tree;
// a damaged line (no tab, a bad name, a last line cut short) is left out and
// logged once for the file, and the other lines still count.
NewsgroupTree readNewsgroups(const std::string& file);
// Makes the stored tree the current one; always 0.
int loadNewsgroups(const std::string& file);

inline constexpr const char* newsgroupsFile = "allgrps.txt";
