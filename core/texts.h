#pragma once
// Numbered texts: every text the program shows or logs is named here and read
// from the language catalogue by its number.
//
// The catalogue is a file QVaneL<code>.txt ("QVaneLEN.txt" for English) with
// one "number TAB text" line per text. A text may hold printf conversions;
// formatText fills them in only when they agree with the id's declared
// argument letters and with the arguments actually given, so a broken or
// foreign catalogue can never make formatting read the wrong argument.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct TextId {
    unsigned number;
    const char* args;  // one letter per argument, see textids.def
};

namespace txt {
#define QV_TEXT(name, number, args) inline constexpr TextId name{number, args};
#include "core/textids.def"
#undef QV_TEXT
}  // namespace txt

// Every registry entry, in registry order (for the checks that walk it).
struct NamedTextId {
    const char* name;
    TextId id;
};
const std::vector<NamedTextId>& allTextIds();

// "QVaneL" + code, the name the start-up box shows, and the file name.
std::string catalogueName(const std::string& code);
std::string catalogueFileName(const std::string& code);

// Attaches the catalogue of a language ("EN", "DE", ...): looks for its file
// in programDir, then in programDir/../share/quorvane. On success it replaces
// the attached catalogue; the English catalogue, once attached, stays behind
// it and answers for texts the new one lacks or has broken. On failure the
// attached catalogue is kept and *error (when given) names the file(s) tried
// and why each failed.
bool attachCatalogue(const std::string& code, const std::string& programDir,
                     std::string* error = nullptr);
// True when attachCatalogue would find a catalogue of the language that
// loads; attaches nothing.
bool catalogueInstalled(const std::string& code, const std::string& programDir);
// Attaches one catalogue file by path (tests, -C style overrides).
bool attachCatalogueFile(const std::string& path, bool english, std::string* error = nullptr);
// Forgets every attached catalogue (tests).
void detachCatalogues();
// Path of the attached catalogue, empty when none.
std::string attachedCataloguePath();

// The catalogue text of the id for showing as it is (labels, titles, boxes,
// log lines): a text that marks a mnemonic ("&Fetch") comes without the mark,
// "&&" as "&". A text the catalogue lacks yields "[text N]".
std::string resString(TextId id);
// The catalogue text with its mnemonic mark, for the widgets that take one:
// menu titles and items, push buttons, check boxes and radio buttons.
std::string widgetText(TextId id);
// A text with its mnemonic mark taken out ("&&" gives "&").
std::string withoutMnemonic(std::string_view text);

namespace texts_detail {

// One formatting argument, reduced to a small closed set of kinds.
struct Arg {
    enum Kind : char { Signed = 'i', Unsigned = 'n', Char = 'c', Double = 'f', Text = 's' };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string_view s;
};

template <class T>
Arg makeArg(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_null_pointer_v<D>) {
        return Arg{Arg::Text, 0, 0, 0, std::string_view("(null)")};
    } else if constexpr (std::is_same_v<D, char>) {
        return Arg{Arg::Char, static_cast<unsigned char>(v), 0, 0, {}};
    } else if constexpr (std::is_same_v<D, bool>) {
        static_assert(!std::is_same_v<D, bool>, "a text argument cannot be a bool");
        return Arg{Arg::Signed, 0, 0, 0, {}};
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return Arg{Arg::Signed, static_cast<std::int64_t>(v), 0, 0, {}};
    } else if constexpr (std::is_integral_v<D>) {
        return Arg{Arg::Unsigned, 0, static_cast<std::uint64_t>(v), 0, {}};
    } else if constexpr (std::is_enum_v<D>) {
        return makeArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_floating_point_v<D>) {
        return Arg{Arg::Double, 0, 0, static_cast<double>(v), {}};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return Arg{Arg::Text, 0, 0, 0, std::string_view(v)};
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
        const char* p = v;
        return Arg{Arg::Text, 0, 0, 0, p ? std::string_view(p) : std::string_view("(null)")};
    } else {
        static_assert(std::is_integral_v<D>, "unsupported text argument type");
        return Arg{Arg::Signed, 0, 0, 0, {}};
    }
}

inline Arg makeArg(const char* p) {
    return Arg{Arg::Text, 0, 0, 0, p ? std::string_view(p) : std::string_view("(null)")};
}
inline Arg makeArg(char* p) { return makeArg(static_cast<const char*>(p)); }

std::string formatArgs(TextId id, const Arg* args, std::size_t count);

}  // namespace texts_detail

// The id's catalogue text with its printf conversions filled in. The text's
// conversions must match the id's declared letters and the arguments must
// fit them; otherwise (and when the text is missing) the result is the safe
// fallback "[text N] arg1 | arg2 ...". Never undefined behaviour.
template <class... A>
std::string formatText(TextId id, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return texts_detail::formatArgs(id, nullptr, 0);
    } else {
        const texts_detail::Arg a[] = {texts_detail::makeArg(args)...};
        return texts_detail::formatArgs(id, a, sizeof...(A));
    }
}
