// Settings profile: config::loadINI and config::saveINI.

#include "core/config.h"
#include "core/log.h"
#include "core/settingcheck.h"
#include "core/tests/testutil_helper.h"
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qv::Profile;

namespace {

// Tables and lists are not freed by config's destructor.
struct Cfg : config {
    // Each table is freed with its own count, so after a load the counts must match the tables
    // that loadINI built.
    ~Cfg() {
        freeAreas();
        freePGP();
        freeTable(filterAreaTable, filterAreaCount);
        freeTable(senderLists, senderListCount);
        freeTable(toLists, toListCount);
        freeTable(fromLists, fromListCount);
    }
};

// Sets and restores one environment variable.
class EnvVar {
public:
    // With a null value the variable is unset for the object's lifetime. The old value is copied
    // into a std::string because the pointer from getenv need not survive a later setenv.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as the pointer given; the tests pass string literals, which outlive the object.
    const char* name_;
    std::optional<std::string> old_;
};

// A text with bytes that need escapes, unique per tag.
std::string text(const std::string& tag) {
    // The bytes begin with a NUL, so the length 11 is needed; without it the string would stop at
    // once. The tag in front makes each value unique, so a value read under the wrong key shows up
    // as a mismatch.
    return tag + std::string("\0\x01\"\\\n\r\t\x7f\x80\xe9\xff", 11) + " end";
}

// Builds n nodes numbered 1..n in order, appending through a pointer to the last link. pgpadr
// nodes get an address and, when withId is set, an ID. Any other node type gets an address and a
// subject.
template <class Node>
Node* makeList(int n, const std::string& tag, bool withId) {
    Node* head = nullptr;
    Node** link = &head;
    for (int i = 1; i <= n; ++i) {
        auto* e = new Node;
        if constexpr (std::is_same_v<Node, pgpadr>) {
            e->address = text(tag + "addr" + std::to_string(i));
            if (withId) e->ID = text(tag + "id" + std::to_string(i));
        } else {
            e->address = text(tag + "kaddr" + std::to_string(i));
            e->subject = text(tag + "ksubj" + std::to_string(i));
        }
        *link = e;
        link = &e->next;
    }
    return head;
}

// The caller keeps the count; the table holds exactly n entries, each with all four strings set.
QVFilterArea** makeFilterTable(int n, const std::string& tag) {
    auto** t = new QVFilterArea*[n];
    for (int i = 0; i < n; ++i) {
        t[i] = new QVFilterArea;
        t[i]->path = text(tag + "path" + std::to_string(i));
        t[i]->subject = text(tag + "subj" + std::to_string(i));
        t[i]->address = text(tag + "addr" + std::to_string(i));
        t[i]->name = text(tag + "name" + std::to_string(i));
    }
    return t;
}

// Stored members by kind; newstime, the lists and the tables are set one by
// one.
int config::* const allInts[] = {
    &config::maxCharsPerLine, &config::language,      &config::importMail,
    &config::exportMail,      &config::importNews,    &config::exportNews,
    &config::mailHeader,      &config::noArchive,     &config::importRe,
    &config::exportRe,        &config::newsHeader,    &config::maxLinesE,
    &config::unsecureReply,   &config::autoScrollLog, &config::showLog,
    &config::checkReplyAddress, &config::encoding,    &config::charSet,
    &config::signMail,        &config::readIni,       &config::timeout,
    &config::emailExTimeout,  &config::watchdog,      &config::newGroups,
    &config::maxLinesList,    &config::maxThreads,
};

// These include the three passwords, which saveINI stores scrambled.
std::string config::* const allStrings[] = {
    &config::name,       &config::iAddress,   &config::fAddress,    &config::replyTo,
    &config::attachments, &config::strAll,    &config::organisation, &config::defCharSet,
    &config::log,        &config::echotoss,   &config::prgStart,    &config::prgStop,
    &config::pgpPass,    &config::pgpUser,    &config::uucpMail,    &config::uucpNews,
    &config::domain,     &config::POP3server, &config::POP3user,    &config::POP3pass,
    &config::NNTPuser,   &config::NNTPpass,   &config::SMTPserver,  &config::NNTPserver,
};

// 21 rectangles, each saved as four keys.
QVRect config::* const allRects[] = {
    &config::mainWindow,       &config::workingWindow,      &config::logWindow,
    &config::areaWindow,       &config::newAreaWindow,      &config::killsWindow,
    &config::msgListsWindow,   &config::newMListWindow,     &config::fAreaWindow,
    &config::newFAreaWindow,   &config::pgpSignWindow,      &config::newPGPSignWindow,
    &config::pgpNoSignWindow,  &config::pgpDecodeWindow,    &config::newKillWindow,
    &config::pgpEncodeWindow,  &config::newPGPEncodeWindow, &config::pgpEncodeSignWindow,
    &config::newPGPEncodeSignWindow, &config::configWindow, &config::NGListWindow,
};

// 10 fonts, each saved as two keys; with the rectangles that makes 21 × 4 + 10 × 2 = 104 window
// keys.
QVFont config::* const allFonts[] = {
    &config::areaWindowFont,      &config::killsWindowFont,     &config::msgListsWindowFont,
    &config::fAreaWindowFont,     &config::pgpSignWindowFont,   &config::pgpNoSignWindowFont,
    &config::pgpDecodeWindowFont, &config::pgpEncodeWindowFont, &config::pgpEncodeSignWindowFont,
    &config::NGListWindowFont,
};

// The members that reach a command line, with their section and key: they
// hold no line break and no NUL.
struct CommandMember {
    const char* app;
    const char* key;
    std::string config::*member;
};
// loadINI refuses a value with CR, LF or NUL for each of these 11 members, leaving the member as
// it was.
const CommandMember commandMembers[] = {
    {"common", "iAddress", &config::iAddress},  {"PGP", "pass", &config::pgpPass},
    {"PGP", "user", &config::pgpUser},          {"TCP/IP", "domain", &config::domain},
    {"TCP/IP", "POP3server", &config::POP3server}, {"TCP/IP", "POP3user", &config::POP3user},
    {"TCP/IP", "POP3pass", &config::POP3pass},  {"TCP/IP", "NNTPuser", &config::NNTPuser},
    {"TCP/IP", "NNTPpass", &config::NNTPpass},  {"TCP/IP", "SMTPserver", &config::SMTPserver},
    {"TCP/IP", "NNTPserver", &config::NNTPserver},
};

// Every stored member, each with a value that differs from its default.
void fillEveryMember(config& c) {
    // Every int gets its own value: the 26 ints take 100 to 125, and the strings go on from 126,
    // so two swapped keys cannot compare equal.
    int v = 100;
    for (int config::*m : allInts)
        c.*m = v++;
    c.timeout = -7;  // no value is range-checked
    c.newstime = std::time_t{4000000000};  // past 2038, still within the stored 32 bits
    for (std::string config::*m : allStrings)
        c.*m = text("m" + std::to_string(v++));
    // These members lose CR, LF and NUL here, or the load would refuse them and the round trip
    // would fail.
    for (const CommandMember& m : commandMembers)
        std::erase_if(c.*m.member, [](char ch) { return ch == '\r' || ch == '\n' || ch == '\0'; });

    // Each list has a different length, so lists read under the wrong key would not match.
    c.encodeSignList = makeList<pgpadr>(3, "es", true);
    c.encodeList = makeList<pgpadr>(2, "en", true);
    c.signList = makeList<pgpadr>(2, "si", false);
    c.noSignList = makeList<pgpadr>(1, "ns", false);
    c.decodeList = makeList<pgpadr>(4, "de", false);

    c.emailArea.name = text("emailname");
    c.emailArea.path = text("emailpath");
    c.emailArea.kills = makeList<KillEntry>(2, "email", false);
    c.areaCount = 3;
    c.areaTable = new QVArea*[4];  // longer than the count, as the editors may make it
    for (int i = 0; i < 3; ++i) {
        auto* a = c.areaTable[i] = new QVArea;
        a->name = text("area" + std::to_string(i));
        a->path = text("path" + std::to_string(i));
        a->lastDate = 1000000000 + i;
        // Above the largest int, so this checks that lastNum is stored unsigned.
        a->lastNum = 4000000000u + i;
        a->onlyLast = 300 + i;
        a->typeOfImport = static_cast<std::uint8_t>(i + 3);
        // Area 1 has no kill list, to check that an empty list comes back as null.
        if (i != 1) a->kills = makeList<KillEntry>(i + 1, "a" + std::to_string(i), false);
    }
    // Only areaCount entries are saved; the extra slot is never read.
    c.areaTable[3] = nullptr;
    c.filterAreaCount = 2;
    c.filterAreaTable = makeFilterTable(2, "filter");
    c.senderListCount = 2;
    c.senderLists = makeFilterTable(2, "sender");
    c.toListCount = 1;
    c.toLists = makeFilterTable(1, "to");
    c.fromListCount = 3;
    c.fromLists = makeFilterTable(3, "from");

    int r = 1;
    for (QVRect config::*m : allRects) {
        // r steps by 3 and each field adds a different offset, so no two rectangles are equal.
        c.*m = QVRect{r, r + 1, r + 100, r + 200};
        r += 3;
    }
    int f = 1;
    for (QVFont config::*m : allFonts) (c.*m).description = "Face " + std::to_string(f++) + ",11,-1,5,400";
}

// Walks both lists side by side. If one ends first, the loop stops and the last check reports the
// index where the lengths part.
template <class Node>
void expectListsEqual(const Node* a, const Node* b, const std::string& what) {
    int i = 0;
    for (; a && b; a = a->next, b = b->next, ++i) {
        if constexpr (std::is_same_v<Node, pgpadr>) {
            EXPECT_EQ(a->ID, b->ID) << what << " " << i;
            EXPECT_EQ(a->address, b->address) << what << " " << i;
        } else {
            EXPECT_EQ(a->subject, b->subject) << what << " " << i;
            EXPECT_EQ(a->address, b->address) << what << " " << i;
        }
    }
    EXPECT_EQ(a == nullptr, b == nullptr) << what << ": lengths differ at " << i;
}

// ASSERT_EQ returns from this helper only, so the test goes on after a count mismatch.
void expectTablesEqual(QVFilterArea* const* a, int na, QVFilterArea* const* b, int nb,
                       const std::string& what) {
    ASSERT_EQ(na, nb) << what;
    for (int i = 0; i < na; ++i) {
        EXPECT_EQ(a[i]->path, b[i]->path) << what << i;
        EXPECT_EQ(a[i]->subject, b[i]->subject) << what << i;
        EXPECT_EQ(a[i]->address, b[i]->address) << what << i;
        EXPECT_EQ(a[i]->name, b[i]->name) << what << i;
    }
}

// Covers every member fillEveryMember sets. Areas are compared up to a's count, and only after the
// counts are asserted equal.
void expectStoredEqual(const config& a, const config& b) {
    for (int config::*m : allInts)
        EXPECT_EQ(a.*m, b.*m);
    EXPECT_EQ(a.newstime, b.newstime);
    for (std::string config::*m : allStrings)
        EXPECT_EQ(a.*m, b.*m);

    expectListsEqual(a.encodeSignList, b.encodeSignList, "encodeSign");
    expectListsEqual(a.encodeList, b.encodeList, "encode");
    expectListsEqual(a.signList, b.signList, "sign");
    expectListsEqual(a.noSignList, b.noSignList, "noSign");
    expectListsEqual(a.decodeList, b.decodeList, "decode");

    EXPECT_EQ(a.emailArea.name, b.emailArea.name);
    EXPECT_EQ(a.emailArea.path, b.emailArea.path);
    expectListsEqual(a.emailArea.kills, b.emailArea.kills, "email kills");
    ASSERT_EQ(a.areaCount, b.areaCount);
    for (int i = 0; i < a.areaCount; ++i) {
        const QVArea& x = *a.areaTable[i];
        const QVArea& y = *b.areaTable[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.lastDate, y.lastDate);
        EXPECT_EQ(x.lastNum, y.lastNum);
        EXPECT_EQ(x.onlyLast, y.onlyLast);
        EXPECT_EQ(x.typeOfImport, y.typeOfImport);
        expectListsEqual(x.kills, y.kills, "area kills " + std::to_string(i));
    }
    expectTablesEqual(a.filterAreaTable, a.filterAreaCount, b.filterAreaTable, b.filterAreaCount,
                      "filter");
    expectTablesEqual(a.senderLists, a.senderListCount, b.senderLists, b.senderListCount, "sender");
    expectTablesEqual(a.toLists, a.toListCount, b.toLists, b.toListCount, "to");
    expectTablesEqual(a.fromLists, a.fromListCount, b.fromLists, b.fromListCount, "from");

    for (QVRect config::*m : allRects) EXPECT_EQ(a.*m, b.*m);
    for (QVFont config::*m : allFonts) EXPECT_EQ(a.*m, b.*m);
}

// Writes a profile made by `edit` and loads it into `c`.
void loadFrom(config& c, const TempDir& d, const std::function<void(Profile&)>& edit) {
    // Only the keys that edit sets are in the file. loadINI reads it into c and leaves every
    // member with no key as it was.
    Profile p;
    edit(p);
    c.INIpath = d.file("edited.ini");
    p.save(c.INIpath);
    c.loadINI();
}

int listLength(const pgpadr* p) {
    int n = 0;
    for (; p; p = p->next) ++n;
    return n;
}

}  // namespace

