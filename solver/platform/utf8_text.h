#pragma once
// UTF-8 read by Unicode's rules, for texts that hold whatever bytes a
// script held: which are UTF-8, and what a writer of UTF-8 files puts for
// those that are not.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torlek::solver {

// U+FFFD, what stands for a character that is not there.
constexpr const char* ReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// The UTF-8 sequence at `at` by Unicode's table 3-7: `length` bytes, of the
// value `codePoint` where `wellFormed`; otherwise the maximal ill-formed
// part (a lead byte and the continuation bytes that could still follow it),
// so that one replacement stands for one broken character.
struct Utf8Sequence {
    std::size_t length = 1;
    bool wellFormed = false;
    std::uint32_t codePoint = 0;
};
Utf8Sequence Utf8SequenceAt(std::string_view bytes, std::size_t at);

// Whether `bytes` are UTF-8: no overlong form, surrogate or value past
// U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view bytes);

// `bytes` with every sequence that is not well-formed UTF-8 (a stray byte, a
// truncated or overlong sequence, a surrogate, a code point past U+10FFFF)
// replaced by U+FFFD, one replacement per maximal ill-formed part.
std::string ValidUtf8(std::string_view bytes);

}  // namespace torlek::solver
