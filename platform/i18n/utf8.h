#pragma once
// UTF-8 checks shared by the catalogue reader and the log.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::i18n {

// Length of the well-formed UTF-8 sequence starting at s[i], 0 when there is
// none (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);
bool isValidUtf8(std::string_view s);
// s with every byte that is not part of a well-formed sequence taken as
// ISO 8859-1, so the result is always UTF-8 and nothing is dropped.
std::string toValidUtf8(std::string_view s);
// The longest prefix of s of at most maxBytes that does not cut a sequence.
std::size_t utf8CutPoint(std::string_view s, std::size_t maxBytes);
// Number of characters (well-formed sequences or single stray bytes).
std::size_t utf8Length(std::string_view s);

}  // namespace qv::i18n
