#include "cli/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tarnwick::cli {

namespace {

// Decodes the UTF-8 sequence at the start of `text`. Returns its length and sets
// `cp`; an invalid sequence yields length 1 and cp = -1.
std::size_t Decode(std::string_view text, int32_t& cp) {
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

// Printable: not a control, format or separator character (the ASCII blank
// excepted), not private use and not a noncharacter.
bool IsPrintable(int32_t cp) {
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

// `prefix` and `value` as `digits` lower-case hex digits.
std::string Hex(const char* prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  return buf;
}

void AppendEscaped(std::string& out, std::string_view text, char quote) {
  while (!text.empty()) {
    int32_t cp;
    std::size_t len = Decode(text, cp);
    if (cp < 0) {
      out += Hex("\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (cp == quote || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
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
  return Decode(text, cp);
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::string ParseBoolError(std::string_view text) {
  return "strconv.ParseBool: parsing " + Quote(text) + ": invalid syntax";
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string BackquotedList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string& w = words[i];
    bool plain = std::none_of(w.begin(), w.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return c == '`' || u < 0x20 || u == 0x7F;
    });
    out += plain ? "`" + w + "`" : Quote(w);
  }
  out += "]";
  return out;
}

std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\r\v\f");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace tarnwick::cli
