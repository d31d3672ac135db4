#pragma once
// The printf subset a catalogue text may use, and formatting that only ever
// hands a conversion the argument type it names.
//
// Allowed: "%%" and '%' [flags "-+ #0"] [width] ['.' precision] ['l'] one of
// d i u x X o c s f e E g G. Width and precision are at most 255. Everything
// else (%n, %p, '*', positional "%1$", h/ll/L/z/j/t lengths, %lc, %ls) makes
// the text unusable as a format.
//
// Argument letters, one per conversion in order:
//   s = text (%s)          d = int (%d %i)        u = unsigned (%u %x %X %o)
//   l = long (%ld %li)     L = unsigned long (%lu %lx %lX %lo)
//   c = character (%c)     f = double (%f %e %E %g %G, also with 'l')

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::i18n {

inline constexpr int maxWidth = 255;

struct Conversion {
    std::size_t begin = 0;  // offset of '%'
    std::size_t end = 0;    // one past the conversion character
    std::string flags;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    bool isLong = false;
    char conv = 0;
    char letter() const;  // the argument letter it takes, 0 for "%%"
};

// Parses every conversion of text. false (and *error) at the first one
// outside the allowed subset.
bool parseFormat(std::string_view text, std::vector<Conversion>& out, std::string* error = nullptr);
// The argument letters of text's conversions, in order; false when text is
// not a usable format.
bool formatLetters(std::string_view text, std::string& letters, std::string* error = nullptr);

// One argument as the caller gave it.
struct FormatArg {
    enum Kind : char { Signed = 'i', Unsigned = 'n', Char = 'c', Double = 'f', Text = 's' };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string_view s;
};

// Whether an argument of that kind and value fits the letter: integers of any
// type fit an integer letter when the value is in its range; text fits only
// 's', a character only 'c', a floating value only 'f'.
bool argFits(char letter, const FormatArg& arg);

// Formats text with args. Checks that text's letters equal `declared`, that
// the number of args matches and that each fits its letter; false (and
// *error) on any mismatch, with out untouched.
bool formatChecked(std::string_view text, std::string_view declared, const FormatArg* args,
                   std::size_t count, std::string& out, std::string* error = nullptr);

// The plain rendering of an argument for fallbacks.
std::string renderArg(const FormatArg& arg);

}  // namespace qv::i18n
