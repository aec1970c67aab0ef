// YAML text through the reader and the writer.
//
// Whatever reads must write; what is written must read back to the same tree,
// and writing that tree again must give the same bytes. "The same tree": the
// same kinds, tags, styles, values and anchors node for node, and the same
// comment texts. A plain string that cannot be written plain may come back
// quoted. Which node a comment is attached to may change once (a comment
// between two indentation levels is written at one of them), as long as the
// text stays the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/test_util.h"
#include "yaml/yaml.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "contract broken: %s\n--- input\n%.*s\n--- detail\n%s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

using tarnwick::yaml::CommentPlace;
using tarnwick::yaml::Document;
using tarnwick::yaml::Node;

// True when `v` holds what only double quotes can carry: a control character
// or another character that needs an escape, or a line break unless
// `breaks` (block scalars carry line breaks).
bool NeedsEscapes(std::string_view v, bool breaks) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '\n' && breaks) continue;
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    std::string_view rest = v.substr(i);
    if (rest.starts_with("\xEF\xBB\xBF") || rest.starts_with("\xE2\x80\xA8") ||
        rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBF\xBE") ||
        rest.starts_with("\xEF\xBF\xBF") ||
        (c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) < 0xA0)) {
      return true;
    }
  }
  return false;
}

// True when `v` holds a line feed, U+2028 or U+2029.
bool HasLineBreak(std::string_view v) {
  return v.find('\n') != std::string_view::npos ||
         v.find("\xE2\x80\xA8") != std::string_view::npos ||
         v.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Differences the writer may make: a plain string that cannot be written plain
// (such as "---" or "- x" as a key at column 0) is written quoted, and so is a
// plain scalar of any type whose text holds a line break (a line feed from an
// empty line, or U+2028 or U+2029, which plain text keeps as they are), since a
// plain scalar is written on one line; a single-quoted or block scalar whose
// text only double quotes can carry is written double-quoted. Single quotes
// carry line feeds, except in a flow collection (`flow`), which is written on
// one line.
bool SameStyle(const Document& db, const Node& before, const Node& after, bool flow) {
  if (before.style == after.style) return true;
  using tarnwick::yaml::kDoubleQuotedStyle, tarnwick::yaml::kSingleQuotedStyle,
      tarnwick::yaml::kLiteralStyle, tarnwick::yaml::kFoldedStyle;
  const std::uint8_t was = before.style & (kSingleQuotedStyle | kLiteralStyle | kFoldedStyle);
  if (before.kind == tarnwick::yaml::Kind::kScalar && was != 0 &&
      (after.style ^ before.style) == (was | kDoubleQuotedStyle) &&
      NeedsEscapes(db.Value(before), was != kSingleQuotedStyle || !flow)) {
    return true;
  }
  constexpr std::uint8_t kQuoted =
      tarnwick::yaml::kSingleQuotedStyle | tarnwick::yaml::kDoubleQuotedStyle;
  return before.kind == tarnwick::yaml::Kind::kScalar &&
         (db.Tag(before) == tarnwick::yaml::kStrTag || HasLineBreak(db.Value(before))) &&
         (before.style & ~tarnwick::yaml::kTaggedStyle) == 0 && (after.style & kQuoted) != 0 &&
         (after.style & ~kQuoted) == before.style;
}

// Where `a` and `b` first differ in kind, tag, style, value, anchor or shape,
// or empty. `flow`: the nodes lie in a flow collection.
std::string Difference(const Document& da, const Node& a, const Document& db, const Node& b,
                       const std::string& path, bool flow = false) {
  std::span<const Node> as = da.Children(a), bs = db.Children(b);
  if (a.kind != b.kind || da.Tag(a) != db.Tag(b) || !SameStyle(da, a, b, flow) ||
      da.Value(a) != db.Value(b) || da.Anchor(a) != db.Anchor(b) || as.size() != bs.size()) {
    auto show = [](const Document& d, const Node& n) {
      return "kind " + std::to_string(static_cast<int>(n.kind)) + " tag " + std::string(d.Tag(n)) +
             " style " + std::to_string(n.style) + " &" + std::string(d.Anchor(n)) + " [" +
             std::string(d.Value(n)) + "] " + std::to_string(d.Children(n).size()) + " children";
    };
    return path + ": " + show(da, a) + " / " + show(db, b);
  }
  for (std::size_t i = 0; i < as.size(); ++i) {
    std::string d = Difference(da, as[i], db, bs[i], path + "/" + std::to_string(i),
                               flow || a.HasStyle(tarnwick::yaml::kFlowStyle));
    if (!d.empty()) return d;
  }
  return "";
}

// The comment texts of the tree, split at every "#" and trimmed: the writer may
// join the comments of a key and of its absent value on one line.
void Comments(const Document& d, const Node& n, std::vector<std::string>& out) {
  for (CommentPlace place : {CommentPlace::kHead, CommentPlace::kLine, CommentPlace::kFoot}) {
    const std::string_view text = d.Comment(n, place);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = std::min(text.find_first_of("#\n", start), text.size());
      std::string_view part = text.substr(start, end - start);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (!part.empty()) out.emplace_back(part);
      start = end + 1;
    }
  }
  for (const Node& c : d.Children(n)) Comments(d, c, out);
}

