// Double-quoted, escaped texts for messages (the form of Go's %q), and the UTF-8
// pieces behind them.
#ifndef TARNWICK_SYS_QUOTE_H_
#define TARNWICK_SYS_QUOTE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::sys {

// `text` in double quotes. Double quote and backslash get a backslash; BEL, BS,
// FF, LF, CR, TAB, VT become \a \b \f \n \r \t \v; other control bytes and each
// byte of an invalid UTF-8 sequence become \xHH; other non-printable characters
// \uHHHH (\UHHHHHHHH above U+FFFF). Printable characters are kept as they are.
std::string Quote(std::string_view text);

// One character (`ch`, a single UTF-8 sequence or one byte) in single quotes, with
// the escapes of Quote except that the single quote is escaped instead of the
// double quote.
std::string QuoteChar(std::string_view ch);

// The byte length of the UTF-8 sequence at the start of `text` (1 for an invalid
// byte; 0 for empty text).
std::size_t CharLength(std::string_view text);

// Decodes the UTF-8 sequence at the start of `text`: returns its length and sets
// `cp`. An invalid sequence (overlong forms and surrogates included) yields
// length 1 and cp = -1.
std::size_t DecodeRune(std::string_view text, int32_t& cp);

// Printable: a letter, mark, number, punctuation or symbol by its Unicode general
// category (L*, M*, N*, P*, S*), or the ASCII blank. Controls, format characters,
// separators, private use, surrogates and unassigned code points are not.
bool IsPrintableCodePoint(int32_t cp);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_QUOTE_H_
