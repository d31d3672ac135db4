// The command line read once: the words, the options and their values, the
// error bits of a batch run that did not happen, and what the options do to
// the settings once they are read.

#include "app/runcore/commandline.h"
#include "app/runcore/runcommands.h"
#include "core/ascii.h"
#include "core/config.h"
#include "core/texts.h"
#include "core/transports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An option that takes a value consumes the next word even when it is IN or OUT, so "-I in" names
// a profile; "-I" as the last word leaves no batch word.
TEST(CommandLine, BatchWordsAreFoundAndOptionValuesSkipped) {
    struct Case {
        std::vector<std::string> args;
        bool batch;
    } cases[] = {
        {{}, false},
        {{"in"}, true},
        {{"OUT"}, true},
        {{"/d", "Out"}, true},
        {{"-I", "in"}, false},  // a profile named "in"
        {{"-c", "OUT"}, false},
        {{"-G", "IN"}, false},
        {{"-I"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCommandLine(c.args).batch(), c.batch) << c.args.size() << " " << (c.args.empty() ? "" : c.args.back());
}

// IN gives 0x08 for mail and 0x04 for news, OUT gives 0x20 and 0x10; "IN OUT" gives all four,
// 0x3c. -M and -N each keep one kind, while both together keep both; a "-N" taken as -I's value
// restricts nothing.
TEST(CommandLine, DirectionBitsOfACommandLine) {
    struct Case {
        std::vector<std::string> args;
        int bits;
    } cases[] = {
        {{"IN"}, 0x08 | 0x04},
        {{"out"}, 0x20 | 0x10},
        {{"IN", "OUT"}, 0x3c},
        {{"-M", "IN"}, 0x08},   // mail only
        {{"IN", "/n"}, 0x04},   // news only
        {{"-M", "-N", "OUT"}, 0x30},
        {{"-I", "-N", "OUT"}, 0x30},  // a profile named "-N"
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCommandLine(c.args).directionBits(), c.bits) << c.args.size() << " " << (c.args.empty() ? "" : c.args.back());
}

TEST(CommandLine, WordsOptionsAndValues) {
    // "-u" and "-T" both choose a transport, and the later one wins; "x" after -D and the unknown
    // "-Q" become problems.
    const CommandLine cl = parseCommandLine(
        {"-i", "my.ini", "/C", "old.cfg", "Inbound", "-L", "-R", "-n", "-P", "-u", "-T", "-G", "07", "-D", "x", "-Q"});
    EXPECT_TRUE(cl.in);  // "IN" on its first two letters
    EXPECT_FALSE(cl.out);
    EXPECT_EQ(cl.runCommand(), CMD_IMPORT);
    EXPECT_EQ(cl.profile, "my.ini");
    EXPECT_EQ(cl.textConfig, "old.cfg");
    EXPECT_EQ(cl.link, false);
    EXPECT_EQ(cl.keep, true);
    EXPECT_EQ(cl.mail, false);
    EXPECT_FALSE(cl.news);
    EXPECT_TRUE(cl.skipPrograms);
    EXPECT_EQ(cl.transport, transportTcpip);  // the last one counts
    // "07" is accepted with its leading zero and read as 7.
    EXPECT_EQ(cl.threads, 7);
    EXPECT_TRUE(cl.debug);
    // The problems keep the order they were typed in, each with the text as typed.
    ASSERT_EQ(cl.problems.size(), 2u);
    EXPECT_EQ(cl.problems[0].typed, "x");
    EXPECT_EQ(cl.problems[1].typed, "-Q");

    // Both batch words give CMD_EXCHANGE, OUT alone gives CMD_EXPORT, and no batch word gives 0.
    EXPECT_EQ(parseCommandLine({"IN", "out"}).runCommand(), CMD_EXCHANGE);
    EXPECT_EQ(parseCommandLine({"OUT"}).runCommand(), CMD_EXPORT);
    EXPECT_EQ(parseCommandLine({"-D"}).runCommand(), 0);
}

// --help and --version are never unknown options; an option's value stays
// its value ("-I --help" names a profile, "-G IN" is a bad count).
TEST(CommandLine, HelpAndVersionAreAskedForNotUnknown) {
    // "--HELP" is unknown although "-h" and "/H" ask for help; "-G IN" spends IN as a bad count,
    // so it is not batch and gives one problem.
    struct Case {
        std::vector<std::string> args;
        bool help, version, batch;
        std::size_t problems;
    } cases[] = {
        {{"--help"}, true, false, false, 0},
        {{"--help", "IN"}, true, false, true, 0},
        {{"-h"}, true, false, false, 0},
        {{"/H"}, true, false, false, 0},
        {{"--version"}, false, true, false, 0},
        {{"OUT", "--version"}, false, true, true, 0},
        {{"--HELP"}, false, false, false, 1},
        {{"--verbose"}, false, false, false, 1},
        {{"-I", "--help"}, false, false, false, 0},
        {{"-G", "IN"}, false, false, false, 1},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
        const CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.help, c.help) << shown;
        EXPECT_EQ(cl.version, c.version) << shown;
        EXPECT_EQ(cl.batch(), c.batch) << shown;
        EXPECT_EQ(cl.problems.size(), c.problems) << shown;
    }
}

// A transport's letter, in either case and after "-" or "/", chooses that
// transport: no other option has taken its letter.
TEST(CommandLine, EveryTransportLetterChoosesItsTransport) {
    // Each letter is tried as stored after "-" and lowered after "/"; it must choose its transport
    // with no problem.
    for (const TransportInfo& t : transports()) {
        for (const std::string arg : {std::string{'-', t.option}, std::string{'/', ascii::toLower(t.option)}}) {
            const CommandLine cl = parseCommandLine({arg});
            EXPECT_EQ(cl.transport, t.code) << arg;
            EXPECT_TRUE(cl.problems.empty()) << arg;
        }
    }
}

TEST(CommandLine, BadConnectionCounts) {
    // 0 and 11 are both rejected, as are a sign, a leading space, a letter and a missing value:
    // the count stays 0 and one badThreads problem records "/g " plus the value.
    for (const char* v : {"0", "11", "100", "-1", "x", " 5", ""}) {
        // The empty value stands for "/g" as the last word, with nothing after it.
        const CommandLine cl = parseCommandLine(*v ? std::vector<std::string>{"/g", v} : std::vector<std::string>{"/g"});
        EXPECT_FALSE(cl.threads) << v;
        ASSERT_EQ(cl.problems.size(), 1u) << v;
        EXPECT_EQ(cl.problems[0].kind, CommandLine::Problem::Kind::badThreads);
        EXPECT_EQ(cl.problems[0].typed, std::string("/g ") + v);
    }
}

class ApplyCommandLine : public ::testing::Test {
protected:
    // The catalogue is attached so that resString returns the box texts; TearDown reruns this to
    // restore the settings for later tests.
    void SetUp() override {
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        cfg.maxThreads = 3;
        cfg.maxThreadsSaved = 0;
        cfg.debug = cfg.traceFiles = 0;
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    }
    void TearDown() override { SetUp(); }
};

// The callback shows one box per problem and answers whether to go on; it answers false for the
// first and true for the second.
TEST_F(ApplyCommandLine, OptionsReachTheSettingsAndEveryProblemItsBox) {
    std::vector<std::string> boxes;
    const bool rejected = applyCommandLine(parseCommandLine({"-X", "-G", "11", "-U", "-G", "5", "-D"}),
                                           [&](const std::string& text) {
                                               boxes.push_back(text);
                                               return boxes.size() != 1;  // Cancel, then OK
                                           });
    // Both boxes were shown even though the first was answered false, and the result is a
    // rejection.
    EXPECT_TRUE(rejected);
    const std::string start = resString(txt::optionBoxStart);
    const std::vector<std::string> want{start + " -X " + resString(txt::optionUnknown),
                                        start + " -G 11 " + resString(txt::optionBadThreads)};
    EXPECT_EQ(boxes, want);
    EXPECT_EQ(cfg.maxThreads, 5);
    // The saved count is the profile's 3, taken before the first valid -G overrode maxThreads; -U
    // reached exportNews and -D reached traceFiles.
    EXPECT_EQ(cfg.maxThreadsSaved, 3);
    EXPECT_EQ(cfg.exportNews, transportUucp);
    EXPECT_EQ(cfg.traceFiles, 1);
}

// The profile keeps its own count however often -G is given.
TEST_F(ApplyCommandLine, RepeatedConnectionCountNeverReachesTheProfile) {
    // No problems and every box answered true, so nothing is rejected; the second -G sets 7
    // without moving the saved 3.
    EXPECT_FALSE(applyCommandLine(parseCommandLine({"-G", "5", "-G", "7"}), [](const std::string&) { return true; }));
    EXPECT_EQ(cfg.maxThreads, 7);
    EXPECT_EQ(cfg.maxThreadsSaved, 3);
}

}  // namespace
