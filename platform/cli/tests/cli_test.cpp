/*
 * Checks that only the exact long options count as standard, and that the scan of argv skips the
 * program name.
 */
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

using qv::cli::Ask;

TEST(Cli, OnlyTheTwoLongOptionsAsTypedAreStandard) {
    const struct {
        const char* arg;
        Ask ask;
    } cases[] = {{"--help", Ask::help},   {"--version", Ask::version}, {"-h", Ask::nothing},
                 {"--HELP", Ask::nothing}, {"--helpme", Ask::nothing}, {"-help", Ask::nothing},
                 {"--", Ask::nothing},     {"", Ask::nothing},         {"help", Ask::nothing}};
    for (const auto& c : cases) EXPECT_EQ(qv::cli::standardOption(c.arg), c.ask) << c.arg;
}

TEST(Cli, TheFirstStandardOptionAnywhereAfterTheProgramName) {
    // Neither "1234" nor "--version-not" matches, so the scan meets "--help" first and returns
    // help even though "--version" follows.
    const char* helpLast[] = {"prog", "1234", "--version-not", "--help", "--version"};
    EXPECT_EQ(qv::cli::standardOptionIn(5, helpLast), Ask::help);
    // With argc 1 only the program name is present, and it is skipped even though it reads
    // "--help".
    const char* programNameOnly[] = {"--help"};
    EXPECT_EQ(qv::cli::standardOptionIn(1, programNameOnly), Ask::nothing);
}
