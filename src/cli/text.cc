/*
 * Small stateless helpers for command-line messages and matching, working on bytes without regard
 * to locale. ParseBool and ParseBoolError form a pair: the caller asks for the reason text once a
 * value has been rejected.
 */
#include "cli/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tarnwick::cli {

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
  // One row of the distance table is enough: after round i, row[j] is the distance from the first
  // i bytes of `a` to the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // Before the assignment row[j] is still the previous round's value, row[j - 1] is already
      // this round's, and diagonal keeps the overwritten previous row[j - 1]. A swap of neighbours
      // counts as two edits: "hlep" to "help" gives 2.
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
      // Where char is signed, bytes from 0x80 up would be negative and count as control
      // characters.
      auto u = static_cast<unsigned char>(c);
      return c == '`' || u < 0x20 || u == 0x7F;
    });
    out += plain ? "`" + w + "`" : Quote(w);
  }
  out += "]";
  return out;
}

}  // namespace tarnwick::cli
