/*
 * Decides the tag of a plain scalar by matching its text by hand, and converts tags between their
 * two spellings. ResolvePlainTag branches on the first character, settles the fixed words there
 * and passes what is left to the matchers for timestamps, integers and floats. The timestamp
 * helpers share a position that moves forward over what they accept, and a match counts only if it
 * uses up the whole text. No state is kept between calls.
 */
#include "yaml/schema.h"

#include "yaml/node.h"

namespace tarnwick::yaml {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one to `max` digits at `pos` into `out`; false when there are none.
bool Digits(std::string_view s, size_t& pos, size_t min, size_t max, int& out) {
  // `pos` stays advanced even on failure, so a caller must give up then instead of trying another
  // form from there. Digits beyond `max` are left unread: in "123:00:00" the hour takes "12" and
  // the check for ":" then meets "3".
  size_t start = pos;
  out = 0;
  while (pos < s.size() && pos - start < max && IsDigit(s[pos])) out = out * 10 + (s[pos++] - '0');
  return pos - start >= min;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  // A mismatch leaves `pos` where it was, which lets callers probe for optional parts such as the
  // fraction or the "Z".
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// hours:minutes:seconds with an optional fraction, each of one or two digits
// and in range.
bool Clock(std::string_view s, size_t& pos) {
  int h, m, sec;
  if (!Digits(s, pos, 1, 2, h) || h > 23 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 1, 2, m) || m > 59 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 1, 2, sec) || sec > 59) return false;
  if (Expect(s, pos, '.')) {
    int ignored;
    // Capping this at nine digits keeps the number within a 32-bit int; the loop below passes over
    // any further digits.
    if (!Digits(s, pos, 1, 9, ignored)) return false;
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
  }
  return true;
}

bool IsTimestamp(std::string_view s) {
  size_t pos = 0;
  int year, month, day;
  if (!Digits(s, pos, 4, 4, year) || !Expect(s, pos, '-')) return false;
  if (!Digits(s, pos, 1, 2, month) || !Expect(s, pos, '-')) return false;
  if (!Digits(s, pos, 1, 2, day)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes `kDays`.
  if (month < 1 || month > 12 || day < 1) return false;
  // February gains a day in leap years, so "2000-02-29" passes and "1900-02-29" does not.
  if (day > kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return false;
  if (pos == s.size()) return true;
  // After a blank the time must end the text, with no zone. After "T" or "t" a zone is required,
  // either "Z" or an offset such as "+02:00".
  if (s[pos] == ' ') {
    ++pos;
    return Clock(s, pos) && pos == s.size();
  }
  if (s[pos] != 'T' && s[pos] != 't') return false;
  ++pos;
  if (!Clock(s, pos)) return false;
  if (Expect(s, pos, 'Z')) return pos == s.size();
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  ++pos;
  int zh, zm;
  if (!Digits(s, pos, 2, 2, zh) || zh > 23 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 2, 2, zm) || zm > 59) return false;
  return pos == s.size();
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Digits of one base with "_" anywhere between or around them; `digit` says
// which characters are digits.
bool Digits(std::string_view s, bool (*digit)(char)) {
  // Guards against text with underscores but no digit, such as "-_", which is no number.
  bool any = false;
  for (char c : s) {
    if (c == '_') continue;
    if (!digit(c)) return false;
    any = true;
  }
  return any;
}

bool IsInt(std::string_view v) {
  // The sign and the base prefix are read with the "_"s left out, as the
  // digits are.
  auto skip = [&v] {
    while (!v.empty() && v[0] == '_') v.remove_prefix(1);
  };
  skip();
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  skip();
  if (v.size() > 1 && v[0] == '0') {
    std::string_view rest = v.substr(1);
    while (!rest.empty() && rest[0] == '_') rest.remove_prefix(1);
    // Something must follow the base letter. A bare "0x" falls through to the decimal check, which
    // rejects the "x".
    if (rest.size() > 1) {
      std::string_view digits = rest.substr(1);
      switch (rest[0]) {
        case 'x':
        case 'X':
          return Digits(digits, [](char c) {
            return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
          });
        case 'o':
        case 'O':
          return Digits(digits, [](char c) { return c >= '0' && c <= '7'; });
        case 'b':
        case 'B':
          return Digits(digits, [](char c) { return c == '0' || c == '1'; });
        // A leading zero alone selects no base, so "017" and "08" both pass as decimal digits.
        default:
          break;
      }
    }
  }
  return Digits(v, IsDigit);
}

bool IsFloat(std::string_view s) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  size_t int_digits = 0, frac_digits = 0;
  while (pos < s.size() && IsDigit(s[pos])) ++pos, ++int_digits;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++frac_digits;
  }
  // One side of the point may be empty, as in "1." or ".5", but not both, so "." and "-" are
  // refused.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    size_t exp_digits = 0;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return pos == s.size();
}

}  // namespace

std::string_view ResolvePlainTag(std::string_view s) {
  // A missing value, as in "k:" with nothing after it, counts as null.
  if (s.empty()) return kNullTag;
  switch (s[0]) {
    case '~':
    case 'n':
    case 'N':
      if (s == "~" || s == "null" || s == "Null" || s == "NULL") return kNullTag;
      return kStrTag;
    case 't':
    case 'T':
    case 'f':
    case 'F':
      if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
          s == "FALSE") {
        return kBoolTag;
      }
      return kStrTag;
    case '<':
      return s == "<<" ? kMergeTag : kStrTag;
    case '.':
    case '+':
    case '-': {
      // Drops a sign so that "-.inf" and "+.inf" match like ".inf". The NaN spellings are compared
      // with the full text, so "-.nan" ends up a string.
      std::string_view rest = s[0] == '.' ? s : s.substr(1);
      if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return kFloatTag;
      if (s == ".nan" || s == ".NaN" || s == ".NAN") return kFloatTag;
      break;
    }
    default:
      if (!IsDigit(s[0])) return kStrTag;
  }
  // Only numbers and timestamps are left; each starts with a digit, a sign
  // or ".".
  if (IsDigit(s[0]) && IsTimestamp(s)) return kTimestampTag;
  // Integers must be tried before floats, because IsFloat needs neither point nor exponent and
  // would accept "12" too.
  if (IsInt(s)) return kIntTag;
  if (IsFloat(s)) return kFloatTag;
  // Number-like text that fits no form is a string, for example "2024-02-30" or "1_0.5", since
  // floats take no underscores.
  return kStrTag;
}

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCorePrefix)) return "!!" + std::string(tag.substr(kCorePrefix.size()));
  return std::string(tag);
}

std::string LongTag(std::string_view tag) {
  if (tag.starts_with("!!")) return std::string(kCorePrefix) + std::string(tag.substr(2));
  return std::string(tag);
}

bool IsValidAnchorName(std::string_view name) {
  // AllOf is false for empty text, so an empty name is refused.
  return AllOf(name, [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

}  // namespace tarnwick::yaml
