// The PGP bridge against a stand-in pgp: a shell script made by the test in
// a temporary directory used as pgpPath. It records its arguments (NUL
// separated), the PGPPASS it sees, the mode and contents of its input file,
// and then answers as the file "answer" tells it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/pgp.h"
#include "core/tests/testutil_helper.h"
#include "core/texts.h"

namespace fs = std::filesystem;

namespace {

// Answers: "ok" (copy the file "output" to Quorvane.asc, exit 0), "exit N"
// (copy it and exit N), "fail N" (no output, exit N), "none" (no output,
// exit 0), "kill" (killed by SIGKILL), "hang" (touches "hanging" and waits).
const char* standInScript = R"(#!/bin/sh
rec="$QV_PGP_STANDIN"
: > "$rec/args"
for a in "$@"; do printf '%s\0' "$a" >> "$rec/args"; done
printf '%s' "${PGPPASS-<unset>}" > "$rec/pass"
printf '%s' "${PGPPATH-<unset>}" > "$rec/pgppath"
stat -c %a Quorvane.pgp > "$rec/mode"
cp Quorvane.pgp "$rec/input"
pwd > "$rec/cwd"
set -- $(cat "$rec/answer")
case "$1" in
  ok)   cp "$rec/output" Quorvane.asc; exit 0 ;;
  exit) cp "$rec/output" Quorvane.asc; exit "$2" ;;
  fail) exit "$2" ;;
  none) exit 0 ;;
  kill) kill -9 $$ ;;
  hang) touch "$rec/hanging"; sleep 60; exit 0 ;;
esac
exit 99
)";

// Fixture for the PGP bridge. Each test gets three directories: bin/ holds the script as the
// program pgp, rec/ receives what the script saw, and work/ is the current directory. The fixture
// swaps cfg's pgp path, pass phrase and user for test values and puts them back in TearDown.
class Pgp : public InTempDir {
protected:
    // The script finds rec/ only through QV_PGP_STANDIN, so that variable is set before any call
    // runs pgp. PGPPASS is unset so that a pass phrase can reach the script only through the
    // bridge or through a test that sets it on purpose. The default answer is an armored message
    // with CRLF line ends, which the encode test expects back with plain LF.
    void SetUp() override {
        InTempDir::SetUp();
        bin_ = dir_ / "bin";
        rec_ = dir_ / "rec";
        work_ = dir_ / "work";
        fs::create_directories(bin_);
        fs::create_directories(rec_);
        fs::create_directories(work_);
        // Owner permissions include execute, so the file can be run as pgp.
        writeFile(bin_ / "pgp", standInScript, fs::perms::owner_all);
        ::setenv("QV_PGP_STANDIN", rec_.c_str(), 1);
        ::unsetenv("PGPPASS");
        // The bridge runs pgp in a directory of its own below the current one. work_ must
        // therefore be current, both for the cwd check and for the empty-directory check in
        // TearDown.
        fs::current_path(work_);
        // Saved in the order path, pass, user; TearDown restores them by index in the same order.
        saved_ = {cfg.pgpPath, cfg.pgpPass, cfg.pgpUser};
        // This is the directory that holds the script. MissingProgram shows that the bridge looks
        // for a program named pgp inside pgpPath.
        cfg.pgpPath = bin_.string() + "/";
        cfg.pgpPass = "secret phrase";
        cfg.pgpUser = "Me <me@example.org>";
        answer("ok", "-----BEGIN PGP MESSAGE-----\r\nabc\r\n-----END PGP MESSAGE-----\r\n");
    }
    void TearDown() override {
        // Whatever happened, no work file or directory stays behind.
        EXPECT_TRUE(fs::is_empty(work_)) << "work files left in the working directory";
        // getenv gives null only when the variable is unset. The pass phrase may reach pgp only
        // through the child's own environment. A test that sets PGPPASS itself must unset it
        // before it returns, or this check fails.
        EXPECT_EQ(::getenv("PGPPASS"), nullptr) << "pass phrase leaked into our environment";
        cfg.pgpPath = saved_[0];
        cfg.pgpPass = saved_[1];
        cfg.pgpUser = saved_[2];
        ::unsetenv("QV_PGP_STANDIN");
        InTempDir::TearDown();
    }

