// Faults found in review, in the core library.
#include <gtest/gtest.h>

#include <string>

#include "config.h"

namespace {

// Numbers of a typed date are clamped to int; the smallest one used to
// overflow when the month was made zero-based (the sanitizer build stops on
// it). Whatever time such a text gives, reading it is defined.
TEST(ReviewConfig, ExtremeMonthNumbersDoNotOverflow) {
    const char dot = cfg.dateSeparator;
    const std::string min = "-2147483648", max = "2147483647", big = "99999999999999999999";
    for (const std::string& month : {min, max, big, "-" + big}) {
        const std::string text = "1" + std::string(1, dot) + month + std::string(1, dot) + "98";
        (void)cfg.dateFromString(text);
    }
}

}  // namespace
