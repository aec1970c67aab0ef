/*
 * Turns text into a printable form by decoding one character at a time and either copying its
 * bytes or writing an escape. Quote, QuoteChar and EscapeNonPrintable share one loop and differ in
 * the quote character they pass, where 0 means that none is escaped. LowerHex stands apart and
 * works on raw bytes.
 */
#include "sys/quote.h"

#include <utf8proc.h>

#include <cstdio>

#include "sys/utf8.h"

namespace tarnwick::sys {

bool IsPrintableCodePoint(int32_t cp) {
  // ASCII is settled here because the blank is a separator by category and would fail the test
  // below. Negative values are refused here too.
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  // utf8proc numbers the letter, mark, number, punctuation and symbol categories
  // one after the other; unassigned code points (and values outside Unicode) are
  // Cn.
  static_assert(UTF8PROC_CATEGORY_SO - UTF8PROC_CATEGORY_LU == 21);
  utf8proc_category_t category = utf8proc_category(cp);
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

namespace {

// `prefix` and `value` as `digits` lower-case hex digits.
std::string Hex(const char* prefix, uint32_t value, int digits) {
  // The longest result is "\U" and eight digits, 11 bytes with the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  return buf;
}

// Escapes the non-printable characters of `text`, and `quote` and backslash
// unless `quote` is 0.
void AppendEscaped(std::string& out, std::string_view text, char quote) {
  while (!text.empty()) {
    int32_t cp;
    // The length must be at least 1 or the loop would not end, and exactly 1 for an invalid byte,
    // since only text[0] is written then.
    std::size_t len = DecodeRune(text, cp);
    if (cp < 0) {
      // Without the cast, a byte such as 0xE9 could be sign-extended and print as ffffffe9.
      out += Hex("\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (quote != 0 && (cp == quote || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintableCodePoint(cp)) {
      out.append(text.substr(0, len));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += Hex("\\x", cp, 2);
          } else if (cp <= 0xFFFF) {
            out += Hex("\\u", cp, 4);
          } else {
            out += Hex("\\U", cp, 8);
          }
      }
    }
    text.remove_prefix(len);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, '"');
  out += '"';
  return out;
}

std::string EscapeNonPrintable(std::string_view text) {
  std::string out;
  // With 0 a backslash stays single, so a typed "\n" and an escaped line feed look alike.
  AppendEscaped(out, text, 0);
  return out;
}

std::string QuoteChar(std::string_view ch) {
  std::string out = "'";
  AppendEscaped(out, ch, '\'');
  out += '\'';
  return out;
}

std::string LowerHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0x2F gives "2", then "f".
    hex[2 * i] = kDigits[data[i] >> 4];
    hex[2 * i + 1] = kDigits[data[i] & 15];
  }
  return hex;
}

}  // namespace tarnwick::sys
