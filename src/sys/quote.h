// Double-quoted, escaped texts for messages (the form of Go's %q).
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

// `text` with each non-printable character escaped as Quote escapes it (ESC is
// \x1b, a line feed \n, U+202E \u202e, a byte of invalid UTF-8 \xHH) and
// everything printable, double quote and backslash included, kept byte for byte:
// for showing text from outside on a terminal within our own lines. The result
// is printable, so escaping it again changes nothing.
std::string EscapeNonPrintable(std::string_view text);

// One character (`ch`, a single UTF-8 sequence or one byte) in single quotes, with
// the escapes of Quote except that the single quote is escaped instead of the
// double quote.
std::string QuoteChar(std::string_view ch);

// Printable: a letter, mark, number, punctuation or symbol by its Unicode general
// category (L*, M*, N*, P*, S*), or the ASCII blank. Controls, format characters,
// separators, private use, surrogates and unassigned code points are not.
bool IsPrintableCodePoint(int32_t cp);

// `size` bytes at `data` as two lower-case hex digits each ("00ff"), the form of
// object ids and checksums.
std::string LowerHex(const unsigned char* data, std::size_t size);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_QUOTE_H_
