// The profile's key table held against the members of config: a text member
// without a key would be lost at every save and would make storeSetting
// throw when the user presses OK in the settings window.

#include "core/profilekeys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The std::string members of class config, in the order declared. C++ cannot
// list a class's members, so they are read where a maintainer adds one.
std::vector<std::string> textMembersOfConfig() {
    std::ifstream in(QV_SOURCE_DIR "/core/config.h");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    const std::size_t begin = src.find("\nclass config {");
    const std::size_t end = src.find("\n};", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    std::vector<std::string> names;
    const std::regex declaration(R"(^\s*std::string\s+(\w+)\s*(=[^;]*|\{[^;]*\})?;)");
    std::istringstream body(src.substr(begin, end - begin));
    for (std::string line; std::getline(body, line);) {
        std::smatch m;
        if (std::regex_search(line, m, declaration)) names.push_back(m[1]);
    }
    return names;
}

TEST(ProfileKeys, EveryTextMemberOfConfigHasAKeyOrIsNeverStored) {
    const std::vector<std::string> members = textMembersOfConfig();
    ASSERT_GT(members.size(), 20u) << "class config not found in core/config.h";

    std::vector<std::string config::*> listed;
    for (const profilekeys::Field& f : profilekeys::fields)
        if (f.text) listed.push_back(f.text);
    for (std::string config::*m : profilekeys::runTexts) listed.push_back(m);

    for (std::size_t i = 0; i < listed.size(); ++i)
        for (std::size_t j = i + 1; j < listed.size(); ++j)
            EXPECT_FALSE(listed[i] == listed[j]) << "a member listed twice: rows " << i << " and " << j;
    std::string all;
    for (const std::string& n : members) all += " " + n;
    EXPECT_EQ(listed.size(), members.size())
        << "config's text members:" << all
        << "\nA text setting needs a row in the key table (core/profilekeys.h); a text member that is never "
           "stored, a place in profilekeys::runTexts.";
}

}  // namespace
