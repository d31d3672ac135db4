// The newsgroup tree and its store between runs (docs/newsgroups.md).

#include "core/newsgroups.h"

#include "core/config.h"
#include "core/log.h"
#include "platform/posixfile/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <utility>


namespace fs = std::filesystem;

// The process-wide store: saveNewsgroups(file) writes its tree and loadNewsgroups replaces it.
NewsgroupStore baum;

// ------------------------------------------------------------------ tree

namespace {

// Calls f for each component before the last dot of name.
template <class F>
bool walkLevels(std::string_view name, F&& f) {
    // Only the components before the last dot are walked; for "de.comp.lang" that is "de" then
    // "comp", and a name without a dot walks nothing and returns true (the root). Returning false
    // from f stops the walk and makes the result false.
    const std::size_t last = name.rfind('.');
    if (last == std::string_view::npos) return true;
    std::size_t start = 0;
    while (start <= last) {
        const std::size_t dot = name.find('.', start);
        // dot is never npos here: start <= last guarantees a dot at or after start, so the
        // component ends at it.
        if (!f(std::string(name.substr(start, dot - start)))) return false;
        start = dot + 1;
    }
    return true;
}

std::string leafName(const std::string& group) {
    const std::size_t last = group.rfind('.');
    return last == std::string::npos ? group : group.substr(last + 1);
}

void countGroups(const NewsgroupNode& node, std::size_t& n) {
    n += node.groups.size();
    for (const auto& [_, child] : node.children) countGroups(child, n);
}

}  // namespace

// Looks up the node holding a group's leaf without creating levels; null as soon as one level is
// missing.
const NewsgroupNode* NewsgroupTree::sucheVerzeichniss(const std::string& name) const {
    const NewsgroupNode* node = &root_;
    const bool found = walkLevels(name, [&](const std::string& part) {
        auto it = node->children.find(part);
        if (it == node->children.end()) return false;
        node = &it->second;
        return true;
    });
    return found ? node : nullptr;
}

NewsgroupNode* NewsgroupTree::parentNode(const std::string& name) {
    // Shares the const lookup; the node it returns belongs to this non-const tree.
    return const_cast<NewsgroupNode*>(std::as_const(*this).sucheVerzeichniss(name));
}

// Unlike the lookup, this creates every missing level, naming each new node by its component, so
// it always returns a node.
NewsgroupNode& NewsgroupTree::findNewsgroupNode(const std::string& path) {
    NewsgroupNode* node = &root_;
    walkLevels(path, [&](const std::string& part) {
        auto [it, added] = node->children.try_emplace(part);
        if (added) it->second.name = part;
        node = &it->second;
        return true;
    });
    return *node;
}

