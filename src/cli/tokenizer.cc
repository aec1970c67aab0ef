#include "cli/tokenizer.h"

#include "cli/text.h"

namespace tarnwick::cli {

namespace {

// Gives `use` the word after `at` as its value, or marks it missing.
void TakeNextWord(FlagUse& use, Token& token, std::span<const std::string> words, std::size_t at) {
  token.takes_next = true;
  if (at + 1 < words.size()) {
    use.value = words[at + 1];
    token.end = at + 2;
  } else {
    use.value_missing = true;
  }
}

// "--name", "--name=value" or "--name value".
void ReadLongFlag(const FlagSet& flags, std::span<const std::string> words, std::size_t at,
                  Token& token) {
  std::string_view name = std::string_view(words[at]).substr(2);
  token.bad_syntax = name.front() == '-' || name.front() == '=';
  FlagUse use;
  if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
    use.value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  use.name = name;
  use.flag = flags.Find(name);
  const bool bool_alone = use.flag != nullptr && use.flag->type == Flag::Type::kBool;
  if (!use.value && !bool_alone) TakeNextWord(use, token, words, at);
  token.uses.push_back(use);
}

// A group of one-letter flags after a single dash. The letter that takes a value
// ends the group.
void ReadShorthandGroup(const FlagSet& flags, std::span<const std::string> words, std::size_t at,
                        Token& token) {
  std::string_view rest = std::string_view(words[at]).substr(1);
  while (!rest.empty()) {
    FlagUse use;
    use.shorthand = true;
    use.name = rest.substr(0, CharLength(rest));
    rest.remove_prefix(use.name.size());
    use.flag = use.name.size() == 1 ? flags.FindShorthand(use.name[0]) : nullptr;
    if (rest.starts_with('=')) {
      use.value = rest.substr(1);
      rest = {};
    } else if (use.flag != nullptr && use.flag->type == Flag::Type::kBool) {
      // Named alone; the group goes on.
    } else if (!rest.empty() || use.name.size() > 1) {
      // A character of more than one byte is no flag's one-letter form: it takes
      // what is left of its word, and never the next word.
      use.value = rest;
      rest = {};
    } else {
      TakeNextWord(use, token, words, at);
    }
    token.uses.push_back(use);
  }
}

}  // namespace

Token ReadToken(const FlagSet& flags, std::span<const std::string> words, std::size_t at) {
  const std::string& word = words[at];
  Token token;
  token.at = at;
  token.end = at + 1;
  if (word == "--") {
    token.kind = Token::Kind::kDashes;
  } else if (word.size() < 2 || word[0] != '-') {
    token.kind = Token::Kind::kPositional;
  } else if (word[1] == '-') {
    token.kind = Token::Kind::kFlags;
    ReadLongFlag(flags, words, at, token);
  } else {
    token.kind = Token::Kind::kFlags;
    ReadShorthandGroup(flags, words, at, token);
  }
  return token;
}

Reading ReadWords(const FlagSet& flags, std::span<const std::string> words) {
  Reading reading;
  for (std::size_t at = 0; at < words.size();) {
    Token token = ReadToken(flags, words, at);
    const std::size_t end = token.end;
    switch (token.kind) {
      case Token::Kind::kDashes:
        reading.after_dashes = true;
        reading.positional.insert(reading.positional.end(),
                                  words.begin() + static_cast<std::ptrdiff_t>(end), words.end());
        return reading;
      case Token::Kind::kPositional:
        reading.positional.push_back(words[at]);
        break;
      case Token::Kind::kFlags:
        reading.awaits_value = token.uses.back().value_missing;
        reading.flag_words.push_back(std::move(token));
        break;
    }
    at = end;
  }
  return reading;
}

}  // namespace tarnwick::cli
