// Small text helpers behind the parser's messages: quoting in the manner of the
// messages' %q placeholder, bool value reading, and the edit distance used for
// command suggestions.
#ifndef TARNWICK_CLI_TEXT_H_
#define TARNWICK_CLI_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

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

// Reads a bool the way the command line accepts it: 1 t T TRUE true True, and
// 0 f F FALSE false False. Anything else gives nullopt.
std::optional<bool> ParseBool(std::string_view text);
// The reason text for a rejected bool value:
// `strconv.ParseBool: parsing "x": invalid syntax`.
std::string ParseBoolError(std::string_view text);

// Levenshtein distance between `a` and `b`: insertions, deletions and substitutions
// of single bytes, each costing one.
std::size_t EditDistance(std::string_view a, std::string_view b);

// ASCII lower case.
std::string Lower(std::string_view text);

// The words as "[`a` `b`]": each in back-quotes, or Quote()d when it holds a
// back-quote or a control character; blanks between, square brackets around.
std::string BackquotedList(const std::vector<std::string>& words);

// `text` without trailing blanks, tabs, line feeds, carriage returns, VT and FF.
std::string_view TrimRight(std::string_view text);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_TEXT_H_