    // The script splits the single line of "answer" into words with set --, so "exit 2" gives
    // $1=exit and $2=2. The file "output" is what "ok" and "exit N" copy to Quorvane.asc. An empty
    // output still copies, as an empty file.
    void answer(const std::string& how, const std::string& output = "") {
        writeFile(rec_ / "answer", how + "\n");
        writeFile(rec_ / "output", output);
    }
    // Every recorded argument, the last one included, ends with a NUL, so each NUL closes one
    // element and nothing follows the last. For example "-ea\0+batchmode\0" gives {"-ea",
    // "+batchmode"}. An argument with spaces or quotes stays one element.
    std::vector<std::string> args() {
        std::vector<std::string> v;
        const std::string all = readFile(rec_ / "args");
        std::size_t start = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == '\0') {
                v.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        }
        return v;
    }
    // mode and cwd come from stat and pwd, so they end in a newline. pass and pgppath are written
    // with printf '%s' and have none.
    std::string recorded(const char* name) { return readFile(rec_ / name); }

    fs::path bin_, rec_, work_;
    std::vector<std::string> saved_;
};

using Args = std::vector<std::string>;

// Encryption passes the recipient as the last argument. The armored CRLF output replaces the text
// with LF line ends. The input file holds the plain text unchanged and has mode 600. The pass
// phrase reaches pgp through PGPPASS.
TEST_F(Pgp, EncryptRunsPgpWithItsArgumentsAndTakesItsOutput) {
    std::string text = "Hello\nWorld\n";
    EXPECT_EQ(encodePGPTxt(text, "Friend <f@example.org>"), 0);
    EXPECT_EQ(args(), (Args{"-ea", "+batchmode", "Quorvane.pgp", "Friend <f@example.org>"}));
    EXPECT_EQ(text, "-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n");
    EXPECT_EQ(recorded("input"), "Hello\nWorld\n");
    EXPECT_EQ(recorded("mode"), "600\n");
    EXPECT_EQ(recorded("pass"), "secret phrase");
    // pgp ran in a directory of its own inside the working directory.
    EXPECT_EQ(fs::path(recorded("cwd").substr(0, recorded("cwd").size() - 1)).parent_path(), work_);
}

// Each run of the script rewrites the args file, so every check sees only the call just before it.
// The text given to decodePGPTxt reaches the input file byte for byte, its CR included.
TEST_F(Pgp, ArgumentListsOfTheOtherOperations) {
    std::string text = "t\n";
    EXPECT_EQ(encodeSignPGPTxt(text, "Key"), 0);
    EXPECT_EQ(args(), (Args{"-esa", "+batchmode", "Quorvane.pgp", "Key", "-u", "Me <me@example.org>"}));
    text = "t\n";
    EXPECT_EQ(signPGPTxt(text), 0);
    EXPECT_EQ(args(), (Args{"-sta", "+batchmode", "Quorvane.pgp", "-u", "Me <me@example.org>"}));
    ASSERT_TRUE(decodePGPTxt("cipher\r").has_value());
    EXPECT_EQ(args(), (Args{"+batchmode", "Quorvane.pgp", "-o", "Quorvane.asc"}));
    EXPECT_EQ(recorded("input"), "cipher\r");
}

// The key holds quotes, command substitution in both forms, a command separator, a pipe, a
// background operator and a redirection. If any shell parsed it, the file "pwned" would appear.
// Getting the key back as one argv element shows that nothing split it.
TEST_F(Pgp, HostileKeyIdIsOneArgumentAndRunsNothing) {
    const fs::path mark = dir_ / "pwned";
    const std::string key = "a\"b'c $(touch " + mark.string() + ") `touch " + mark.string() +
                            "`; touch " + mark.string() + " | x & y > z";
    std::string text = "t\n";
    EXPECT_EQ(encodePGPTxt(text, key), 0);
    EXPECT_EQ(args(), (Args{"-ea", "+batchmode", "Quorvane.pgp", key}));
    text = "t\n";
    // The user is set to the same key so that the argument after -u is checked too.
    cfg.pgpUser = key;
    EXPECT_EQ(encodeSignPGPTxt(text, key), 0);
    EXPECT_EQ(args(), (Args{"-esa", "+batchmode", "Quorvane.pgp", key, "-u", key}));
    EXPECT_FALSE(fs::exists(mark));
}

