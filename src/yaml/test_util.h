// Helpers shared by the YAML tests.
#ifndef TARNWICK_YAML_TEST_UTIL_H_
#define TARNWICK_YAML_TEST_UTIL_H_

#include <string>
#include <string_view>

#include "yaml/node.h"

namespace tarnwick::yaml {

// One line per node, children indented by two blanks: kind, tag, style flags
// (T tagged, D double, S single, L literal, F folded, W flow), the value in
// double quotes, the anchor and the comments ("|" for a line break). Positions
// and alias pointers are left out, so two trees that write the same text give
// the same dump.
inline std::string Dump(const Node& n, int depth = 0) {
  static constexpr const char* kKinds[] = {"none", "doc", "seq", "map", "scalar", "alias"};
  auto quote = [](std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '\n') {
        q += "\\n";
      } else if (c == '"' || c == '\\') {
        q += '\\';
        q += c;
      } else {
        q += c;
      }
    }
    return q + "\"";
  };
  auto comment = [](std::string_view s) {
    std::string c(s);
    for (char& ch : c) {
      if (ch == '\n') ch = '|';
    }
    return c;
  };
  std::string out(static_cast<size_t>(depth) * 2, ' ');
  out += kKinds[static_cast<int>(n.kind)];
  if (!n.tag.empty()) out += " " + n.tag;
  std::string flags;
  if (n.HasStyle(kTaggedStyle)) flags += 'T';
  if (n.HasStyle(kDoubleQuotedStyle)) flags += 'D';
  if (n.HasStyle(kSingleQuotedStyle)) flags += 'S';
  if (n.HasStyle(kLiteralStyle)) flags += 'L';
  if (n.HasStyle(kFoldedStyle)) flags += 'F';
  if (n.HasStyle(kFlowStyle)) flags += 'W';
  if (!flags.empty()) out += " " + flags;
  if (n.kind == Kind::kScalar || n.kind == Kind::kAlias) out += " " + quote(n.value);
  if (!n.anchor.empty()) out += " &" + n.anchor;
  if (!n.head_comment.empty()) out += " head=" + comment(n.head_comment);
  if (!n.line_comment.empty()) out += " line=" + comment(n.line_comment);
  if (!n.foot_comment.empty()) out += " foot=" + comment(n.foot_comment);
  out += '\n';
  for (const Node& c : n.content) out += Dump(c, depth + 1);
  return out;
}

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_TEST_UTIL_H_
