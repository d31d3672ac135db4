#pragma once
// Numbered texts: every text the program shows or logs is named here and read
// from the language catalogue by its number.

#include <string>

struct TextId {
    unsigned number;
    const char* args;
};

namespace txt {
#define QV_TEXT(name, number, args) inline constexpr TextId name{number, args};
#include "textids.def"
#undef QV_TEXT
}  // namespace txt

// The catalogue text of the id, as it stands.
std::string resString(TextId id);
