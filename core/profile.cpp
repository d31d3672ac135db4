// Settings profile: config::loadINI and config::saveINI. The file format is in
// docs/profile-format.md; the store is platform/profile.

#include "core/config.h"
#include "core/profilekeys.h"
#include "core/settingcheck.h"
#include "platform/posixfile/posixfile.h"
#include "platform/profile/qvprofile.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::Profile;
using namespace profilekeys;

// ------------------------------------------------------------------ keys

std::string keyName(const Field& f) { return std::string("[") + f.app + "] " + f.key; }

// Stores a text member under its field's rule; a refusal logs `name`, or the
// field's own key when it is empty.
bool storeText(const Field& f, std::string& member, std::string value, std::string_view name) {
    // Texts not marked one-line are stored as given and always accepted. One-line texts go through
    // takeOneLineSetting, whose result is returned, so a refusal reaches the caller.
    if (!f.oneLine) {
        member = std::move(value);
        return true;
    }
    // An empty name is replaced by the field's own key; for example app "X" and key "y" give "[X]
    // y".
    return takeOneLineSetting(name.empty() ? keyName(f) : std::string(name), member, std::move(value));
}

// The rows of one section, in the table's order.
template <class F>
void forSection(const char* app, F each) {
    // Scans the whole field table for each section. Rows are matched by the text of `app`, not by
    // pointer, and keep the table's order.
    for (const Field& f : fields)
        if (std::string_view(f.app) == app) each(f);
}

// numbered("area", 3, "name") gives "area3name". An empty suffix gives the prefix that all keys of
// one entry share, such as "area3".
std::string numbered(const std::string& prefix, long long n, const char* suffix) {
    return prefix + std::to_string(n) + suffix;
}

// --------------------------------------------------------------- passwords

// Keeps the passwords from being read at a glance in the file; not
// encryption (the file's mode protects them). Same length, each byte changed
// by its position.
unsigned char scrambleKey(std::size_t i) {
    // The key depends only on the position and repeats every 37 bytes. The sum wraps in unsigned
    // char: at i = 36 it is 0x35 + 252 = 305, kept as 49.
    return static_cast<unsigned char>(0x35 + 7 * (i % 37));
}

// Each byte gets the key added modulo 256, then is XORed with 0xa5. The output can hold zero
// bytes, which std::string keeps, so the length always equals the input's.
std::string scramble(const std::string& plain) {
    std::string out(plain.size(), '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        out[i] = static_cast<char>(
            static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) + scrambleKey(i)) ^ 0xa5);
    return out;
}

// Undoes scramble in reverse order: the XOR first, then the key is subtracted modulo 256. So
// unscramble(scramble(s)) == s for any s.
std::string unscramble(const std::string& stored) {
    std::string out(stored.size(), '\0');
    for (std::size_t i = 0; i < stored.size(); ++i)
        out[i] = static_cast<char>(
            static_cast<unsigned char>((static_cast<unsigned char>(stored[i]) ^ 0xa5) - scrambleKey(i)));
    return out;
}

// -------------------------------------------------------------------- path

std::string defaultProfilePath() {
    // XDG_CONFIG_HOME is used only when it is an absolute path; otherwise a non-empty HOME gives
    // HOME/.config. With XDG_CONFIG_HOME unset and HOME=/home/u, the result is
    // /home/u/.config/quorvane/Quorvane.ini.
    fs::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] != '\0')
        base = fs::path(home) / ".config";
    else
        throw qv::Exception(
            "Cannot find the folder for the settings profile: neither XDG_CONFIG_HOME nor HOME "
            "is set");
    return (base / "quorvane" / "Quorvane.ini").string();
}


// ----------------------------------------------------------------- reading

class Reader {
public:
    // Holds references only: the profile and the config must outlive the Reader.
    Reader(const Profile& p, config& c) : p_(p), c_(c) {}

