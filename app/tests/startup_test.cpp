#include "app/startup.h"
#include "app/tests/apptest_helper.h"
#include "core/texts.h"
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program started with the sandbox's own profile file.
std::vector<std::string> withProfile(const Sandbox& sb, std::vector<std::string> args) {
    args.insert(args.begin(), {"-I", (sb.work() / "test.ini").string()});
    return args;
}

// A profile with a log and the e-mail area (a batch run without any area has
// nothing to do and does nothing).
void writeProfile(const Sandbox& sb, int language, int signMail, bool withArea = true) {
    qv::Profile p;
    p.setInteger("common", "language", language);
    p.setBytes("common", "log", "test.log");
    p.setInteger("PGP", "signMail", signMail);
    if (withArea) p.setBytes("areas", "emailPath", (sb.work() / "email").string());
    p.save((sb.work() / "test.ini").string());
}

bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The texts of a log's error lines ("# dd Mon hh:mm:ss text"), in order.
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, 2, "# ") == 0 && end - at > 18) out.push_back(log.substr(at + 18, end - at - 18));
        at = end + 1;
    }
    return out;
}

// What standard error held, one entry per line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

TEST(Startup, WithoutDisplayOnlyBatchRunsStart) {
    Sandbox sb;
    ProgramResult r = sb.run({});
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: quorvane"), std::string::npos) << r.err;

    writeProfile(sb, 0, 0);
    r = sb.run(withProfile(sb, {"IN", "-M", "-N"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_NE(log.find("0.99.b"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("\n+ ", 0), 0u) << "an empty line, then the start line: " << log;
}

// The toolkit takes its own options out of the arguments before the program
// reads them: "-style" is no -S, its value no unknown option, and the
// shortened argument list is read as it now is.
TEST(Startup, ToolkitOptionsAreNotTheProgramsOwn) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    sb.env["QT_QPA_PLATFORM"] = "offscreen";
    const ProgramResult r = sb.run(withProfile(sb, {"-style", "Fusion", "IN", "-M", "-N"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_NE(log.find("0.99.b"), std::string::npos) << log;
}

TEST(Startup, MissingEnglishCatalogueEndsWithOne) {
    Sandbox sb;
    const fs::path bin = sb.root() / "bin";
    fs::create_directories(bin);
    for (const char* f : {"quorvane", "libqvane.so", "libqvengine.so"})
        fs::copy_file(fs::path(QV_BIN_DIR) / f, bin / f);
    sb.program = bin / "quorvane";
    ProgramResult r = sb.run({"IN"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error loading QVaneLEN"), std::string::npos) << r.err;
}

// Without /proc/self/exe (a chroot or sandbox without /proc) the folder is
// argv[0] as the shell found it, its links resolved; a program started by
// name once took the current folder, and its catalogue and TCP/IP library
// from there.
TEST(Startup, ProgramFolderWithoutProcIsWhereTheShellFoundTheProgram) {
    Sandbox sb;
    const fs::path real = fs::canonical(sb.root()) / "lib";
    const fs::path bin = fs::canonical(sb.root()) / "bin";
    const fs::path here = fs::canonical(sb.work());
    fs::create_directories(real);
    fs::create_directories(bin);
    std::ofstream(real / "quorvane").put('\n');
    fs::permissions(real / "quorvane", fs::perms::owner_all);
    fs::create_symlink("../lib/quorvane", bin / "quorvane");
    // A program of that name in the current folder, which the shell did not run.
    std::ofstream(here / "quorvane").put('\n');
    fs::permissions(here / "quorvane", fs::perms::owner_all);
    std::ofstream(here / "plain").put('\n');  // not executable
    fs::permissions(here / "plain", fs::perms::owner_read);
    fs::create_directories(here / "sub");
    fs::create_symlink(real / "quorvane", here / "sub" / "q");

    const std::string noProc = (sb.root() / "no-proc-self-exe").string();
    const std::string binPath = (sb.root() / "none").string() + ":" + bin.string();
    const std::string byFullName = (bin / "quorvane").string();
    const struct {
        std::string selfExe;
        const char* argv0;
        const char* path;
        std::string folder;  // "": cannot be known
    } cases[] = {
        {noProc, "quorvane", binPath.c_str(), real.string()},
        {noProc, "quorvane", "/nonexistent", ""},
        {noProc, "quorvane", nullptr, ""},
        {noProc, "plain", ":", ""},
        {noProc, "quorvane", ":", here.string()},  // an empty entry is the current folder
        {noProc, "sub/q", binPath.c_str(), real.string()},
        {noProc, byFullName.c_str(), "", real.string()},
        {noProc, "./missing", binPath.c_str(), ""},
        {noProc, "", binPath.c_str(), ""},
        {noProc, nullptr, binPath.c_str(), ""},
        {(here / "sub" / "q").string(), "anything", nullptr, real.string()},
    };
    const fs::path before = fs::current_path();
    fs::current_path(here);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.argv0 ? c.argv0 : "(null)") + " PATH=" + (c.path ? c.path : "(unset)"));
        std::string why;
        EXPECT_EQ(findProgramFolder(c.selfExe, c.argv0, c.path, &why), c.folder);
        EXPECT_EQ(why.empty(), !c.folder.empty()) << why;
    }
    fs::current_path(before);
}

// The whole program started by name through PATH, from a link, with /proc
// hidden: it finds its catalogue beside its real file.
TEST(Startup, StartedByNameWithoutProcRunsFromItsOwnFolder) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    const fs::path bin = sb.root() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(QV_BIN_DIR) / "quorvane", bin / "quorvane");
    // Without /proc the loader cannot resolve $ORIGIN either.
    const std::string script = "mount -t tmpfs none /proc || exit 99; PATH='" + bin.string() +
                               "' LD_LIBRARY_PATH='" + QV_BIN_DIR + "' exec quorvane -I test.ini IN -M -N";
    sb.program = fs::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare";
    const ProgramResult r = sb.run({"-m", "/bin/sh", "-c", script});
    ASSERT_TRUE(r.exited) << r.err;
    if (r.exitCode == 99 || r.err.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "a private mount namespace is not permitted here: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(sb.readFile(sb.work() / "test.log").find("0.99.b"), std::string::npos) << r.err;
}

// A rejected text configuration says, in one line on standard error, the
// file, the line and why; exit code 0x40, the profile as it was. With IN, and
// as the conversion alone.
TEST(Startup, RejectedTextConfigurationSaysWhereAndWhyEndsWithBit40AndKeepsProfile) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    const std::string before = sb.readFile(sb.work() / "test.ini");
    const std::string identity = "NAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\n";
    const struct {
        std::optional<std::string> content;  // none: no such file
        std::string why;
    } cases[] = {
        {std::nullopt, "No such file or directory"},
        {identity + "IMPORTMAILPOP3\n", "line 4 \"IMPORTMAILPOP3\": IMPORTMAILPOP3 is no keyword"},
        {"NAME Joe\r Bloggs\n" + identity, "line 2 \"Bloggs\": Bloggs is no keyword"},
        {identity + "EMAIL Email\r/msg/email\n", "line 4 \"EMAIL Email\": too few fields: EMAIL takes at least 2"},
        {identity + "TIMEOUT 9999999\n",
         "line 4 \"TIMEOUT 9999999\": the number after TIMEOUT does not fit: it must lie between -2147483 and "
         "2147483"},
        {identity + "KILL Email *@x.org *\nKILL alt.none *@x.org *\n",
         "line 5 \"KILL alt.none *@x.org *\": KILL names the area alt.none, which is neither a news area nor the "
         "e-mail area (letter case counts)"},
        {"NAME Joe\n", "NAME, IADRESSE and FADRESSE must each have a value; missing: IADRESSE, FADRESSE"},
    };
    const fs::path file = sb.work() / "bad.cfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(file);
        if (c.content) std::ofstream(file) << *c.content;
        for (const char* word : {"IN", ""}) {
            std::vector<std::string> args{"-C", file.string()};
            if (*word) args.push_back(word);
            const ProgramResult r = sb.run(withProfile(sb, args));
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.exitCode, 0x40);
            EXPECT_EQ(r.err, "quorvane: Cannot use the configuration file " + file.string() + ": " + c.why + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(sb.readFile(sb.work() / "test.ini"), before);
        }
    }
}

TEST(Startup, AcceptedTextConfigurationRunsAndReachesTheProfile) {
    Sandbox sb;
    const fs::path cfgFile = sb.work() / "old.cfg";
    std::ofstream(cfgFile) << "NAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\n"
                           << "EMAIL Email " << (sb.work() / "email").string() << "\n"
                           << "AREA alt.test " << (sb.work() / "alttest").string() << "\n"
                           << "LOG old.log\nIMPORTMAILUUCP\nIMPORTNEWSUUCP\n";
    ProgramResult r = sb.run(withProfile(sb, {"-C", cfgFile.string(), "IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    // UUCP without spool folders: the run went by the text configuration.
    EXPECT_EQ(r.exitCode, 0x08 | 0x04) << r.err;
    EXPECT_TRUE(fs::exists(sb.work() / "old.log"));
    auto p = qv::Profile::load((sb.work() / "test.ini").string());
    EXPECT_EQ(p.bytes("common", "name"), "Joe Bloggs");
    EXPECT_EQ(p.integer("areas", "areas"), 1);
    EXPECT_EQ(p.bytes("areas", "area1name"), "alt.test");
}

// A negative watchdog would end the run before it did anything and save
// nothing: the line is refused, said in the log, and the run goes its way.
TEST(Startup, NegativeWatchdogInTheTextConfigurationIsRefusedAndTheRunGoesOn) {
    Sandbox sb;
    const fs::path cfgFile = sb.work() / "old.cfg";
    std::ofstream(cfgFile) << "WATCHDOG -5\nNAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\n"
                           << "EMAIL Email " << (sb.work() / "email").string() << "\nLOG old.log\n";
    ProgramResult r = sb.run(withProfile(sb, {"-C", cfgFile.string(), "IN"}));
    ASSERT_TRUE(r.exited) << "ended by a signal: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = sb.readFile(sb.work() / "old.log");
    const std::size_t at = log.find("WATCHDOG -5");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.rfind("\n# ", at), log.rfind('\n', at)) << "an error line: " << log;
    auto p = qv::Profile::load((sb.work() / "test.ini").string());
    EXPECT_EQ(p.bytes("common", "name"), "Joe Bloggs");
    EXPECT_EQ(p.integer("TCP/IP", "watchdog"), 0);
}

// Only a newsgroup window reads the stored group list: a batch run never
// opens it, so a full server's list costs it nothing and a damaged one is
// neither touched nor logged.
TEST(Startup, BatchRunLeavesTheStoredGroupListUnread) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    const fs::path list = sb.work() / "allgrps.txt";
    const std::string text = "comp.lang.c\tC\nno tab here\ncut.short";
    std::ofstream(list, std::ios::binary) << text;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, list.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);

    ProgramResult r = sb.run(withProfile(sb, {"IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the list was opened";
    ::close(watch);
    EXPECT_EQ(sb.readFile(list), text);
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_EQ(log.find("allgrps"), std::string::npos) << log;
}

TEST(Startup, MissingLanguageFallsBackToEnglishAndIsSaved) {
    Sandbox sb;
    writeProfile(sb, 2, 0);
    ProgramResult r = sb.run(withProfile(sb, {"IN", "-M", "-N"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto p = qv::Profile::load((sb.work() / "test.ini").string());
    EXPECT_EQ(p.integer("common", "language"), 0);
}

TEST(Startup, BatchRunEndsWithTheErrorBitsOfItsStages) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    // UUCP with no spool folders: both imports fail with their bits.
    ProgramResult r = sb.run(withProfile(sb, {"-U", "IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0x08 | 0x04) << r.err;
    // TCP/IP through the built library, whose transfers are not there yet:
    // each import fails with its bit.
    r = sb.run(withProfile(sb, {"-T", "IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0x08 | 0x04) << r.err;
    // TCP/IP without a transfer library: the library error line, bit 0x80,
    // and the window closes before any run.
    {
        const fs::path bin = sb.root() / "bin";
        fs::create_directories(bin);
        for (const char* f : {"quorvane", "libqvane.so", "libqvengine.so", "QVaneLEN.txt"})
            fs::copy_file(fs::path(QV_BIN_DIR) / f, bin / f);
        const fs::path built = sb.program;
        sb.program = bin / "quorvane";
        r = sb.run(withProfile(sb, {"-T", "IN"}));
        sb.program = built;
    }
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0x80) << r.err;
    EXPECT_NE(sb.readFile(sb.work() / "test.log").find("\n# "), std::string::npos);
    // A bad -G value in batch mode: its text on standard error, no run, exit 1.
    r = sb.run(withProfile(sb, {"-G", "11", "IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(" 11 "), std::string::npos) << r.err;
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_EQ(log.find("mport"), std::string::npos) << "no import ran: " << log;
}

// A batch run tells cron what went wrong: each error line of the log on
// standard error as "quorvane: text", once, with or without a log file; the
// exit code keeps its bits.
TEST(Startup, BatchErrorLinesGoToStandardErrorOnce) {
    for (const char* log : {"test.log", ""}) {
        SCOPED_TRACE(std::string("log \"") + log + "\"");
        Sandbox sb;
        qv::Profile p;
        p.setBytes("common", "log", log);
        p.setBytes("areas", "emailPath", (sb.work() / "email").string());
        p.save((sb.work() / "test.ini").string());
        // UUCP with no spool folders: both imports fail.
        const ProgramResult r = sb.run(withProfile(sb, {"-U", "IN"}));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0x08 | 0x04) << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> told = linesOf(r.err);
        ASSERT_GE(told.size(), 2u) << r.err;
        for (const std::string& line : told) EXPECT_EQ(line.rfind("quorvane: ", 0), 0u) << line;
        if (*log) {
            std::vector<std::string> expected;
            for (const std::string& e : errorLines(sb.readFile(sb.work() / log))) expected.push_back("quorvane: " + e);
            EXPECT_EQ(told, expected);
        }
    }
}

// Standard error is a pipe whose reader has gone: the error lines cannot be
// written, and the run still ends with its bits, not by SIGPIPE.
TEST(Startup, StandardErrorWithoutItsReaderDoesNotEndTheRun) {
    Sandbox sb;
    qv::Profile p;
    p.setBytes("areas", "emailPath", (sb.work() / "email").string());
    p.save((sb.work() / "test.ini").string());
    sb.program = "/bin/sh";
    // The reader opens the pipe with the program and closes it at once.
    const ProgramResult r = sb.run({"-c", "mkfifo gone && { : <gone & exec \"$0\" -I test.ini -U IN 2>gone; }",
                                    (fs::path(QV_BIN_DIR) / "quorvane").string()});
    ASSERT_TRUE(r.exited) << "ended by a signal";
    EXPECT_EQ(r.exitCode, 0x08 | 0x04);
}

// An argument not understood ends a batch run as before (exit 1, nothing
// run), its box's text on standard error once, then the usage.
TEST(Startup, UnknownOptionInABatchRunShowsItsBoxOnceAndTheUsage) {
    Sandbox sb;
    writeProfile(sb, 0, 0);
    const ProgramResult r = sb.run(withProfile(sb, {"-X", "IN"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    std::size_t boxes = 0;
    for (std::size_t at = 0; (at = r.err.find(" -X ", at)) != std::string::npos; ++at) ++boxes;
    EXPECT_EQ(boxes, 1u) << r.err;
    EXPECT_NE(r.err.find("Usage: quorvane"), std::string::npos) << r.err;
    // Every line there, the box's and the usage's, says whose it is.
    for (const std::string& line : linesOf(r.err)) EXPECT_EQ(line.rfind("quorvane: ", 0), 0u) << line;
    EXPECT_EQ(sb.readFile(sb.work() / "test.log").find("mport"), std::string::npos) << "no import ran";

    // Without a profile too, the command line's own message says why
    // nothing ran, not the hint for a run with nothing to do.
    Sandbox bare;
    const ProgramResult none = bare.run({"-X", "IN"});
    ASSERT_TRUE(none.exited) << none.err;
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("Usage: quorvane"), std::string::npos) << none.err;
    EXPECT_EQ(none.err.find("nothing to do"), std::string::npos) << none.err;
}

// -h, --help and --version are answered on standard output with exit 0,
// without a display, a profile, a lock or a log, also beside IN.
TEST(Startup, HelpAndVersionOfEveryProgramWithoutADisplay) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* shows;
    } cases[] = {
        {"quorvane", {"--help"}, "Usage: quorvane"},
        {"quorvane", {"-h"}, "Usage: quorvane"},
        {"quorvane", {"--help", "IN"}, "Usage: quorvane"},
        {"quorvane", {"--version"}, "quorvane (Quorvane) 0.99.b\n"},
        {"quorvane-window", {"--help"}, "Usage: quorvane"},
        {"qvlist", {"--help"}, "Usage: qvlist"},
        {"qvlist", {"--version"}, "qvlist (Quorvane) 0.99.b\n"},
        {"qvwrite", {"--help"}, "Usage: qvwrite"},
        {"qvwrite", {"--version"}, "qvwrite (Quorvane) 0.99.b\n"},
        {"haltexc", {"--version"}, "haltexc (Quorvane) 0.99.b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        Sandbox sb;
        sb.program = fs::path(QV_BIN_DIR) / c.program;
        const ProgramResult r = sb.run(c.args);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find(c.shows), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(sb.config() / "quorvane")) << "nothing made";
        EXPECT_FALSE(fs::exists(sb.lockFolder())) << "no lock taken";
    }
}

// Every log file under a folder, however named and wherever put.
std::vector<std::string> logFiles(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".log") out.push_back(e.path().string());
    return out;
}

// A batch run with nothing to do (a fresh home, a profile named by -I that is
// not there, a profile or a text configuration without any area) does
// nothing: standard error holds only the hint, naming the file it read or
// looked for; no stage runs, no log file is made (the default one nor a
// named one), no error bit, nothing saved.
TEST(Startup, BatchRunWithNothingToDoDoesNothingButSaySo) {
    ASSERT_TRUE(attachCatalogue("EN", QV_BIN_DIR));
    Sandbox sb;
    const fs::path defaultProfile = sb.config() / "quorvane" / "Quorvane.ini";
    const fs::path noAreas = sb.work() / "test.ini";
    const fs::path textConfig = sb.work() / "old.cfg";
    std::ofstream(textConfig) << "NAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\nLOG old.log\n";
    const struct {
        std::vector<std::string> args;
        std::string hint;
    } settings[] = {
        {{}, formatText(txt::noProfile, defaultProfile.string())},
        {{"-I", "my.ini"}, formatText(txt::noProfile, "my.ini")},
        {{"-I", noAreas.string()}, formatText(txt::settingsWithoutAreas, noAreas.string())},
        {{"-C", textConfig.string(), "-I", noAreas.string()},
         formatText(txt::settingsWithoutAreas, textConfig.string())},
    };
    const std::vector<std::string> directions[] = {{"IN"}, {"OUT"}, {"OUT", "IN"}};
    for (const auto& s : settings) {
        for (const auto& words : directions) {
            std::vector<std::string> args = s.args;
            args.insert(args.end(), words.begin(), words.end());
            std::string shown;
            for (const std::string& a : args) shown += a + " ";
            SCOPED_TRACE(shown);
            writeProfile(sb, 0, 0, false);  // a log, no area
            const std::string before = sb.readFile(noAreas);
            const ProgramResult r = sb.run(args);
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "quorvane: " + s.hint + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(logFiles(sb.root()), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(defaultProfile)) << "no profile written";
            EXPECT_FALSE(fs::exists(sb.work() / "my.ini")) << "no profile written";
            EXPECT_EQ(sb.readFile(noAreas), before) << "the profile left as it was";
        }
    }
}

// Without a display, -C alone converts the old text configuration into the
// profile and ends; its relative log is in the profile's folder, the file a
// normal run then writes too. A profile that cannot be saved is no success.
TEST(Startup, TextConfigurationWithoutADisplayMakesTheProfile) {
    Sandbox sb;
    const fs::path cfgFile = sb.work() / "old.cfg";
    std::ofstream(cfgFile) << "NAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\n"
                           << "EMAIL Email " << (sb.work() / "email").string() << "\n"
                           << "LOG q.log\nIMPORTMAILSOUP\nIMPORTNEWSSOUP\n";
    const fs::path profile = sb.config() / "quorvane" / "Quorvane.ini";
    ProgramResult r = sb.run({"-C", cfgFile.string()});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(profile.string()), std::string::npos) << r.out;
    EXPECT_EQ(qv::Profile::load(profile.string()).bytes("common", "name"), "Joe Bloggs");
    const fs::path log = sb.config() / "quorvane" / "q.log";
    EXPECT_FALSE(fs::exists(sb.work() / "q.log")) << "one log, in the profile's folder";
    ASSERT_TRUE(fs::exists(log));

    r = sb.run({"IN", "-M", "-N"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(sb.work() / "q.log"));
    const std::string text = sb.readFile(log);
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = text.find("0.99.b", at)) != std::string::npos; ++at) ++starts;
    EXPECT_EQ(starts, 2u) << text;

    // An option not understood: the usage, exit 1, no profile.
    r = sb.run({"-C", cfgFile.string(), "-X", "-I", (sb.work() / "other.ini").string()});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Usage: quorvane"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(sb.work() / "other.ini"));

    r = sb.run({"-C", cfgFile.string(), "-I", (cfgFile / "p.ini").string()});  // a folder that is a file
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode & 0x40, 0x40) << r.err;
    EXPECT_EQ(r.out, "");
}

// The profile is read before the log is open: a value it refused is logged
// (by its key) once the log is there.
TEST(Startup, RefusedSettingIsLoggedOnceTheLogIsOpen) {
    Sandbox sb;
    qv::Profile p;
    p.setBytes("common", "log", "test.log");
    p.setBytes("TCP/IP", "domain", "evil\r\nQUIT");
    p.setBytes("areas", "emailPath", (sb.work() / "email").string());
    p.save((sb.work() / "test.ini").string());
    ProgramResult r = sb.run(withProfile(sb, {"IN", "-M", "-N"}));
    ASSERT_TRUE(r.exited) << r.err;
    const std::string log = sb.readFile(sb.work() / "test.log");
    const std::size_t at = log.find("[TCP/IP] domain");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.rfind("\n# ", at), log.rfind('\n', at)) << "an error line: " << log;
    EXPECT_EQ(log.find("QUIT"), std::string::npos) << log;
}

TEST(Startup, PgpSwitchedOffForARunSetsBit80AndKeepsTheStoredLists) {
    // As cron starts a run: no PGPPATH, or a profile without a PGP user.
    const struct {
        const char* user;
        const char* pgpPath;
    } cases[] = {{"me@example.org", ""}, {"", "/nonexistent/pgp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("user \"") + c.user + "\", PGPPATH \"" + c.pgpPath + "\"");
        Sandbox sb;
        sb.env["PGPPATH"] = c.pgpPath;
        qv::Profile p;
        p.setBytes("common", "log", "test.log");
        p.setInteger("PGP", "signMail", 1);
        p.setBytes("PGP", "user", c.user);
        p.setInteger("PGP", "sign", 1);
        p.setBytes("PGP", "sign1address", "ann@example.org");
        p.setInteger("PGP", "encode", 1);
        p.setBytes("PGP", "encode1address", "bob@example.net");
        p.setBytes("PGP", "encode1ID", "Bob Key");
        p.setBytes("areas", "emailPath", (sb.work() / "email").string());
        // A language that is not installed makes the run save its settings.
        p.setInteger("common", "language", 2);
        p.save((sb.work() / "test.ini").string());
        ProgramResult r = sb.run(withProfile(sb, {"IN"}));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode & 0x80, 0x80);
        const std::string log = sb.readFile(sb.work() / "test.log");
        EXPECT_NE(log.find("\n# "), std::string::npos) << log;
        const auto saved = qv::Profile::load((sb.work() / "test.ini").string());
        ASSERT_TRUE(saved.integer("common", "maxCharsPerLine")) << "the run saved its settings";
        EXPECT_EQ(saved.integer("PGP", "signMail"), 1);
        EXPECT_EQ(saved.integer("PGP", "sign"), 1);
        EXPECT_EQ(saved.bytes("PGP", "sign1address"), "ann@example.org");
        EXPECT_EQ(saved.integer("PGP", "encode"), 1);
        EXPECT_EQ(saved.bytes("PGP", "encode1ID"), "Bob Key");
    }
}

TEST(Startup, SecondInstanceRaisesFirstAndTerminateShutsDownCleanly) {
    Sandbox sb;
    writeProfile(sb, 2, 0);  // the fallback marks the settings changed
    sb.env["QT_QPA_PLATFORM"] = "offscreen";
    pid_t first = sb.start(withProfile(sb, {}), 1);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(sb.lockFolder() / "quorvane.sock"); }))
        << sb.readFile(sb.root() / "stderr1");

    ProgramResult second = sb.run(withProfile(sb, {}), 10s);
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(::kill(first, 0), 0) << "the first instance still runs";

    ::kill(first, SIGTERM);
    ProgramResult r = sb.wait(first, 10s, 1);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto prof = qv::Profile::load((sb.work() / "test.ini").string());
    EXPECT_EQ(prof.integer("common", "language"), 0) << "settings saved at the end";
    const std::string log = sb.readFile(sb.work() / "test.log");
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

}  // namespace