// Rejects empty names, a trailing dot (its leaf would be empty), and any byte up to blank or DEL,
// so a name can never contain the tab or line end of the list file.
bool validGroupName(std::string_view name) {
    if (name.empty() || name.back() == '.') return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

bool NewsgroupTree::addNewsgroup(const std::string& group, const std::string& description) {
    if (!validGroupName(group)) return false;
    NewsgroupNode& node = findNewsgroupNode(group);
    const std::string leaf = leafName(group);
    // try_emplace keeps a group already present, description included, and still reports success:
    // the first description read wins.
    node.groups.try_emplace(leaf, NewsgroupLeaf{leaf, description, 0});
    return true;
}

// Only changes an existing group; an unknown group or level is ignored, nothing is created.
void NewsgroupTree::addBeschreibung(const std::string& group, const std::string& description) {
    NewsgroupNode* node = parentNode(group);
    if (!node) return;
    auto it = node->groups.find(leafName(group));
    if (it != node->groups.end()) it->second.description = description;
}

const NewsgroupLeaf* NewsgroupTree::sucheDatei(const std::string& group) const {
    const NewsgroupNode* node = sucheVerzeichniss(group);
    if (!node) return nullptr;
    auto it = node->groups.find(leafName(group));
    return it == node->groups.end() ? nullptr : &it->second;
}

std::size_t NewsgroupTree::groupCount() const {
    std::size_t n = 0;
    countGroups(root_, n);
    return n;
}

// ------------------------------------------------------------------ store

std::shared_ptr<const NewsgroupTree> NewsgroupStore::snapshot() {
    {
        // Fast path: a loaded tree is shared without touching writing_.
        std::lock_guard lock(mutex_);
        if (tree_) return tree_;
    }
    // writing_ makes one thread read the file while the others wait, and keeps writers out
    // meanwhile.
    std::lock_guard writing(writing_);
    {
        std::lock_guard lock(mutex_);
        // Checked again because another thread may have read the file while this one waited for
        // writing_.
        if (tree_) return tree_;  // read meanwhile
    }
    // The file is read with only writing_ held, so loaded() and other users of mutex_ are not held
    // up by the read.
    auto tree = std::make_shared<const NewsgroupTree>(readNewsgroups(file_));
    std::lock_guard lock(mutex_);
    tree_ = tree;
    return tree;
}

bool NewsgroupStore::loaded() const {
    std::lock_guard lock(mutex_);
    return tree_ != nullptr;
}

void NewsgroupStore::handOver(std::shared_ptr<const NewsgroupTree> tree) {
    std::shared_ptr<const NewsgroupTree> old;
    {
        std::lock_guard lock(mutex_);
        // The tree is swapped under mutex_, but old keeps the previous one alive until this
        // function returns.
        old = std::exchange(tree_, std::move(tree));
    }
    // The old tree, when no reader holds it any more, goes outside the lock.
}

void NewsgroupStore::replace(NewsgroupTree tree) {
    std::lock_guard writing(writing_);
    handOver(std::make_shared<const NewsgroupTree>(std::move(tree)));
}

bool NewsgroupStore::store(NewsgroupTree tree) {
    std::lock_guard writing(writing_);
    // The new tree is handed over even when saving failed; the result only says whether the file
    // was written.
    const bool stored = saveNewsgroups(tree, file_);
    handOver(std::make_shared<const NewsgroupTree>(std::move(tree)));
    return stored;
}

bool NewsgroupStore::add(const std::vector<std::string>& groups) {
    std::lock_guard writing(writing_);
    // The file is appended to first; groups it already lists are left out there.
    const bool stored = appendNewsgroups(groups, file_);
    std::shared_ptr<const NewsgroupTree> current;
    {
        std::lock_guard lock(mutex_);
        current = tree_;
    }
    // Not read yet: whoever reads it finds them in the stored list.
    if (!current || groups.empty()) return stored;
    NewsgroupTree next(*current);
    // Invalid names are skipped by addNewsgroup; groups already in the tree keep their
    // descriptions.
    for (const std::string& g : groups) next.addNewsgroup(g, "");
    handOver(std::make_shared<const NewsgroupTree>(std::move(next)));
    return stored;
}

void NewsgroupStore::unload() {
    std::lock_guard writing(writing_);
    // Drops the tree; the next snapshot reads the file again.
    handOver(nullptr);
}

// ------------------------------------------------------------------ file

std::string newsgroupsPath(const std::string& file) {
    fs::path p(file);
    // A relative name is taken from the folder of the INI file; with INIpath "/p/q.ini" the name
    // "groups" becomes "/p/groups".
    if (p.is_absolute() || cfg.INIpath.empty()) return file;
    return (fs::path(cfg.INIpath).parent_path() / p).string();
}

namespace {

void appendGroups(const NewsgroupNode& node, const std::string& prefix, std::string& out) {
    for (const auto& [name, leaf] : node.groups) {
        out += prefix;
        out += name;
        out += '\t';
        // Line breaks in a description become blanks, so each group stays one
        // "name<TAB>description" line that readNewsgroups can split.
        for (char c : leaf.description) out += (c == '\n' || c == '\r') ? ' ' : c;
        out += '\n';
    }
    // Children's groups follow with the path prefix, so a leaf "lang" under "de" then "comp" is
    // written as "de.comp.lang".
    for (const auto& [name, child] : node.children) appendGroups(child, prefix + name + ".", out);
}

// Makes the folder of a relative list file (the first list of a fresh
// profile comes before the profile's folder), then writes through `write`
// (0 or an errno value); a failure is logged.
template <class Write>
bool writeList(const std::string& file, Write&& write) {
    const std::string path = newsgroupsPath(file);
    int err = 0;
    // Only relative names need the profile folder made; an absolute path's folder is not created.
    if (!fs::path(file).is_absolute() && !cfg.INIpath.empty())
        err = qv::makePrivateFolders(fs::path(cfg.INIpath).parent_path().string());
    if (err == 0) err = write(path);
    if (err == 0) return true;
    printfLog(0, txt::newsgroupsSaveFailed, path, std::strerror(err));
    return false;
}

}  // namespace

bool saveNewsgroups(const NewsgroupTree& tree, const std::string& file) {
    std::string text;
    appendGroups(tree.root(), "", text);
    return writeList(file, [&](const std::string& path) { return qv::replaceFile(path, text, 0644); });
}

namespace {

// Leaves out of `groups` every name the list in `fd` (`size` bytes) holds,
// and every name given twice. The list is read only for names given, and
// only its names are looked at: no tree is built. Its last line counts even
// without its line end, which the append adds.
int leaveOutStored(int fd, std::uint64_t size, std::vector<std::string>& groups) {
    // The set holds views into groups' strings, so groups must not change until fresh is built.
    std::unordered_set<std::string_view> wanted;
    std::size_t longest = 0;
    for (const std::string& g : groups) {
        wanted.insert(g);
        longest = std::max(longest, g.size());
    }
    std::string name;  // of the line read so far, while it may be a name wanted
    // A line counts as stored only once its tab is seen (inName false); a line without a tab never
    // removes a name, and names longer than every wanted one are not collected (tooLong).
    bool inName = true, tooLong = false;
    const auto lineEnd = [&] {
        if (!inName && !tooLong) wanted.erase(name);
        name.clear();
        inName = true;
        tooLong = false;
    };
    char buf[65536];
    // Reading stops early once every wanted name has been found.
    for (std::uint64_t at = 0; at < size && !wanted.empty();) {
        const qv::ReadResult r = qv::preadFull(fd, buf, sizeof buf, at);
        if (r.error != 0) return r.error;
        if (r.bytes == 0) break;
        at += r.bytes;
        for (std::string_view chunk(buf, r.bytes); !chunk.empty();) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (inName) {
                const std::size_t tab = part.find('\t');
                const std::string_view piece = part.substr(0, tab);
                // Names may span reads, so pieces accumulate in name across chunks; once it
                // exceeds the longest wanted name it cannot match and is no longer grown.
                if (name.size() + piece.size() > longest) tooLong = true;
                else name.append(piece);
                if (tab != std::string_view::npos) inName = false;
            }
            if (nl == std::string_view::npos) break;
            lineEnd();
            chunk.remove_prefix(nl + 1);
        }
    }
    // Ends the last line even without its line end.
    lineEnd();
    std::vector<std::string> fresh;
    for (const std::string& g : groups)
        if (wanted.erase(g) != 0) fresh.push_back(g);
    groups = std::move(fresh);
    return 0;
}

}  // namespace

