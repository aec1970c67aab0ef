#include "sys/quote.h"

#include <utf8proc.h>

#include <cstdio>

namespace tarnwick::sys {

std::size_t DecodeRune(std::string_view text, int32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  cp = -1;
  if (text.empty()) return 0;
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  int32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    cp = -1;
    return 1;
  }
  if (text.size() < len) {
    cp = -1;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      cp = -1;
      return 1;
    }
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = -1;
    return 1;
  }
  return len;
}

bool IsPrintableCodePoint(int32_t cp) {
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
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  return buf;
}

void AppendEscaped(std::string& out, std::string_view text, char quote) {
  while (!text.empty()) {
    int32_t cp;
    std::size_t len = DecodeRune(text, cp);
    if (cp < 0) {
      out += Hex("\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (cp == quote || cp == '\\') {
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

std::string QuoteChar(std::string_view ch) {
  std::string out = "'";
  AppendEscaped(out, ch, '\'');
  out += '\'';
  return out;
}

std::size_t CharLength(std::string_view text) {
  int32_t cp;
  return DecodeRune(text, cp);
}

}  // namespace tarnwick::sys