// Each answer applies to all three calls in the loop. The expected status is the script's exit
// code; pgpNoResult when pgp exits 0 without writing Quorvane.asc; and 128 + 9 when pgp is killed
// by signal 9, following the shell's rule for signal exits.
TEST_F(Pgp, FailuresLeaveTheTextAndReturnTheStatus) {
    struct Case {
        const char* name;
        const char* how;
        int status;
    };
    const Case cases[] = {
        {"exit status", "fail 3", 3},
        {"success without output", "none", pgpNoResult},
        {"killed by a signal", "kill", 128 + 9},
    };
    for (const Case& c : cases) {
        // rec/ holds an output file, yet none of these answers copies it. Any change to the text
        // would show that the bridge took a result it had no right to.
        answer(c.how, "output\n");
        // The error count is read before the calls; the three failing calls in this round must add
        // exactly three.
        const int errors = getAnzahlFehler();
        std::string text = "keep me\n";
        EXPECT_EQ(encodePGPTxt(text, "K"), c.status) << c.name;
        EXPECT_EQ(text, "keep me\n") << c.name;
        EXPECT_EQ(signPGPTxt(text), c.status) << c.name;
        EXPECT_EQ(text, "keep me\n") << c.name;
        // Decryption reports a failure as an empty optional rather than as a status.
        EXPECT_FALSE(decodePGPTxt("cipher\r").has_value()) << c.name;
        EXPECT_EQ(getAnzahlFehler(), errors + 3) << c.name << ": each failure is logged as an error";
    }
}

TEST_F(Pgp, MissingProgram) {
    cfg.pgpPath = (dir_ / "nothing-here").string();
    const std::string log = (dir_ / "pgp.log").string();
    // The log must open, so that the bridge's messages land in the file. It is closed before it is
    // read.
    ASSERT_EQ(openLog(log), 0);
    std::string text = "keep me\n";
    EXPECT_EQ(encodePGPTxt(text, "K"), pgpNotStarted);
    EXPECT_EQ(text, "keep me\n");
    EXPECT_FALSE(decodePGPTxt("cipher\r").has_value());
    closeLog();
    // The log names the program looked for, not a bare status.
    const std::string lines = readFile(log);
    const std::string missing = formatText(txt::pgpProgramNotFound, (dir_ / "nothing-here" / "pgp").string());
    EXPECT_NE(lines.find(missing), std::string::npos) << lines;
    // The generic failure text with the pgpNotStarted status must not appear; the not-found
    // message replaces it.
    EXPECT_EQ(lines.find(formatText(txt::pgpFailed, pgpNotStarted)), std::string::npos) << lines;
}

// The script touches "hanging" and then sleeps 60 s. The helper thread sets cfg.abbruch once it
// sees that file, and the bridge must end the run and return pgpStopped without touching the text.
// TearDown still requires work/ to be empty afterwards.
TEST_F(Pgp, StopEndsAHangingPgpAndKeepsTheText) {
    answer("hang");
    std::thread stopper([this] {
        // Waits at most 1000 × 10 ms = 10 s, then sets abbruch anyway, so the wait ends even if
        // the file never appears.
        for (int i = 0; i < 1000 && !fs::exists(rec_ / "hanging"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cfg.abbruch = 1;
    });
    std::string text = "keep me\n";
    EXPECT_EQ(encodePGPTxt(text, "K"), pgpStopped);
    stopper.join();
    // Cleared only after the join, so the thread cannot set the flag again after it is reset and
    // stop a later call.
    cfg.abbruch = 0;
    EXPECT_EQ(text, "keep me\n");
}

// Trailing spaces and tabs go from each line, and CRLF, LF and a lone CR each become a CR. A last
// line without a break gets one, so "line one  \r\n" turns into "line one\r" and "last" into
// "last\r".
TEST_F(Pgp, DecryptCleansLinesAndLeavesRoom) {
    answer("ok", "line one  \r\nline two\t\r\n\r\nold mac\rlast");
    const std::string cipher = "cipher\r";
    std::optional<std::string> plain = decodePGPTxt(cipher);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "line one\rline two\r\rold mac\rlast\r");
    // The result leaves at least 10240 bytes of room beyond its contents.
    EXPECT_GE(plain->capacity(), plain->size() + 10240);
    // The cipher text passed in stays as it was.
    EXPECT_EQ(cipher, "cipher\r");

    // Status 1 is a warning: the output still counts. 2 is a failure.
    answer("exit 1", "warned\n");
    // The LF in "warned\n" comes back as a CR.
    plain = decodePGPTxt(cipher);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "warned\r");
    answer("exit 2", "bad\n");
    EXPECT_FALSE(decodePGPTxt(cipher).has_value());
}

