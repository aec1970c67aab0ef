#include "sys/trim.h"

#include <algorithm>
#include <cstdint>

#include "sys/utf8.h"

namespace tarnwick::sys {
namespace {

bool IsSpaceRune(int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character at the start of `text`, or 0.
size_t LeadingSpace(std::string_view text) {
  int32_t c;
  size_t length = DecodeRune(text, c);
  return IsSpaceRune(c) ? length : 0;
}

// Length of the white-space character at the end of `text`, or 0. The
// character's first byte is found by trying each possible length; only a
// sequence that decodes whole at that place counts.
size_t TrailingSpace(std::string_view text) {
  constexpr size_t kLongestSequence = 4;
  for (size_t length = 1; length <= std::min(kLongestSequence, text.size()); ++length) {
    int32_t c;
    if (DecodeRune(text.substr(text.size() - length), c) == length && IsSpaceRune(c)) {
      return length;
    }
  }
  return 0;
}

}  // namespace

std::string_view Trim(std::string_view text, std::string_view bytes) {
  return TrimRight(TrimLeft(text, bytes), bytes);
}

std::string_view TrimLeft(std::string_view text, std::string_view bytes) {
  size_t begin = text.find_first_not_of(bytes);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

std::string_view TrimRight(std::string_view text, std::string_view bytes) {
  size_t end = text.find_last_not_of(bytes);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tarnwick::sys
