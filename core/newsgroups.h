#pragma once
// The newsgroups the news server offers, as a tree of the names' dotted
// hierarchy: 'a.b.c' is the leaf "c" in the groups of node "b", a child of
// node "a", a child of the root. Names are compared exactly (case counts).
//
// The process-wide tree `baum` is never changed in place: a writer builds a
// whole new tree (a copy of the current one plus what it learnt, or a fresh
// one) and hands it over; readers take a snapshot and keep it as long as
// they like. So no reader ever sees a tree that is being built.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

inline constexpr const char* newsgroupsFile = "allgrps.txt";

// The current tree of the process, handed over whole. The stored list is
// read when something first asks for the tree (a newsgroup window), never
// at start: a run that shows no tree does not pay for a full server's list.
// Whoever writes the stored list or hands a tree over goes through here, one
// at a time, so that an append never meets a rewrite.
class NewsgroupStore {
public:
    explicit NewsgroupStore(std::string file = newsgroupsFile) : file_(std::move(file)) {}
    // The current tree; the first call reads the stored list.
    std::shared_ptr<const NewsgroupTree> snapshot();
    // Whether a tree is in memory (read or handed over).
    bool loaded() const;
    // A private copy to build the next tree from.
    NewsgroupTree copy() { return *snapshot(); }
    // Hands a tree over; the stored list stays as it is.
    void replace(NewsgroupTree tree);
    // Stores the tree as the list, then hands it over. False when it could
    // not be stored (logged; the tree is handed over all the same).
    bool store(NewsgroupTree tree);
    // Appends the groups the stored list does not hold to it, without
    // building a tree from it; a tree in memory gets them as a new snapshot, and readers keep the one they
    // hold. False when they could not be stored (logged).
    bool add(const std::vector<std::string>& groups);
    // Drops the tree in memory: the next snapshot reads the stored list.
    void unload();

private:
    void handOver(std::shared_ptr<const NewsgroupTree> tree);

    const std::string file_;
    std::mutex writing_;        // the stored list, and who hands a tree over
    mutable std::mutex mutex_;  // tree_ itself
    std::shared_ptr<const NewsgroupTree> tree_;  // null: not read yet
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
// Appends one line per group (empty description) to the file, ending a last
// line cut short first; the lines before are never touched, so a crash costs
// at most the new lines. A group the file holds already, or named twice, is
// not appended again: the file holds each group once. The file is read for
// that only when there are groups to add. False, with a log line, when it
// cannot be read or written.
bool appendNewsgroups(std::vector<std::string> groups, const std::string& file);
// Reads a file written by saveNewsgroups and appendNewsgroups. A missing file
// gives an empty tree; a damaged line (no tab, a bad name, a last line cut
// short) is left out and logged once for the file, and the other lines still
// count. A group listed twice keeps its first line.
NewsgroupTree readNewsgroups(const std::string& file);
// Makes the stored tree the current one now; always 0.
int loadNewsgroups(const std::string& file);
