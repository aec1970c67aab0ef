// Helpers shared by the YAML tests.
#ifndef TARNWICK_YAML_TEST_UTIL_H_
#define TARNWICK_YAML_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "yaml/yaml.h"

namespace tarnwick::yaml {

// One line per node, children indented by two blanks: kind, tag, style flags
// (T tagged, D double, S single, L literal, F folded, W flow), the value in
// double quotes, the anchor and the comments ("|" for a line break). Positions
// are left out, so two trees that write the same text give the same dump.
inline std::string Dump(const Document& doc, const Node& n, int depth = 0) {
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
  if (!doc.Tag(n).empty()) out.append(" ").append(doc.Tag(n));
  std::string flags;
  if (n.HasStyle(kTaggedStyle)) flags += 'T';
  if (n.HasStyle(kDoubleQuotedStyle)) flags += 'D';
  if (n.HasStyle(kSingleQuotedStyle)) flags += 'S';
  if (n.HasStyle(kLiteralStyle)) flags += 'L';
  if (n.HasStyle(kFoldedStyle)) flags += 'F';
  if (n.HasStyle(kFlowStyle)) flags += 'W';
  if (!flags.empty()) out.append(" ").append(flags);
  if (n.kind == Kind::kScalar || n.kind == Kind::kAlias)
    out.append(" ").append(quote(doc.Value(n)));
  if (!doc.Anchor(n).empty()) out.append(" &").append(doc.Anchor(n));
  std::string_view head = doc.Comment(n, CommentPlace::kHead);
  std::string_view line = doc.Comment(n, CommentPlace::kLine);
  std::string_view foot = doc.Comment(n, CommentPlace::kFoot);
  if (!head.empty()) out.append(" head=").append(comment(head));
  if (!line.empty()) out.append(" line=").append(comment(line));
  if (!foot.empty()) out.append(" foot=").append(comment(foot));
  out += '\n';
  for (const Node& c : doc.Children(n)) out += Dump(doc, c, depth + 1);
  return out;
}

// The dump of a whole tree.
inline std::string Dump(const Document& doc) { return Dump(doc, doc.top()); }

// A reader of `text` that hands it over in pieces of at most `piece` bytes.
inline TextReader InPieces(std::string_view text, size_t piece = SIZE_MAX) {
  return [text, piece](size_t offset, char* buffer, size_t size) -> Result<size_t> {
    size_t n = offset < text.size() ? std::min({size, piece, text.size() - offset}) : 0;
    text.copy(buffer, n, std::min(offset, text.size()));
    return n;
  };
}

// ReadsAs of a text held whole.
inline Result<bool> ReadsAs(std::string_view text, const Document& expected) {
  return ReadsAs(InPieces(text), expected);
}

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_TEST_UTIL_H_