// Saving clears settingsChanged and leaves the passwords plain in memory. A fresh config loads an
// equal copy. On disk each password is scrambled at its own length.
TEST(SettingsProfile, FullRoundTripOfEveryMember) {
    TempDir d;
    Cfg a;
    fillEveryMember(a);
    a.INIpath = d.file("Quorvane.ini");
    a.settingsChanged = 1;
    const std::string pass = a.pgpPass, pop3 = a.POP3pass, nntp = a.NNTPpass;
    EXPECT_EQ(a.saveINI(), 0);
    EXPECT_EQ(a.settingsChanged, 0);
    EXPECT_EQ(a.pgpPass, pass);  // plain again after the save
    EXPECT_EQ(a.POP3pass, pop3);
    EXPECT_EQ(a.NNTPpass, nntp);

    Cfg b;
    b.INIpath = a.INIpath;
    b.loadINI();
    EXPECT_EQ(b.settingsChanged, 0);
    expectStoredEqual(a, b);

    // The passwords are stored scrambled, at their own length.
    Profile file = Profile::load(a.INIpath);
    for (auto [app, key, plain] : {std::tuple{"PGP", "pass", pass}, {"TCP/IP", "POP3pass", pop3},
                                   {"TCP/IP", "NNTPpass", nntp}}) {
        auto stored = file.bytes(app, key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), plain.size());
        EXPECT_NE(*stored, plain);
        // pgpPass is the 13th string, so it holds text("m138") and "m138" must not appear in the
        // file. POP3pass and NNTPpass are m145 and m147 in the same way.
        EXPECT_EQ(readFile(a.INIpath).find(plain.substr(0, 4)), std::string::npos);
    }
    // Saving what was loaded gives the same file.
    const std::string first = readFile(a.INIpath);
    // Saving the loaded copy gives the same bytes, key order included.
    b.saveINI();
    EXPECT_EQ(readFile(a.INIpath), first);
}