    void section(const char* app) {
        // Each row is tested for a number, then a time, then a text member. A key that is missing
        // or of the wrong kind leaves the member with the value it already had.
        forSection(app, [&](const Field& f) {
            if (f.number) {
                if (auto v = p_.integer(app, f.key)) c_.*f.number = *v;
            } else if (f.time) {
                if (auto v = p_.unsignedInteger(app, f.key)) c_.*f.time = static_cast<std::time_t>(*v);
            } else if (f.text) {
                // Passwords are unscrambled before the one-line rule sees them. The result of
                // storeText is dropped here, so a refused text leaves the member to storeText's
                // handling.
                if (auto v = p_.bytes(app, f.key))
                    storeText(f, c_.*f.text, f.password ? unscramble(*v) : std::move(*v), {});
            }
        });
    }

    // The numbers n in [lo, hi] for which some key of `app` is `prefix` n
    // followed by a non-digit or nothing, ascending. Bounds the reading of a
    // list by the keys that exist, whatever its count says.
    std::vector<long long> entryNumbers(const char* app, const std::string& prefix, long long lo,
                                        long long hi) const {
        // The set drops duplicates and sorts. With prefix "mailingList", the key
        // "mailingList12path" gives 12, while "mailingLists" is skipped because no digit follows.
        // A leading '0' is skipped, so "mailingList05path" never counts. At most 11 digits are
        // read, so n cannot overflow.
        std::set<long long> found;
        for (const std::string& key : p_.keysWithPrefix(app, prefix)) {
            std::size_t pos = prefix.size(), start = pos;
            if (pos >= key.size() || key[pos] == '0') continue;
            long long n = 0;
            while (pos < key.size() && key[pos] >= '0' && key[pos] <= '9' && pos - start < 11)
                n = n * 10 + (key[pos++] - '0');
            if (pos > start && n >= lo && n <= hi) found.insert(n);
        }
        return {found.begin(), found.end()};
    }

    // A count key: missing, unreadable or negative give 0.
    int count(const char* app, const std::string& key) const {
        // A count of 0 makes list() return null at once.
        auto v = p_.integer(app, key);
        return v && *v > 0 ? *v : 0;
    }

    // A list of `count` entries: entry 1 missing leaves the list empty, a
    // later missing entry is skipped. `fill` reads entry n into a node and
    // tells whether all its keys were there.
    template <class Node, class Fill>
    Node* list(const char* app, int n, const std::string& prefix, Fill fill) const {
        // Entry 1 is read directly, and if it is incomplete the whole list is empty. Later entries
        // come only from the numbers entryNumbers finds in 2..n. A count of 2000000000 with three
        // entries present therefore costs three reads, not two billion.
        if (n < 1) return nullptr;
        // Nodes stay in unique_ptr until they are linked, so a node is freed when fill throws or
        // fails.
        auto first = std::make_unique<Node>();
        if (!fill(1, *first)) return nullptr;
        Node* head = first.release();
        Node* tail = head;
        // If reading or allocation throws partway, the nodes already linked are freed before the
        // exception passes on.
        try {
            for (long long k : entryNumbers(app, prefix, 2, n)) {
                auto node = std::make_unique<Node>();
                if (!fill(k, *node)) continue;
                tail->next = node.release();
                tail = tail->next;
            }
        } catch (...) {
            freeList(head);
            throw;
        }
        return head;
    }

    KillEntry* kills(const std::string& prefix, const std::string& countKey) const {
        // A kill entry needs both keys, prefix j "address" and prefix j "subject"; an entry with
        // only one of them is skipped.
        return list<KillEntry>(appAreas, count(appAreas, countKey), prefix, [&](long long j, KillEntry& e) {
            auto address = p_.bytes(appAreas, numbered(prefix, j, "address"));
            auto subject = p_.bytes(appAreas, numbered(prefix, j, "subject"));
            if (!address || !subject) return false;
            e.address = std::move(*address);
            e.subject = std::move(*subject);
            return true;
        });
    }

    pgpadr* pgp(const PgpList& l) const {
        // The count key is the prefix itself, and entries are prefix n "address". For lists with
        // an ID, prefix n "ID" is required as well, and e.ID is set only then.
        return list<pgpadr>(appPgp, count(appPgp, l.prefix), l.prefix, [&](long long n, pgpadr& e) {
            std::optional<std::string> id;
            if (l.withId && !(id = p_.bytes(appPgp, numbered(l.prefix, n, "ID")))) return false;
            auto address = p_.bytes(appPgp, numbered(l.prefix, n, "address"));
            if (!address) return false;
            if (id) e.ID = std::move(*id);
            e.address = std::move(*address);
            return true;
        });
    }

