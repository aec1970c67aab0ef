/*
 * Turns git configuration text into a run of keys and values, and converts single values to
 * booleans or numbers. ParseConfig draws characters from one Source, which carries the position
 * and the line count, and hands that same Source to ReadSectionHeader and ReadValue, so each
 * helper goes on where the last read stopped. Variables reach the visitor while parsing is still
 * under way, so those before a bad line have already been delivered when the failure returns.
 * ReadConfigFile puts the file reading in front, and ConfigBool falls back on ConfigInt for a
 * value that is none of its words.
 */
#include "git/config_file.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include "sys/file_io.h"
#include "sys/limits.h"

namespace tarnwick::git {
namespace {

bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsKeyChar(int c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
// C's isspace in the "C" locale, as git's own.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The characters of a file as git's parser takes them: "\r\n" is one line end,
// and the end of the data reads as a last line end.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {
    if (text_.starts_with("\xef\xbb\xbf")) text_.remove_prefix(3);
  }

  int Next() {
    if (pos_ >= text_.size()) {
      // Set only by a read past the data, so text that ends in '\n' yields one more '\n', and that
      // one is where ParseConfig stops.
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }

  bool eof() const { return eof_; }
  int line() const { return line_; }
  // For an error found after its line end was read.
  void BackOneLine() { --line_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool eof_ = false;
  int line_ = 1;
};

// The rest of a section header after '['; appends "<section>[.<subsection>]".
bool ReadSectionHeader(Source& in, std::string* key) {
  while (true) {
    int c = in.Next();
    // The end of the data also reads as '\n', which IsSpace accepts, so it has to be caught before
    // the subsection branch below.
    if (in.eof()) return false;
    if (c == ']') return true;
    if (IsSpace(c)) {
      // [section "subsection"]: the subsection is kept as written.
      do {
        if (c == '\n') {
          in.BackOneLine();
          return false;
        }
        c = in.Next();
      } while (IsSpace(c));
      if (c != '"') return false;
      key->push_back('.');
      while (true) {
        c = in.Next();
        if (c == '\n') {
          in.BackOneLine();
          return false;
        }
        if (c == '"') break;
        // A backslash here only keeps the character after it: \" gives a quote, and \n gives the
        // letter n, unlike in ReadValue.
        if (c == '\\') {
          c = in.Next();
          if (c == '\n') {
            in.BackOneLine();
            return false;
          }
        }
        key->push_back(static_cast<char>(c));
      }
      return in.Next() == ']';
    }
    // A dot passes as part of the name, so "[Extensions.NoOp]" becomes "extensions.noop".
    if (!IsKeyChar(c) && c != '.') return false;
    key->push_back(Lower(c));
  }
}

// A value after '=', up to its line end; nullopt when git refuses it (an
// unknown escape, an unclosed quote).
std::optional<std::string> ReadValue(Source& in) {
  std::string value;
  bool quote = false, comment = false;
  size_t space = 0;
  while (true) {
    int c = in.Next();
    if (c == '\n') {
      if (quote) {
        in.BackOneLine();
        return std::nullopt;
      }
      return value;
    }
    if (comment) continue;
    if (IsSpace(c) && !quote) {
      // White space is counted, not stored, and written as blanks once another character follows:
      // "x \t y  " counts three between x and y and gives "x   y", while the last two are dropped
      // at the line end.
      if (!value.empty()) ++space;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(space, ' ');
    space = 0;
    if (c == '\\') {
      c = in.Next();
      switch (c) {
        case '\n':
          // The value goes on in the next line, whose leading blanks are counted like inner ones:
          // "one\" and then "  two" give "one  two".
          continue;
        case 't':
          c = '\t';
          break;
        case 'b':
          c = '\b';
          break;
        case 'n':
          c = '\n';
          break;
        case '\\':
        case '"':
          break;
        default:
          return std::nullopt;
      }
      value.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value.push_back(static_cast<char>(c));
  }
}

}  // namespace

Result<void> ParseConfig(std::string_view text, std::string_view path, const ConfigVisitor& visit) {
  Source in(text);
  std::string key;
  size_t section_size = 0;  // key's length up to and including the section's '.'
  bool comment = false;
  auto bad_line = [&] {
    return Fail("bad config line " + std::to_string(in.line()) + " in file " + std::string(path));
  };
  while (true) {
    int c = in.Next();
    if (c == '\n') {
      if (in.eof()) return {};
      comment = false;
      continue;
    }
    if (comment || IsSpace(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      key.clear();
      if (!ReadSectionHeader(in, &key) || key.empty()) return bad_line();
      key.push_back('.');
      section_size = key.size();
      continue;
    }
    // A name outside any section has no key git would accept.
    if (!IsAlpha(c) || section_size == 0) return bad_line();
    // Cuts off the previous name but keeps the section: with "core." the size is 5, so "core.bare"
    // shrinks to "core." before the new name is added.
    key.resize(section_size);
    key.push_back(Lower(c));
    while (true) {
      c = in.Next();
      if (in.eof() || !IsKeyChar(c)) break;
      key.push_back(Lower(c));
    }
    while (c == ' ' || c == '\t') c = in.Next();
    // Stays nullopt when the line ends after the name, which ConfigBool takes as true; "b ="
    // yields an empty string instead, which it takes as false.
    std::optional<std::string> value;
    if (c != '\n') {
      if (c != '=') return bad_line();
      value = ReadValue(in);
      if (!value) return bad_line();
    }
    // The visitor gets a view of a buffer that the next name overwrites, so it must copy a key it
    // wants to keep.
    Result<void> taken = visit(key, value);
    if (!taken) return taken;
  }
}

Result<bool> ReadConfigFile(const std::string& path, const ConfigVisitor& visit) {
  Result<std::string> text = sys::ReadRegularFile(path, sys::kMaxGitConfigFile);
  if (!text) {
    // Only a missing file counts as one without variables; any other read error is passed on as a
    // failure.
    if (sys::IsNotFound(text.error())) return false;
    return Fail(text.error());
  }
  Result<void> parsed = ParseConfig(*text, path, visit);
  if (!parsed) return Fail(parsed.error());
  return true;
}

Result<bool> ConfigBool(std::string_view key, const std::optional<std::string>& value) {
  if (!value) return true;
  const char* text = value->c_str();
  if (value->empty()) return false;
  for (const char* word : {"true", "yes", "on"}) {
    if (strcasecmp(text, word) == 0) return true;
  }
  for (const char* word : {"false", "no", "off"}) {
    if (strcasecmp(text, word) == 0) return false;
  }
  // The path can be empty because the message built from it is replaced below. "2k" becomes 2048
  // here and so counts as true.
  Result<int64_t> number = ConfigInt(key, value, "");
  if (!number) {
    return Fail("bad boolean config value '" + *value + "' for '" + std::string(key) + "'");
  }
  return *number != 0;
}

Result<int64_t> ConfigInt(std::string_view key, const std::optional<std::string>& value,
                          std::string_view path) {
  std::string text = value.value_or("");
  auto bad = [&](std::string_view why) {
    return Fail("bad numeric config value '" + text + "' for '" + std::string(key) + "' in file " +
                std::string(path) + ": " + std::string(why));
  };
  if (text.empty()) return bad("invalid unit");
  char* end = nullptr;
  // strtoll does not clear errno on success, so an earlier ERANGE would be mistaken for this
  // call's.
  errno = 0;
  // Base 0, as git reads numbers: "0x10" and "010" are numbers too.
  long long number = strtoll(text.c_str(), &end, 0);
  if (errno == ERANGE) return bad("out of range");
  long long factor = 0;
  // What strtoll left unread: "2M" leaves "M" and gets the factor 1048576, while "1kb" leaves two
  // characters, so the factor stays 0 and the value is refused.
  std::string_view unit = end;
  if (unit.empty()) {
    factor = 1;
  } else if (unit.size() == 1) {
    switch (Lower(unit[0])) {
      case 'k':
        factor = 1LL << 10;
        break;
      case 'm':
        factor = 1LL << 20;
        break;
      case 'g':
        factor = 1LL << 30;
        break;
    }
  }
  if (factor == 0) return bad("invalid unit");
  long long scaled;
  // A number that fits by itself can still overflow with its unit, as 9000000000000000g does.
  if (__builtin_mul_overflow(number, factor, &scaled)) return bad("out of range");
  return scaled;
}

}  // namespace tarnwick::git
