// Trimming texts at one end or both.
#ifndef TARNWICK_SYS_TRIM_H_
#define TARNWICK_SYS_TRIM_H_

#include <string_view>

namespace tarnwick::sys {

// Tab, line feed, vertical tab, form feed, carriage return and space.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the leading and trailing bytes that occur in `bytes` (single
// bytes: give only ASCII characters).
std::string_view Trim(std::string_view text, std::string_view bytes);

// `text` without the leading bytes that occur in `bytes`, as Trim.
std::string_view TrimLeft(std::string_view text, std::string_view bytes);

// `text` without the trailing bytes that occur in `bytes`, as Trim.
std::string_view TrimRight(std::string_view text, std::string_view bytes);

// `text` without leading and trailing kAsciiSpace.
inline std::string_view TrimAsciiSpace(std::string_view text) { return Trim(text, kAsciiSpace); }

// `text` without leading and trailing white space: kAsciiSpace and the other
// Unicode white-space characters (U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), each as well-formed UTF-8. Trimming
// stops at anything else, an invalid byte included.
std::string_view TrimSpace(std::string_view text);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_TRIM_H_