    void areas() {
        // The name and path change only when their keys exist.
        if (auto v = p_.bytes(appAreas, "emailName")) c_.emailArea.name = *v;
        if (auto v = p_.bytes(appAreas, "emailPath")) c_.emailArea.path = *v;
        // Existing e-mail kills are replaced only when the count is positive. A positive count
        // whose entry 1 is missing leaves them null.
        if (count(appAreas, "emailKills") > 0) {
            freeList(c_.emailArea.kills);
            c_.emailArea.kills = kills("emailKill", "emailKills");
        }

        // Areas are read in order 1..n and stop at the first area lacking a name or a path, so
        // later areas are not read. Mailing lists, by contrast, skip a gap.
        c_.freeAreas();
        std::vector<std::unique_ptr<QVArea>> read;
        const int n = count(appAreas, "areas");
        for (long long i = 1; i <= n; ++i) {
            const std::string prefix = numbered("area", i, "");
            auto name = p_.bytes(appAreas, prefix + "name");
            auto path = p_.bytes(appAreas, prefix + "path");
            if (!name || !path) break;
            auto a = std::make_unique<QVArea>();
            a->name = std::move(*name);
            a->path = std::move(*path);
            if (auto v = p_.unsignedInteger(appAreas, prefix + "lastDate")) a->lastDate = *v;
            if (auto v = p_.unsignedInteger(appAreas, prefix + "lastNum")) a->lastNum = *v;
            // typeOfImport is taken only from an integer value and keeps its low 8 bits: 258
            // becomes 2.
            if (const Profile::Value* v = p_.find(appAreas, prefix + "typeOfImport"); v && v->isInteger)
                a->typeOfImport = static_cast<std::uint8_t>(v->number & 0xff);
            if (auto v = p_.integer(appAreas, prefix + "onlyLast")) a->onlyLast = *v;
            // An area without a kill count gets a null kill list.
            a->kills = kills(prefix + "kill", prefix + "kills");
            read.push_back(std::move(a));
        }
        // The count is set from the records actually read, not from the "areas" key.
        c_.areaTable = toTable(read);
        c_.areaCount = static_cast<int>(read.size());

        freeTable(c_.filterAreaTable, c_.filterAreaCount);
        std::vector<std::unique_ptr<QVFilterArea>> filters;
        const int m = count(appAreas, "filterAreas");
        for (long long i = 1; i <= m; ++i) {
            const std::string prefix = numbered("filterArea", i, "");
            auto subject = p_.bytes(appAreas, prefix + "subject");
            auto path = p_.bytes(appAreas, prefix + "path");
            auto address = p_.bytes(appAreas, prefix + "address");
            // A name is optional; the subject, path and address are required, and the first
            // incomplete filter area ends the reading.
            if (!subject || !path || !address) break;
            auto f = std::make_unique<QVFilterArea>();
            f->subject = std::move(*subject);
            f->path = std::move(*path);
            f->address = std::move(*address);
            if (auto v = p_.bytes(appAreas, prefix + "name")) f->name = std::move(*v);
            filters.push_back(std::move(f));
        }
        c_.filterAreaTable = toTable(filters);
        c_.filterAreaCount = static_cast<int>(filters.size());
    }

    void mailingLists() {
        // Entry numbers come from entryNumbers over 1..n, so missing entries are skipped. The key
        // "S" sends an entry to sender and "T" to to; any other key, including "F", sends it to
        // from. toAddress is kept in `subject` and fromAddress in `address`, the same mapping
        // Writer uses.
        freeTable(c_.senderLists, c_.senderListCount);
        freeTable(c_.toLists, c_.toListCount);
        freeTable(c_.fromLists, c_.fromListCount);
        std::vector<std::unique_ptr<QVFilterArea>> sender, to, from;
        const int n = count(appMailingLists, "mailingLists");
        for (long long k : entryNumbers(appMailingLists, "mailingList", 1, n)) {
            const std::string prefix = numbered("mailingList", k, "");
            auto toAddress = p_.bytes(appMailingLists, prefix + "toAddress");
            auto path = p_.bytes(appMailingLists, prefix + "path");
            auto fromAddress = p_.bytes(appMailingLists, prefix + "fromAddress");
            auto key = p_.bytes(appMailingLists, prefix + "key");
            if (!toAddress || !path || !fromAddress || !key) continue;
            auto f = std::make_unique<QVFilterArea>();
            f->subject = std::move(*toAddress);
            f->path = std::move(*path);
            f->address = std::move(*fromAddress);
            if (auto v = p_.bytes(appMailingLists, prefix + "name")) f->name = std::move(*v);
            (*key == "S" ? sender : *key == "T" ? to : from).push_back(std::move(f));
        }
        c_.senderLists = toTable(sender);
        c_.senderListCount = static_cast<int>(sender.size());
        c_.toLists = toTable(to);
        c_.toListCount = static_cast<int>(to.size());
        c_.fromLists = toTable(from);
        c_.fromListCount = static_cast<int>(from.size());
    }

