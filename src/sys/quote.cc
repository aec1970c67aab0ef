#include "sys/quote.h"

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
  struct Range {
    int32_t lo, hi;
  };
  static constexpr Range kNotPrintable[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},     {0x600, 0x605},     {0x61C, 0x61C},      {0x6DD, 0x6DD},
      {0x70F, 0x70F},   {0x1680, 0x1680}, {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kNotPrintable) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return (cp & 0xFFFE) != 0xFFFE;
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
