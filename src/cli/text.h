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

#include "sys/quote.h"
#include "sys/utf8.h"

namespace tarnwick::cli {

using sys::CharLength;
using sys::Quote;
using sys::QuoteChar;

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

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_TEXT_H_
