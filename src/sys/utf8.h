// Decoding UTF-8: the one decoder behind quoting, trimming, display widths and
// the YAML writer's checks.
#ifndef TARNWICK_SYS_UTF8_H_
#define TARNWICK_SYS_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::sys {

// Decodes the UTF-8 sequence at the start of `text`: returns its length and sets
// `cp`. An invalid sequence (overlong forms, surrogates, code points above
// U+10FFFF and sequences cut short included) yields length 1 and cp = -1; empty
// text yields 0 and cp = -1.
std::size_t DecodeRune(std::string_view text, int32_t& cp);

// The byte length of the UTF-8 sequence at the start of `text` (1 for an invalid
// byte; 0 for empty text).
std::size_t CharLength(std::string_view text);

// True when all of `text` is well-formed UTF-8, by DecodeRune's rule.
bool IsValidUtf8(std::string_view text);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_UTF8_H_