// Loading a file that does not exist keeps every default and creates no file. Saving then writes
// the sections in a fixed order, every key of each, the version "1.00" and mode 0600.
TEST(SettingsProfile, NewProfileKeepsDefaultsAndSaveWritesEveryKey) {
    TempDir d;
    Cfg c;
    c.INIpath = d.file("new.ini");
    c.loadINI();
    Cfg fresh;
    fresh.INIpath = c.INIpath;
    // fresh was never loaded, so it holds the plain defaults to compare against.
    expectStoredEqual(c, fresh);
    EXPECT_EQ(c.emailArea.name, "Email");
    EXPECT_EQ(c.areaCount, 0);
    EXPECT_EQ(c.areaTable, nullptr);
    EXPECT_EQ(c.senderLists, nullptr);
    EXPECT_FALSE(fs::exists(c.INIpath));  // reading creates nothing

    c.saveINI();
    Profile p = Profile::load(c.INIpath);
    EXPECT_EQ(p.applications(), (std::vector<std::string>{"common", "MIME", "PGP", "UUCP", "TCP/IP",
                                                          "areas", "mailingLists", "windows"}));
    EXPECT_EQ(p.keys("common"),
              (std::vector<std::string>{
                  "name", "iAddress", "fAddress", "replyTo", "attachments", "language",
                  "importMail", "exportMail", "importNews", "exportNews", "strAll", "organisation",
                  "maxCharsPerLine", "defCharSet", "log", "echotoss", "mailHeader", "noArchive",
                  "importRe", "exportRe", "newsHeader", "maxLinesE", "unsecureReply", "prgStart",
                  "prgStop", "autoScrollLog", "showLog", "version", "checkReplyAddress"}));
    EXPECT_EQ(p.bytes("common", "version"), "1.00");
    EXPECT_EQ(p.keys("PGP"), (std::vector<std::string>{"pass", "user", "signMail", "encodeSign",
                                                       "encode", "sign", "noSign", "decode"}));
    EXPECT_EQ(p.keys("TCP/IP").back(), "maxThreads");
    EXPECT_EQ(p.keys("areas"), (std::vector<std::string>{"emailName", "emailPath", "emailKills",
                                                         "areas", "filterAreas"}));
    EXPECT_EQ(p.keys("windows").size(), 21u * 4 + 10u * 2);
    // The main, working and log windows take 12 keys, areaWindow's four rectangle keys take 12 to
    // 15, and its font name comes at 16.
    EXPECT_EQ(p.keys("windows")[16], "areaWindowFN");
    struct stat st {};
    ASSERT_EQ(::stat(c.INIpath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An absolute XDG_CONFIG_HOME gives $XDG_CONFIG_HOME/quorvane/Quorvane.ini. Loading only sets the
// path. Saving with an empty INIpath works it out again and creates the directory with 0700 and
// the file with 0600.
TEST(SettingsProfile, DefaultPathUnderXdgConfigHome) {
    TempDir d;
    {
        EnvVar xdg("XDG_CONFIG_HOME", d.file("xdg").c_str());
        Cfg c;
        c.loadINI();
        EXPECT_EQ(c.INIpath, d.file("xdg/quorvane/Quorvane.ini"));
        EXPECT_FALSE(fs::exists(d.file("xdg")));
        // Cleared so that saveINI has to work the path out by itself.
        c.INIpath.clear();
        c.saveINI();
        EXPECT_EQ(c.INIpath, d.file("xdg/quorvane/Quorvane.ini"));
        struct stat st {};
        ASSERT_EQ(::stat(d.file("xdg/quorvane").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(c.INIpath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {
        // Unset or relative: ~/.config.
        EnvVar xdg("XDG_CONFIG_HOME", "relative/dir");
        EnvVar home("HOME", d.file("home").c_str());
        Cfg c;
        c.saveINI();
        EXPECT_EQ(c.INIpath, d.file("home/.config/quorvane/Quorvane.ini"));
        EXPECT_TRUE(fs::exists(c.INIpath));
    }
    {
        EnvVar xdg("XDG_CONFIG_HOME", nullptr);
        EnvVar home("HOME", nullptr);
        Cfg c;
        // With neither variable set there is no base for the path, so loadINI throws.
        EXPECT_THROW(c.loadINI(), qv::Exception);
    }
}

// A key with a value of the wrong type counts as missing and leaves the member as it was. An empty
// string is a real value, and so is a negative number. Loading leaves settingsChanged at 0.
TEST(SettingsProfile, MissingKeysKeepValuesAndEmptyValuesArePresent) {
    TempDir d;
    Cfg c;
    c.name = "kept";
    c.maxLinesE = 55;
    loadFrom(c, d, [](Profile& p) {
        p.setBytes("common", "strAll", "");         // present, though empty
        p.setBytes("common", "language", "2");      // wrong type: missing
        p.setInteger("common", "organisation", 3);  // wrong type: missing
        p.setInteger("common", "maxCharsPerLine", -4);  // no range check
        p.setBytes("TCP/IP", "NNTPpass", "");
        p.setInteger("MIME", "encoding", 2);
    });
    EXPECT_EQ(c.name, "kept");
    EXPECT_EQ(c.maxLinesE, 55);
    EXPECT_EQ(c.strAll, "");
    EXPECT_EQ(c.language, 0);
    EXPECT_EQ(c.organisation, "");
    EXPECT_EQ(c.maxCharsPerLine, -4);
    EXPECT_EQ(c.NNTPpass, "");
    EXPECT_EQ(c.encoding, 2);
    EXPECT_EQ(c.settingsChanged, 0);
}

// A line break in a value that goes into a protocol command would start a
// command of its own (a DELE after PASS): such a value is not taken, and
// only its key reaches the log.
TEST(SettingsProfile, CommandLineValuesWithLineBreaksAreRefused) {
    TempDir d;
    // The NUL variant is given length 8, or it would end after "x".
    const std::string bad[] = {"x\r\nDELE 1", "x\nDELE 1", "x\rDELE 1", std::string("x\0DELE 1", 8)};
    for (const std::string& value : bad) {
        Cfg a;
        a.INIpath = d.file("bad.ini");
        for (const CommandMember& m : commandMembers) a.*m.member = value;
        a.name = value;
        // All eleven command members and name hold the bad value, written into the file unchecked.
        a.saveINI();  // passwords go in scrambled, as the program writes them

        Cfg b;
        b.INIpath = a.INIpath;
        // "kept" shows whether the load took the refused value or left the member alone.
        for (const CommandMember& m : commandMembers) b.*m.member = "kept";
        ASSERT_EQ(openLog(d.file("log")), 0);
        b.loadINI();
        // For each refused key the log gets "[section] key" but not the value, so "DELE" never
        // reaches it.
        logRefusedSettings();
        closeLog();
        const std::string log = readFile(d.file("log"));
        for (const CommandMember& m : commandMembers) {
            EXPECT_EQ(b.*m.member, "kept") << m.key;
            EXPECT_NE(log.find(std::string("[") + m.app + "] " + m.key), std::string::npos) << m.key;
        }
        EXPECT_EQ(log.find("DELE"), std::string::npos) << log;
        EXPECT_EQ(b.name, value);  // a text that goes into no command keeps any byte
        // Removed so that each bad value starts with an empty log.
        fs::remove(d.file("log"));
    }
}

// encodeSign drops its incomplete entry 2, but encode is empty because entry 1 lacks its ID. sign
// takes only the plain index 1: "02" is not 2, and 3 is past the count. Areas and filter areas
// stop at the first incomplete entry. Mailing lists skip theirs.
TEST(SettingsProfile, ListsEndOrSkipAsTheirRulesSay) {
    TempDir d;
    Cfg c;
    loadFrom(c, d, [](Profile& p) {
        // encodeSign: entry 2 incomplete -> entries 1 and 3.
        p.setInteger("PGP", "encodeSign", 3);
        for (int i : {1, 2, 3}) p.setBytes("PGP", "encodeSign" + std::to_string(i) + "ID", "id");
        p.setBytes("PGP", "encodeSign1address", "a1");
        p.setBytes("PGP", "encodeSign3address", "a3");
        // encode: entry 1 incomplete -> empty, whatever follows.
        p.setInteger("PGP", "encode", 3);
        p.setBytes("PGP", "encode1address", "x");
        p.setBytes("PGP", "encode2ID", "x");
        p.setBytes("PGP", "encode2address", "x");
        // sign: a leading zero is not entry 2; entries past the count are not read.
        p.setInteger("PGP", "sign", 2);
        p.setBytes("PGP", "sign1address", "s1");
        p.setBytes("PGP", "sign02address", "bad");
        p.setBytes("PGP", "sign3address", "s3");
        // Areas: area 2 lacks its path, so reading stops after area 1.
        p.setInteger("areas", "areas", 3);
        for (int i : {1, 2, 3}) p.setBytes("areas", "area" + std::to_string(i) + "name", "n");
        p.setBytes("areas", "area1path", "p1");
        p.setBytes("areas", "area3path", "p3");
        p.setInteger("areas", "area1onlyLast", 300);
        p.setInteger("areas", "area1typeOfImport", 258);
        p.setUnsigned("areas", "area1lastDate", 4294967295u);
        p.setInteger("areas", "area1lastNum", -1);  // not an unsigned number: stays 0
        p.setInteger("areas", "area1kills", 2);
        p.setBytes("areas", "area1kill2address", "k2a");
        p.setBytes("areas", "area1kill2subject", "k2s");  // entry 1 missing -> no kills
        // Filter areas stop at the first incomplete one; "name" is optional.
        p.setInteger("areas", "filterAreas", 3);
        for (const char* k : {"subject", "path", "address"}) {
            p.setBytes("areas", std::string("filterArea1") + k, "f1");
            p.setBytes("areas", std::string("filterArea3") + k, "f3");
        }
        // Mailing lists: an incomplete entry is skipped, any key but S or T is From.
        p.setInteger("mailingLists", "mailingLists", 4);
        for (int k : {1, 2, 4})
            for (const char* s : {"toAddress", "path", "fromAddress"})
                p.setBytes("mailingLists", "mailingList" + std::to_string(k) + s, "m");
        p.setBytes("mailingLists", "mailingList1key", "T");
        p.setBytes("mailingLists", "mailingList2key", "X");
        p.setBytes("mailingLists", "mailingList3key", "S");
        p.setBytes("mailingLists", "mailingList4key", "S");
        p.setBytes("mailingLists", "mailingList4name", "four");
    });
    ASSERT_EQ(listLength(c.encodeSignList), 2);
    EXPECT_EQ(c.encodeSignList->address, "a1");
    EXPECT_EQ(c.encodeSignList->next->address, "a3");
    EXPECT_EQ(c.encodeList, nullptr);
    ASSERT_EQ(listLength(c.signList), 1);
    EXPECT_EQ(c.signList->address, "s1");

    ASSERT_EQ(c.areaCount, 1);
    EXPECT_EQ(c.areaTable[0]->path, "p1");
    EXPECT_EQ(c.areaTable[0]->onlyLast, 300);
    // typeOfImport is one byte; 258 = 256 + 2 leaves 2.
    EXPECT_EQ(c.areaTable[0]->typeOfImport, 2);
    // The largest unsigned 32-bit value comes back whole in the time_t.
    EXPECT_EQ(c.areaTable[0]->lastDate, std::time_t{4294967295});
    EXPECT_EQ(c.areaTable[0]->lastNum, 0u);
    // Kill 1 is missing, so the list stays empty although kill 2 is complete.
    EXPECT_EQ(c.areaTable[0]->kills, nullptr);
    ASSERT_EQ(c.filterAreaCount, 1);
    EXPECT_EQ(c.filterAreaTable[0]->name, "");

    // Lists 1, 2 and 4 are complete, and 3 has only a key. T puts list 1 under to, X puts list 2
    // under from, and S puts list 4 under sender with its optional name.
    EXPECT_EQ(c.toListCount, 1);
    EXPECT_EQ(c.fromListCount, 1);
    ASSERT_EQ(c.senderListCount, 1);
    EXPECT_EQ(c.senderLists[0]->name, "four");
}

// A count of 0 leaves the kill list in memory; a count of 1 with a complete entry replaces it.
TEST(SettingsProfile, EmailKillListIsReplacedOnlyByAPositiveCount) {
    TempDir d;
    Cfg c;
    c.emailArea.kills = new KillEntry;
    c.emailArea.kills->subject = "old";
    loadFrom(c, d, [](Profile& p) { p.setInteger("areas", "emailKills", 0); });
    ASSERT_NE(c.emailArea.kills, nullptr);
    EXPECT_EQ(c.emailArea.kills->subject, "old");
    loadFrom(c, d, [](Profile& p) {
        p.setInteger("areas", "emailKills", 1);
        p.setBytes("areas", "emailKill1address", "a");
        p.setBytes("areas", "emailKill1subject", "new");
    });
    ASSERT_NE(c.emailArea.kills, nullptr);
    EXPECT_EQ(c.emailArea.kills->subject, "new");
}

// Negative counts, INT32_MIN among them, give empty lists and null tables. A decode entry is
// ignored when its count is negative.
TEST(SettingsProfile, NegativeAndHugeCountsCostNothing) {
    TempDir d;
    Cfg c;
    loadFrom(c, d, [](Profile& p) {
        p.setInteger("areas", "areas", -5);
        p.setInteger("areas", "filterAreas", INT32_MIN);
        p.setInteger("PGP", "decode", -1);
        p.setBytes("PGP", "decode1address", "d");
        p.setInteger("mailingLists", "mailingLists", -3);
    });
    EXPECT_EQ(c.areaCount, 0);
    EXPECT_EQ(c.areaTable, nullptr);
    EXPECT_EQ(c.filterAreaCount, 0);
    EXPECT_EQ(c.decodeList, nullptr);
    EXPECT_EQ(c.senderListCount + c.toListCount + c.fromListCount, 0);

    loadFrom(c, d, [](Profile& p) {
        p.setInteger("areas", "areas", INT32_MAX);
        p.setBytes("areas", "area1name", "n");
        p.setBytes("areas", "area1path", "p");
        p.setInteger("areas", "area1kills", INT32_MAX);
        p.setBytes("areas", "area1kill1address", "a");
        p.setBytes("areas", "area1kill1subject", "s");
        p.setBytes("areas", "area1kill2000000000address", "a");
        p.setBytes("areas", "area1kill2000000000subject", "s");
        p.setInteger("PGP", "decode", INT32_MAX);
        p.setBytes("PGP", "decode1address", "d1");
        p.setBytes("PGP", "decode99999999999address", "too far");
        p.setInteger("mailingLists", "mailingLists", INT32_MAX);
        for (const char* s : {"toAddress", "path", "fromAddress", "key"})
            p.setBytes("mailingLists", std::string("mailingList2147483647") + s, "S");
    });
    // Area 2 is missing, so reading stops at one area even though the count is INT32_MAX.
    ASSERT_EQ(c.areaCount, 1);
    ASSERT_NE(c.areaTable[0]->kills, nullptr);
    // Kill 2000000000 is found after kill 1 under a count of INT32_MAX.
    ASSERT_NE(c.areaTable[0]->kills->next, nullptr);
    // 99999999999 does not fit an int, so that entry is not taken.
    EXPECT_EQ(listLength(c.decodeList), 1);
    // The mailing list at index INT32_MAX, 2147483647, is read, and its key S makes it a sender
    // list.
    EXPECT_EQ(c.senderListCount, 1);
}

TEST(SettingsProfile, MalformedFileGivesDefaultsForItsBadLines) {
    TempDir d;
    Cfg c;
    c.INIpath = d.file("bad.ini");
    std::ofstream(c.INIpath, std::ios::binary)
        << "[common]\nlanguage = i 2\nmaxLinesE = i 99999999999\nname = s \"unterminated\n"
        << std::string("\0\xff garbage\n", 11) << "showLog = i 1\n[areas\nareas = i 5\n"
        << "[TCP/IP]\ntimeout = i 5\n";
    // Each line is judged on its own. A number too big for 32 bits leaves maxLinesE at 1000. An
    // unterminated string leaves name empty. The garbage line is passed over and showLog after it
    // is still read. The key under the broken "[areas" header does not set areaCount, and the next
    // valid section reads normally.
    c.loadINI();
    EXPECT_EQ(c.language, 2);
    EXPECT_EQ(c.maxLinesE, 1000);
    EXPECT_EQ(c.name, "");
    EXPECT_EQ(c.showLog, 1);
    EXPECT_EQ(c.areaCount, 0);
    EXPECT_EQ(c.timeout, 5);
}

TEST(SettingsProfile, WindowsRectanglesAndFonts) {
    TempDir d;
    Cfg c;
    c.mainWindow = QVRect{1, 2, 3, 4};
    c.areaWindowFont.description = "Old,9";
    c.killsWindowFont.description = "Old,9";
    loadFrom(c, d, [](Profile& p) {
        for (const char* k : {"mainWindowL", "mainWindowB", "mainWindowR"}) p.setInteger("windows", k, 7);
        p.setInteger("windows", "logWindowL", 500);
        p.setInteger("windows", "logWindowR", 100);
        p.setInteger("windows", "logWindowB", 40);
        p.setInteger("windows", "logWindowT", 20);
        p.setBytes("windows", "areaWindowFN", "Mono,12");
        p.setInteger("windows", "areaWindowFS", 12);
        p.setBytes("windows", "killsWindowFN", "Mono,12");  // no FS: unchanged
    });
    // A rectangle with any of its four keys missing comes back empty, not as the old value.
    EXPECT_EQ(c.mainWindow, QVRect{});  // "mainWindowT" missing
    // The stored left 500 and right 100 come back as 100 and 500, the smaller first.
    EXPECT_EQ(c.logWindow, (QVRect{100, 20, 500, 40}));
    EXPECT_EQ(c.areaWindowFont.description, "Mono,12");
    // A font needs both FN and FS keys; with only FN the old description stays.
    EXPECT_EQ(c.killsWindowFont.description, "Old,9");

    c.newMListWindow = QVRect{5, 6, 7, 8};
    c.saveINI();
    Cfg back;
    back.INIpath = c.INIpath;
    back.loadINI();
    EXPECT_EQ(back.newMListWindow, (QVRect{5, 6, 7, 8}));
    // The font size read under FS is saved again.
    EXPECT_EQ(Profile::load(c.INIpath).integer("windows", "areaWindowFS"), 12);
}

// saveINI leaves keys from the old file that it does not write, such as area3name. It stores
// maxThreadsSaved rather than maxThreads. It holds newstime within 0..4294967295.
TEST(SettingsProfile, SaveKeepsOldKeysAndStoresTheProfileThreadCount) {
    TempDir d;
    Cfg c;
    fillEveryMember(c);
    c.INIpath = d.file("q.ini");
    c.saveINI();
    c.freeAreas();
    // freeAreas dropped the table, so a new one-entry table is put in.
    c.areaTable = new QVArea*[1]{new QVArea};
    c.areaTable[0]->name = "only";
    c.areaTable[0]->path = "p";
    c.areaCount = 1;
    c.maxThreadsSaved = 5;
    c.maxThreads = 8;
    c.newstime = std::time_t{1} << 40;  // past the stored range
    c.saveINI();

    Profile p = Profile::load(c.INIpath);
    EXPECT_EQ(p.integer("TCP/IP", "maxThreads"), 5);
    // 2^40 is beyond 32 bits, so the largest stored value is written instead.
    EXPECT_EQ(p.unsignedInteger("TCP/IP", "newstime"), 4294967295u);
    EXPECT_EQ(p.integer("areas", "areas"), 1);
    EXPECT_TRUE(p.contains("areas", "area3name"));  // left over, never read
    Cfg back;
    back.INIpath = c.INIpath;
    back.loadINI();
    EXPECT_EQ(back.areaCount, 1);
    EXPECT_EQ(back.areaTable[0]->name, "only");
    EXPECT_EQ(back.maxThreads, 5);

    c.newstime = -5;
    c.saveINI();
    // A negative newstime is stored as 0.
    EXPECT_EQ(Profile::load(c.INIpath).unsignedInteger("TCP/IP", "newstime"), 0u);
}

// switchPgpOff clears signing and the lists for this run only. saveINI still writes the stored
// signMail and lists, including entries added to the stored lists while PGP is off.
TEST(SettingsProfile, PgpSwitchedOffForARunSavesTheStoredListsAndSigning) {
    TempDir d;
    Cfg c;
    c.INIpath = d.file("q.ini");
    c.signMail = 1;
    c.addPGP(c.signList, "ann@example.org", "");
    c.addPGP(c.encodeList, "bob@example.net", "Bob Key");
    c.addPGP(c.noSignList, "list@example.org", "");
    c.switchPgpOff();
    EXPECT_EQ(c.signMail, 0);
    EXPECT_EQ(c.signList, nullptr);
    EXPECT_EQ(c.encodeList, nullptr);
    EXPECT_EQ(c.noSignList, nullptr);
    // The windows edit what is stored; the run keeps PGP off.
    c.addPGP(c.storedPgpList(&config::decodeList), "carl@example.com", "");
    c.saveINI();

    Cfg back;
    back.INIpath = c.INIpath;
    back.loadINI();
    EXPECT_EQ(back.signMail, 1);
    ASSERT_NE(back.signList, nullptr);
    EXPECT_EQ(back.signList->address, "ann@example.org");
    ASSERT_NE(back.encodeList, nullptr);
    EXPECT_EQ(back.encodeList->ID, "Bob Key");
    ASSERT_NE(back.noSignList, nullptr);
    ASSERT_NE(back.decodeList, nullptr);
    EXPECT_EQ(back.decodeList->address, "carl@example.com");
    // The decode entry went into the stored list only, so the running list stays null.
    EXPECT_EQ(c.decodeList, nullptr);

    // Reading the profile again ends the switch-off.
    c.loadINI();
    EXPECT_FALSE(c.pgpSwitchedOff());
    EXPECT_EQ(c.signMail, 1);
    EXPECT_NE(c.signList, nullptr);
}

// Loading a directory throws, with the path in the message. A save that fails half-way throws and
// leaves the old file byte for byte, settingsChanged still 1 and the password plain in memory.
TEST(SettingsProfile, FailuresThrowAndLeaveThingsWhole) {
    TempDir d;
    Cfg c;
    c.INIpath = d.path();  // a folder
    try {
        c.loadINI();
        ADD_FAILURE() << "no exception";
    } catch (const qv::Exception& e) {
        EXPECT_NE(std::string(e.what()).find(d.path()), std::string::npos) << e.what();
    }

    fillEveryMember(c);
    c.INIpath = d.file("Quorvane.ini");
    c.saveINI();
    const std::string before = readFile(c.INIpath);
    const std::string pass = c.POP3pass;
    c.name = "changed";
    c.settingsChanged = 1;

    // A write error half-way: the file size limit makes write() fail.
    FileSizeLimit limit(512);
    // Without an active limit the save would succeed and the checks would prove nothing.
    ASSERT_TRUE(limit.active());
    bool threw = false;
    try {
        c.saveINI();
    } catch (const qv::Exception&) {
        threw = true;
    }
    // Ended before the file is read back and before the next save.
    limit.end();
    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(c.INIpath), before);
    EXPECT_EQ(c.settingsChanged, 1);
    EXPECT_EQ(c.POP3pass, pass);

    // The parent of this path is the regular file Quorvane.ini, so the save cannot create the file
    // and throws.
    c.INIpath = d.file("Quorvane.ini/below-a-file.ini");
    EXPECT_THROW(c.saveINI(), qv::Exception);
    EXPECT_EQ(c.settingsChanged, 1);
}