    // All four edges must be present or the rectangle stays a default QVRect. The edges are
    // ordered, so L=500 and R=100 give left 100 and right 500.
    void windowRects() {
        for (const Window& w : windows) {
            const std::string n = w.name;
            auto l = p_.integer(appWindows, n + "L");
            auto r = p_.integer(appWindows, n + "R");
            auto b = p_.integer(appWindows, n + "B");
            auto t = p_.integer(appWindows, n + "T");
            QVRect rect;
            if (l && r && b && t) {
                rect.left = std::min(*l, *r);
                rect.right = std::max(*l, *r);
                rect.bottom = std::min(*b, *t);
                rect.top = std::max(*b, *t);
            }
            c_.*w.rect = rect;
            if (!w.font) continue;
            // The font is taken only when both FN and FS exist. The size value itself is not used,
            // since it is part of the description.
            auto face = p_.bytes(appWindows, n + "FN");
            auto size = p_.integer(appWindows, n + "FS");
            if (face && size) (c_.*w.font).description = std::move(*face);
        }
    }

private:
    // The table holds exactly the records read; none gives a null table.
    template <class Record>
    static Record** toTable(std::vector<std::unique_ptr<Record>>& records) {
        // An empty vector gives a null table, which callers pair with a count of 0. release()
        // moves ownership of each record into the raw table.
        if (records.empty()) return nullptr;
        Record** table = new Record*[records.size()];
        for (std::size_t i = 0; i < records.size(); ++i) table[i] = records[i].release();
        return table;
    }

    const Profile& p_;
    config& c_;
};

// ----------------------------------------------------------------- writing

class Writer {
public:
    // Keeps references: the profile it writes into and the config must outlive the Writer.
    Writer(Profile& p, const config& c) : p_(p), c_(c) {}

    void section(const char* app) {
        // Constant rows write the same fixed text on every save, whatever the config holds.
        forSection(app, [&](const Field& f) {
            if (f.number)
                p_.setInteger(app, f.key, c_.*f.number);
            else if (f.time)
                p_.setUnsigned(app, f.key, clampTime(c_.*f.time));
            else if (f.text)
                // A scrambled copy: the member keeps its plain text whatever happens.
                p_.setBytes(app, f.key, f.password ? scramble(c_.*f.text) : c_.*f.text);
            else if (f.constant)
                p_.setBytes(app, f.key, f.constant);
        });
    }

    // Entries are numbered from 1 without gaps and the count is written last. Entries left in the
    // file beyond n from an earlier save are ignored on reading, because entryNumbers is bounded
    // by this count.
    void pgp(const PgpList& l) {
        int n = 0;
        for (const pgpadr* e = c_.storedPgpList(l.head); e; e = e->next) {
            ++n;
            if (l.withId) p_.setBytes(appPgp, numbered(l.prefix, n, "ID"), e->ID);
            p_.setBytes(appPgp, numbered(l.prefix, n, "address"), e->address);
        }
        p_.setInteger(appPgp, l.prefix, n);
    }

    void kills(const KillEntry* head, const std::string& prefix, const std::string& countKey) {
        int n = 0;
        for (const KillEntry* e = head; e; e = e->next) {
            ++n;
            p_.setBytes(appAreas, numbered(prefix, n, "address"), e->address);
            p_.setBytes(appAreas, numbered(prefix, n, "subject"), e->subject);
        }
        p_.setInteger(appAreas, countKey, n);
    }

