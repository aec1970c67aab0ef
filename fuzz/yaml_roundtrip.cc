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
#include <string>
#include <string_view>
#include <vector>

#include "yaml/yaml.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "contract broken: %s\n--- input\n%.*s\n--- detail\n%s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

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
bool SameStyle(const Node& before, const Node& after, bool flow) {
  if (before.style == after.style) return true;
  using tarnwick::yaml::kDoubleQuotedStyle, tarnwick::yaml::kSingleQuotedStyle,
      tarnwick::yaml::kLiteralStyle, tarnwick::yaml::kFoldedStyle;
  const std::uint8_t was = before.style & (kSingleQuotedStyle | kLiteralStyle | kFoldedStyle);
  if (before.kind == tarnwick::yaml::Kind::kScalar && was != 0 &&
      (after.style ^ before.style) == (was | kDoubleQuotedStyle) &&
      NeedsEscapes(before.value, was != kSingleQuotedStyle || !flow)) {
    return true;
  }
  constexpr std::uint8_t kQuoted =
      tarnwick::yaml::kSingleQuotedStyle | tarnwick::yaml::kDoubleQuotedStyle;
  return before.kind == tarnwick::yaml::Kind::kScalar &&
         (before.tag == tarnwick::yaml::kStrTag || HasLineBreak(before.value)) &&
         (before.style & ~tarnwick::yaml::kTaggedStyle) == 0 && (after.style & kQuoted) != 0 &&
         (after.style & ~kQuoted) == before.style;
}

// Where `a` and `b` first differ in kind, tag, style, value, anchor or shape,
// or empty. `flow`: the nodes lie in a flow collection.
std::string Difference(const Node& a, const Node& b, const std::string& path, bool flow = false) {
  if (a.kind != b.kind || a.tag != b.tag || !SameStyle(a, b, flow) || a.value != b.value ||
      a.anchor != b.anchor || a.content.size() != b.content.size()) {
    auto show = [](const Node& n) {
      return "kind " + std::to_string(static_cast<int>(n.kind)) + " tag " + n.tag + " style " +
             std::to_string(n.style) + " &" + n.anchor + " [" + n.value + "] " +
             std::to_string(n.content.size()) + " children";
    };
    return path + ": " + show(a) + " / " + show(b);
  }
  for (std::size_t i = 0; i < a.content.size(); ++i) {
    std::string d = Difference(a.content[i], b.content[i], path + "/" + std::to_string(i),
                               flow || a.HasStyle(tarnwick::yaml::kFlowStyle));
    if (!d.empty()) return d;
  }
  return "";
}

// The comment texts of the tree, split at every "#" and trimmed: the writer may
// join the comments of a key and of its absent value on one line.
void Comments(const Node& n, std::vector<std::string>& out) {
  for (const std::string* text : {&n.head_comment, &n.line_comment, &n.foot_comment}) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = std::min(text->find_first_of("#\n", start), text->size());
      std::string_view part = std::string_view(*text).substr(start, end - start);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (!part.empty()) out.emplace_back(part);
      start = end + 1;
    }
  }
  for (const auto& c : n.content) Comments(c, out);
}

std::vector<std::string> SortedComments(const Node& n) {
  std::vector<std::string> comments;
  Comments(n, comments);
  std::sort(comments.begin(), comments.end());
  return comments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = tarnwick::yaml::Read(input);
  // ReadsAs answers for Read without building a tree: the input reads as its
  // own tree, and text Read refuses fails there with the same error.
  const Node none;
  auto reads_as = tarnwick::yaml::ReadsAs(input, tree ? *tree : none);
  if (tree.has_value() != reads_as.has_value() || (tree && !*reads_as) ||
      (!tree && reads_as.error().message() != tree.error().message())) {
    Fail("ReadsAs disagrees with Read", input,
         reads_as ? (*reads_as ? "true" : "false") : reads_as.error().message());
  }
  if (!tree) return 0;
  auto text = tarnwick::yaml::Write(*tree);
  if (!text) Fail("a tree that was read does not write", input, text.error().message());
  auto again = tarnwick::yaml::Read(*text);
  // Without document markers, a document whose root is an empty plain scalar
  // writes as its comments alone, which read back as no document.
  if (again && again->IsZero() && tree->kind == tarnwick::yaml::Kind::kDocument &&
      tree->content.size() == 1 && tree->content[0].kind == tarnwick::yaml::Kind::kScalar &&
      tree->content[0].value.empty() && tree->content[0].style == 0) {
    return 0;
  }
  if (!again) Fail("written text does not read", input, *text + "\n" + again.error().message());
  auto second = tarnwick::yaml::Write(*again);
  if (!second || *second != *text) {
    Fail("second write differs", input, *text + "--- second\n" + second.value_or("(failed)"));
  }
  if (std::string d = Difference(*tree, *again, ""); !d.empty()) {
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