// An empty cfg.pgpPass leaves the child whatever PGPPASS our process has. A non-empty one
// overrides it, even when PGPPASS is set.
TEST_F(Pgp, OwnPassPhraseOnlyWhenSetElseTheInheritedOne) {
    cfg.pgpPass.clear();
    std::string text = "t\n";
    EXPECT_EQ(signPGPTxt(text), 0);
    // "<unset>" is what the script writes when PGPPASS is absent, so the bridge set no empty
    // variable.
    EXPECT_EQ(recorded("pass"), "<unset>");
    // A pass phrase the user put into the environment himself goes through.
    ::setenv("PGPPASS", "from the shell", 1);
    EXPECT_EQ(signPGPTxt(text), 0);
    EXPECT_EQ(recorded("pass"), "from the shell");
    cfg.pgpPass = "own";
    EXPECT_EQ(signPGPTxt(text), 0);
    EXPECT_EQ(recorded("pass"), "own");
    ::unsetenv("PGPPASS");
}

TEST_F(Pgp, RelativeKeyRingPathStaysValidInTheWorkDirectory) {
    ::setenv("PGPPATH", "keys", 1);
    std::string text = "t\n";
    EXPECT_EQ(signPGPTxt(text), 0);
    ::unsetenv("PGPPATH");
    // The script runs one directory deeper, so the relative "keys" must reach it resolved against
    // the current directory at the time of the call, work_.
    EXPECT_EQ(recorded("pgppath"), (work_ / "keys").string());
}

// Runs without the fixture. It saves the five global list heads, works on fresh lists, then frees
// them and restores the heads. The address is compared whole and without regard to case. The
// decode, sign and noSign tests give 1 or 0; the encode tests give a pointer to the ID of the
// first matching node, or null.
TEST(PgpLists, AddressesMatchWithoutCaseFirstNodeWins) {
    pgpadr* saved[5] = {cfg.decodeList, cfg.signList, cfg.noSignList, cfg.encodeList, cfg.encodeSignList};
    cfg.decodeList = cfg.signList = cfg.noSignList = cfg.encodeList = cfg.encodeSignList = nullptr;
    // Appends at the tail, so list order is add order; the first-match check depends on that
    // order.
    auto add = [](pgpadr*& head, const char* address, const char* id) {
        pgpadr** p = &head;
        while (*p) p = &(*p)->next;
        *p = new pgpadr;
        (*p)->address = address;
        (*p)->ID = id;
    };
    add(cfg.decodeList, "a@example.org", "");
    add(cfg.signList, "s@example.org", "");
    add(cfg.noSignList, "n@example.org", "");
    add(cfg.encodeList, "other@example.org", "K0");
    add(cfg.encodeList, "friend@example.org", "K1");
    add(cfg.encodeList, "FRIEND@example.org", "K2");
    add(cfg.encodeSignList, "friend@example.org", "KS");

    EXPECT_EQ(testPGPAdrDecode("A@Example.ORG"), 1);
    EXPECT_EQ(testPGPAdrDecode("s@example.org"), 0);
    EXPECT_EQ(testPGPAdrSign("S@example.org"), 1);
    EXPECT_EQ(testPGPAdrNoSign("n@EXAMPLE.org"), 1);
    EXPECT_EQ(testPGPAdrNoSign("a@example.org"), 0);
    ASSERT_NE(testPGPAdrEncode("Friend@Example.org"), nullptr);
    // Both friend nodes match without case; the earlier one, K1, is returned and K2 never is.
    EXPECT_EQ(*testPGPAdrEncode("Friend@Example.org"), "K1");
    ASSERT_NE(testPGPAdrEncodeSign("friend@example.org"), nullptr);
    EXPECT_EQ(*testPGPAdrEncodeSign("friend@example.org"), "KS");
    // Extra text after a listed address means no match; a prefix does not count.
    EXPECT_EQ(testPGPAdrEncode("friend@example.org.evil"), nullptr);
    EXPECT_EQ(testPGPAdrEncodeSign("a@example.org"), nullptr);

    for (pgpadr** l : {&cfg.decodeList, &cfg.signList, &cfg.noSignList, &cfg.encodeList, &cfg.encodeSignList})
        freeList(*l);
    cfg.decodeList = saved[0];
    cfg.signList = saved[1];
    cfg.noSignList = saved[2];
    cfg.encodeList = saved[3];
    cfg.encodeSignList = saved[4];
}

}  // namespace