    void areas() {
        p_.setBytes(appAreas, "emailName", c_.emailArea.name);
        p_.setBytes(appAreas, "emailPath", c_.emailArea.path);
        kills(c_.emailArea.kills, "emailKill", "emailKills");

        // A null table or a negative count is written as 0 areas.
        const int n = c_.areaTable ? std::max(c_.areaCount, 0) : 0;
        p_.setInteger(appAreas, "areas", n);
        for (int i = 0; i < n; ++i) {
            const QVArea& a = *c_.areaTable[i];
            const std::string prefix = numbered("area", i + 1, "");
            p_.setBytes(appAreas, prefix + "name", a.name);
            p_.setBytes(appAreas, prefix + "path", a.path);
            p_.setUnsigned(appAreas, prefix + "lastDate", clampTime(a.lastDate));
            p_.setUnsigned(appAreas, prefix + "lastNum", a.lastNum);
            p_.setInteger(appAreas, prefix + "onlyLast", a.onlyLast);
            p_.setInteger(appAreas, prefix + "typeOfImport", a.typeOfImport);
            kills(a.kills, prefix + "kill", prefix + "kills");
        }

        const int m = c_.filterAreaTable ? std::max(c_.filterAreaCount, 0) : 0;
        p_.setInteger(appAreas, "filterAreas", m);
        for (int i = 0; i < m; ++i) {
            const QVFilterArea& f = *c_.filterAreaTable[i];
            const std::string prefix = numbered("filterArea", i + 1, "");
            p_.setBytes(appAreas, prefix + "subject", f.subject);
            p_.setBytes(appAreas, prefix + "path", f.path);
            p_.setBytes(appAreas, prefix + "address", f.address);
            p_.setBytes(appAreas, prefix + "name", f.name);
        }
    }

    void mailingLists() {
        struct Table {
            QVFilterArea* const* records;
            int count;
            const char* key;
        };
        // All three tables share one numbering: sender first, then to, then from. Two sender lists
        // and one to list give mailingList1 and mailingList2 with "S", mailingList3 with "T", and
        // the count 3. Reading sorts them back by key in the same order.
        const Table tables[] = {
            {c_.senderLists, c_.senderLists ? std::max(c_.senderListCount, 0) : 0, "S"},
            {c_.toLists, c_.toLists ? std::max(c_.toListCount, 0) : 0, "T"},
            {c_.fromLists, c_.fromLists ? std::max(c_.fromListCount, 0) : 0, "F"},
        };
        p_.setInteger(appMailingLists, "mailingLists",
                      tables[0].count + tables[1].count + tables[2].count);
        int k = 0;
        for (const Table& t : tables) {
            for (int i = 0; i < t.count; ++i) {
                const QVFilterArea& f = *t.records[i];
                const std::string prefix = numbered("mailingList", ++k, "");
                p_.setBytes(appMailingLists, prefix + "toAddress", f.subject);
                p_.setBytes(appMailingLists, prefix + "path", f.path);
                p_.setBytes(appMailingLists, prefix + "fromAddress", f.address);
                p_.setBytes(appMailingLists, prefix + "key", t.key);
                p_.setBytes(appMailingLists, prefix + "name", f.name);
            }
        }
    }

    void windowRects() {
        // The rectangle is written as stored. FS is derived from the description by pointSize and
        // not kept separately.
        for (const Window& w : windows) {
            const std::string n = w.name;
            const QVRect& r = c_.*w.rect;
            p_.setInteger(appWindows, n + "L", r.left);
            p_.setInteger(appWindows, n + "B", r.bottom);
            p_.setInteger(appWindows, n + "R", r.right);
            p_.setInteger(appWindows, n + "T", r.top);
            if (!w.font) continue;
            const std::string& d = (c_.*w.font).description;
            p_.setBytes(appWindows, n + "FN", d);
            p_.setInteger(appWindows, n + "FS", pointSize(d));
        }
    }

private:
    // Times are 64-bit inside and unsigned 32-bit in the file.
    static std::uint32_t clampTime(std::time_t t) {
        // For example t = 5000000000 is written as 4294967295; negative times are written as 0.
        if (t <= 0) return 0;
        if (static_cast<std::uint64_t>(t) > UINT32_MAX) return UINT32_MAX;
        return static_cast<std::uint32_t>(t);
    }

