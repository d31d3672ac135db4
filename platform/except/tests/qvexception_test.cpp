/*
 * Checks that a message added in a handler before rethrowing is kept after the original one, with
 * both locations in the report.
 */
#include "platform/except/qvexception.h"

#include <gtest/gtest.h>

namespace {

[[noreturn]] void thrower() { throw qv::Exception("disk full"); }

TEST(QvException, ReportListsEveryLocationWithItsText) {
    try {
        try {
            thrower();
        } catch (qv::Exception& e) {
            e.addLocation("while saving");
            throw;
        }
    } catch (const qv::Exception& e) {
        ASSERT_EQ(e.locations().size(), 2u);
        EXPECT_STREQ(e.what(), "disk full");
        const std::string r = e.report();
        EXPECT_NE(r.find("---\nFile: "), std::string::npos);
        EXPECT_NE(r.find("thrower"), std::string::npos);
        EXPECT_LT(r.find("disk full\n"), r.find("while saving\n"));
        // The report ends with the last message added; 13 is the length of "while saving\n".
        EXPECT_EQ(r.substr(r.size() - 13), "while saving\n");
    }
}

}  // namespace
