/*
 * Decodes UTF-8 one sequence at a time, with CharLength and IsValidUtf8 both resting on
 * DecodeRune, which consumes one byte on invalid input so that a caller stepping through non-empty
 * text moves forward.
 */
#include "sys/utf8.h"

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
  // C0 and C1 could begin only overlong forms, so they fall through to the invalid branch, as
  // stray continuation bytes do.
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
  // The bytes E0 80 AF gather to 0x2F, below the three-byte minimum of 0x800, and are refused
  // here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = -1;
    return 1;
  }
  return len;
}

std::size_t CharLength(std::string_view text) {
  int32_t cp;
  return DecodeRune(text, cp);
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Most text is ASCII: no call for those bytes.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    int32_t cp;
    i += DecodeRune(text.substr(i), cp);
    if (cp < 0) return false;
  }
  return true;
}

}  // namespace tarnwick::sys