bool appendNewsgroups(std::vector<std::string> groups, const std::string& file) {
    if (groups.empty()) return true;
    return writeList(file, [&](const std::string& path) {
        qv::OwnedFd fd(qv::openFile(path, O_RDWR | O_APPEND | O_CREAT, 0644));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return errno;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (const int err = leaveOutStored(fd.get(), size, groups); err != 0) return err;
        // Every name was already stored: success without writing.
        if (groups.empty()) return 0;
        std::string text;
        // A last line cut short (a write that was killed) is ended first: it
        // stays one damaged line, and the first new one is whole.
        char last = '\n';
        if (size > 0) {
            const qv::ReadResult r = qv::preadFull(fd.get(), &last, 1, size - 1);
            if (r.error != 0) return r.error;
        }
        if (last != '\n') text += '\n';
        for (const std::string& g : groups) {
            text += g;
            // New groups are written with an empty description.
            text += "\t\n";
        }
        // fdatasync makes the lines durable before the close, whose result becomes the write's
        // result.
        if (!qv::writeFull(fd.get(), text) || ::fdatasync(fd.get()) != 0) return errno;
        return fd.close();
    });
}

// snapshot reads the store's own file first when nothing is loaded yet.
void saveNewsgroups(const std::string& file) { saveNewsgroups(*baum.snapshot(), file); }

NewsgroupTree readNewsgroups(const std::string& file) {
    const std::string path = newsgroupsPath(file);
    NewsgroupTree tree;
    // Plain reads in large pieces: a full server's list has 100,000 lines.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file gives an empty tree and no log line.
    if (fd < 0) return tree;
    std::string line;  // read so far, without its line end
    bool damaged = false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            damaged = damaged || n < 0;
            break;
        }
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
            // line collects text across reads, so a line split between two reads is handled whole.
            line.append(chunk.substr(0, nl));
            const std::size_t tab = line.find('\t');
            // A line without a tab or with an invalid name marks the file damaged, but the
            // remaining lines are still read; a duplicate name is not damage.
            if (tab == std::string::npos || !tree.addNewsgroup(line.substr(0, tab), line.substr(tab + 1)))
                damaged = true;
            line.clear();
        }
        line.append(chunk);
    }
    ::close(fd);
    // A last line without its line end was cut short.
    if (damaged || !line.empty()) printfLog(1, txt::newsgroupsFileDamaged, path);
    return tree;
}

int loadNewsgroups(const std::string& file) {
    baum.replace(readNewsgroups(file));
    // Always 0; a damaged file is only logged.
    return 0;
}