    // The size field of a font description "face,size,...", for a person
    // reading the file; 0 when there is none.
    static int pointSize(const std::string& d) {
        // "Sans,12,bold" gives 12, while "Sans" and "Sans,x" give 0. The size < 100000 test runs
        // before each digit, so the result is at most 999999.
        std::size_t comma = d.find(',');
        if (comma == std::string::npos) return 0;
        int size = 0;
        for (std::size_t i = comma + 1; i < d.size() && d[i] >= '0' && d[i] <= '9' && size < 100000; ++i)
            size = size * 10 + (d[i] - '0');
        return size;
    }

    Profile& p_;
    const config& c_;
};

}  // namespace

// The first row whose text member equals `member` decides the rule, and `name` is passed on for
// the refusal log.
bool storeSetting(config& c, std::string config::*member, std::string value, std::string_view name) {
    for (const Field& f : fields)
        if (f.text == member) return storeText(f, c.*member, std::move(value), name);
    // Every text the windows or the old configuration store has a key.
    throw std::logic_error("storeSetting: a text setting without a key in the profile");
}

// A relative name is resolved against the profile's folder. An empty name, an absolute name, an
// empty INIpath or a failing absolute() return the name unchanged. With INIpath
// "cfg/Quorvane.ini", the name "../x" becomes the working directory's x.
std::string config::inProfileFolder(const std::string& name) const {
    const fs::path p(name);
    if (name.empty() || p.is_absolute() || INIpath.empty()) return name;
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(INIpath).parent_path(), ec);
    return ec ? name : (folder / p).lexically_normal().string();
}

std::string config::defaultProfile() { return defaultProfilePath(); }

void config::loadINI() {
    // defaultProfilePath throws when neither variable is usable, so loading stops before any
    // setting changes.
    if (INIpath.empty()) INIpath = defaultProfilePath();
    const Profile p = Profile::load(INIpath);
    Reader r(p, *this);

    r.section(appCommon);
    r.section(appMime);
    r.section(appPgp);
    // The PGP lists are freed right before they are replaced, after the plain PGP keys are read.
    freePGP();
    for (const PgpList& l : pgpLists) this->*l.head = r.pgp(l);
    r.section(appUucp);
    r.section(appTcpip);
    // maxThreads is read separately, outside the field table.
    if (auto v = p.integer(appTcpip, "maxThreads")) maxThreads = *v;
    r.areas();
    r.mailingLists();
    r.windowRects();
}

int config::saveINI() {
    bool isDefault = false;
    if (INIpath.empty()) INIpath = defaultProfilePath();
    try {
        // When INIpath was set explicitly and HOME is missing, the exception is swallowed: the
        // path then counts as not the default, and no folder is made.
        isDefault = INIpath == defaultProfilePath();
    } catch (const qv::Exception&) {
    }
    if (isDefault) {
        const std::string dir = fs::path(INIpath).parent_path().string();
        // Only the default location gets its folders created. A failure throws, and nothing is
        // written.
        if (const int err = qv::makePrivateFolders(dir))
            throw qv::Exception("Cannot create the folder " + dir + " for the settings profile: " +
                                std::strerror(err));
    }

    // Keys that are not written here (other programs', left-over list
    // entries) stay in the file.
    Profile p = Profile::load(INIpath);
    Writer w(p, *this);
    w.section(appCommon);
    w.section(appMime);
    w.section(appPgp);
    // PGP switched off for one run leaves the stored signing as it was.
    p.setInteger(appPgp, "signMail", storedSignMail());
    // Each list is written through storedPgpList, so its stored form is saved.
    for (const PgpList& l : pgpLists) w.pgp(l);
    w.section(appUucp);
    w.section(appTcpip);
    // A non-zero maxThreadsSaved is written in place of the current maxThreads.
    p.setInteger(appTcpip, "maxThreads", maxThreadsSaved != 0 ? maxThreadsSaved : maxThreads);
    w.areas();
    w.mailingLists();
    w.windowRects();
    p.save(INIpath);

    // Cleared only after save has returned; a throwing load or save leaves the flag set.
    settingsChanged = 0;
    return 0;
}