std::vector<std::string> SortedComments(const Document& d) {
  std::vector<std::string> comments;
  Comments(d, d.top(), comments);
  std::sort(comments.begin(), comments.end());
  return comments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = tarnwick::yaml::Read(std::string(input));
  // ReadsAs answers for Read without building a tree: the input reads as its
  // own tree, and text Read refuses fails there with the same error.
  const Document none;
  auto reads_as = tarnwick::yaml::ReadsAs(input, tree ? *tree : none);
  if (tree.has_value() != reads_as.has_value() || (tree && !*reads_as) ||
      (!tree && reads_as.error().message() != tree.error().message())) {
    Fail("ReadsAs disagrees with Read", input,
         reads_as ? (*reads_as ? "true" : "false") : reads_as.error().message());
  }
  // The text in pieces gives the same answer.
  auto in_pieces = tarnwick::yaml::ReadsAs(tarnwick::yaml::InPieces(input, 7), tree ? *tree : none);
  if (in_pieces.has_value() != reads_as.has_value() ||
      (reads_as ? *in_pieces != *reads_as
                : in_pieces.error().message() != reads_as.error().message())) {
    Fail("ReadsAs of the text in pieces disagrees", input,
         in_pieces ? (*in_pieces ? "true" : "false") : in_pieces.error().message());
  }
  if (!tree) return 0;
  auto text = tarnwick::yaml::Write(*tree);
  if (!text) Fail("a tree that was read does not write", input, text.error().message());
  std::string pieces;
  auto streamed = tarnwick::yaml::Write(*tree, [&pieces](std::string_view piece) {
    pieces.append(piece);
    return true;
  });
  if (!streamed || pieces != *text) Fail("the text in pieces differs", input, pieces);
  auto again = tarnwick::yaml::Read(*text);
  // Without document markers, a document whose root is an empty plain scalar
  // writes as its comments alone, which read back as no document.
  if (again && again->IsZero() && tree->top().kind == tarnwick::yaml::Kind::kDocument &&
      tree->Children(tree->top()).size() == 1) {
    const Node& root = tree->Children(tree->top())[0];
    if (root.kind == tarnwick::yaml::Kind::kScalar && tree->Value(root).empty() &&
        root.style == 0) {
      return 0;
    }
  }
  if (!again) Fail("written text does not read", input, *text + "\n" + again.error().message());
  auto second = tarnwick::yaml::Write(*again);
  if (!second || *second != *text) {
    Fail("second write differs", input, *text + "--- second\n" + second.value_or("(failed)"));
  }
  if (std::string d = Difference(*tree, tree->top(), *again, again->top(), ""); !d.empty()) {
    Fail("tree changed through the writer", input, *text + "--- first difference\n" + d);
  }
  if (!tarnwick::yaml::ReadsAs(*text, *tree).value_or(false)) {
    Fail("ReadsAs says the written text reads as other data", input, *text);
  }
  if (SortedComments(*tree) != SortedComments(*again)) {
    Fail("comment lines changed through the writer", input, *text);
  }
  return 0;
}
