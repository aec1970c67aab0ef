// Write: the tree to text, in one pass, in this library's fixed layout.
//
// Layout: entries of the root collection at column 0; the content of a block
// collection that is a key's value, or the key or value of an explicit entry
// ("? " and ": "), at the next multiple of four columns; the content of a block
// collection that is a sequence item right after its "- " (compact form). The
// lines of a block scalar, and the lines after the first of a single-quoted
// one, go where a collection in the scalar's place would have its content.
// Flow collections are written on one line; a collection as a key, except an
// empty flow one, makes an explicit entry.
//
// A scalar keeps its style where the text allows it, and a tag is written only
// when the node would not read back as the same type without it (or when the
// input gave one). Everything written here reads back to the same tree.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sys/limits.h"
#include "sys/utf8.h"
#include "yaml/schema.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {

namespace {

enum class Out { kPlain, kSingle, kDouble, kLiteral, kFolded };

// Where a node is written: as the document's root, after "key:", after the "-"
// of a sequence item, or after the "?" or ":" of an explicit entry.
enum class Pos { kRoot, kValue, kItem, kExplicit };

bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// The characters YAML cannot carry unescaped: C0 and C1 controls (tab and
// line feed are handled by the callers), DEL, NEL and the Unicode line and
// paragraph separators. Returns the byte length of such a sequence at `i`, or
// 0.
size_t SpecialAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// The bytes PlainOk must look at inside a text: indicators that end or break
// a plain scalar there, and the first bytes of what SpecialAt finds. Most texts
// have none of them.
constexpr std::array<bool, 256> kPlainWatch = [] {
  std::array<bool, 256> watch{};
  for (unsigned char c : std::string_view(":#,[]{}\x7F\xC2\xE2")) watch[c] = true;
  for (int c = 0; c < 0x20; ++c) watch[c] = true;
  return watch;
}();

// True when `v` written plain on one line reads back as the same text;
// `line_start` when nothing comes before it on its line, `before_colon` when
// the ":" of a block mapping's key follows it (the end of the text then counts
// as no blank).
bool PlainOk(std::string_view v, bool flow, bool line_start, bool before_colon) {
  if (v.empty()) return !flow;
  char first = v[0];
  if (first == ' ' || first == '\t' || v.back() == ' ' || v.back() == '\t') return false;
  switch (first) {
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      return false;
    case '?':
    case ':':
      // Always an indicator inside a flow collection.
      if (flow) return false;
      [[fallthrough]];
    case '-':
      // "-" alone ends at a flow indicator inside a flow collection, and is an
      // item of a block sequence elsewhere.
      if (v.size() == 1 ? (first != '-' || !flow) && !before_colon
                        : (v[1] == ' ' || v[1] == '\t')) {
        return false;
      }
      break;
    default:
      break;
  }
  if (line_start) {
    // A byte-order mark at the start of a line is dropped by the reader, and
    // "---" or "..." there is a document marker.
    if (v.starts_with("\xEF\xBB\xBF")) return false;
    if ((v.starts_with("---") || v.starts_with("...")) &&
        (v.size() == 3 ? !before_colon : v[3] == ' ' || v[3] == '\t')) {
      return false;
    }
  }
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (!kPlainWatch[static_cast<unsigned char>(c)]) continue;
    if (c == ':' && (i + 1 == v.size() ? !before_colon
                                       : v[i + 1] == ' ' || v[i + 1] == '\t' ||
                                             (flow && IsFlowIndicator(v[i + 1])))) {
      return false;
    }
    if (c == '#' && (v[i - 1] == ' ' || v[i - 1] == '\t')) return false;
    if (flow && IsFlowIndicator(c)) return false;
    if (c != '\t' && SpecialAt(v, i) != 0) return false;
  }
  return true;
}

// True when `v` has nothing a quoted or block scalar must escape; `breaks`
// allows line feeds.
bool PrintableOk(std::string_view v, bool breaks) {
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = v[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || (breaks && c == '\n')) continue;
    if (SpecialAt(v, i) != 0) return false;
  }
  return true;
}

// True when `v` can be written single-quoted: on one line, or with `breaks`
// over several lines, each line feed written as an empty line. Blanks next to
// a line feed would read back as indentation or trailing space and be dropped.
bool SingleQuotedOk(std::string_view v, bool breaks) {
  if (!PrintableOk(v, breaks)) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (size_t i = v.find('\n'); i != std::string_view::npos; i = v.find('\n', i + 1)) {
    if ((i > 0 && blank(v[i - 1])) || (i + 1 < v.size() && blank(v[i + 1]))) return false;
  }
  return true;
}

int NextIndent(int indent) { return (indent / 4 + 1) * 4; }

// Characters a tag may hold as they are; others are written %-escaped ("%"
// itself too, since the reader decodes escapes).
bool IsUriChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-;/?:@&=+$,_.!~*'()[]").find(c) != std::string_view::npos;
}

// Of those, the ones a shorthand tag ("!!x", "!x") may hold.
bool IsShorthandChar(char c) {
  return IsUriChar(c) && c != '!' && c != ',' && c != '[' && c != ']';
}

class Writer {
 public:
  // Hands the text to `sink` when one is given, else keeps it for Text().
  Writer(const Document& doc, size_t max_size, const TextSink* sink)
      : doc_(doc), max_size_(max_size), sink_(sink) {}
  Result<void> Run();
  std::string Text() { return std::move(out_); }

 private:
  struct Plan {
    Out style;
    std::string_view tag;  // written before the text when not empty
  };
  // Pieces of about this size go to the sink.
  static constexpr size_t kPiece = 64 << 10;

  // Records the first reason the tree cannot be written; the walk goes on
  // with nothing deeper written, and Run fails with it.
  void Refuse(std::string reason) {
    if (!failed_) error_ = Error("yaml: " + std::move(reason));
    failed_ = true;
  }

  // Every line but a flow collection's continues here, so the size is checked
  // here: comments are indented to their node's level, so a deep tree could
  // make each of many short input lines a long one. Text before the line's
  // indentation is complete, so here is where it goes to the sink.
  void Indent(int n) {
    if (sink_ != nullptr && out_.size() >= kPiece) Flush();
    if (handed_ + out_.size() > max_size_) {
      Refuse("text longer than " + std::to_string(max_size_) + " bytes");
      return;
    }
    out_.append(static_cast<size_t>(n), ' ');
  }
  void Flush() {
    if (!stopped_ && !(*sink_)(out_)) {
      stopped_ = true;
      Refuse("output stopped");
    }
    handed_ += out_.size();
    out_.clear();
  }
  std::string_view Value(const Node& n) const { return doc_.Value(n); }
  std::string_view Anchor(const Node& n) const { return doc_.Anchor(n); }
  std::string_view Head(const Node& n) const { return doc_.Comment(n, CommentPlace::kHead); }
  std::string_view Line(const Node& n) const { return doc_.Comment(n, CommentPlace::kLine); }
  std::string_view Foot(const Node& n) const { return doc_.Comment(n, CommentPlace::kFoot); }
  // The tag a collection is written with: its own where the input gave one or
  // where it is not the kind's.
  std::string_view CollectionTag(const Node& n) const;
  // True for a value written as nothing at all.
  bool IsEmptyPlain(const Node& v) const;

  bool CommentOk(std::string_view text, bool breaks);
  void Comments(std::string_view text, int indent);
  void LineComment(std::string_view text);
  void Tag(std::string_view tag);
  bool Props(const Node& n, std::string_view tag);
  Plan PlanScalar(const Node& n, bool flow, bool line_start = false, bool before_colon = false);
  void Scalar(const Node& n, const Plan& plan, int content_indent = 0);
  void SingleQuoted(std::string_view v, int content_indent);
  void DoubleQuoted(std::string_view v);
  void BlockScalar(const Node& n, Out style, int entry_indent, int content_indent,
                   std::string_view line_comment);
  // Writes `n` in a flow collection's place, with all it holds.
  void Flow(const Node& n);
  // Writes a scalar or alias whole; of a collection, its opening only, and
  // puts it on flow_ for Flow to write its children and close it.
  void FlowStart(const Node& n);
  // Writes `n` in `pos`: whole, or for a block collection its properties and
  // comments, putting it on open_ for Run to write its entries.
  void WriteNode(const Node& n, Pos pos, int indent, std::string_view key_comment);
  void BlockCollection(const Node& n, Pos pos, int indent, std::string_view key_comment);
  void Inline(const Node& n, Pos pos, int indent, std::string_view key_comment);
  bool SimpleKey(const Node& key, int indent);
  // Puts the block collection `n`, whose entries start at `indent`, on open_.
  void OpenEntries(const Node& n, int indent, bool first_inline);
  // Writes what comes next in the innermost open block collection: up to the
  // point where a key or value that is itself a block collection opens.
  void MappingStep();
  void SequenceStep();
  // Every collection's entries are written one level deeper; the depth is
  // bounded as the reader bounds it. Call --depth_ afterwards, also when this
  // fails.
  bool Enter() {
    if (++depth_ > sys::kMaxYamlDepth) {
      Refuse("collections nested more than " + std::to_string(sys::kMaxYamlDepth) + " levels deep");
    }
    return !failed_;  // after a failure, nothing deeper is written
  }

  // The walks keep their open collections on stacks of their own rather than
  // recursing, so the deepest tree needs no more of the thread's stack than a
  // flat one, in any build.
  enum class Step : std::uint8_t { kStart, kAfterKey, kAfterValue };
  struct OpenBlock {
    const Node* node;
    int indent;
    bool first_inline;  // its first entry is on the line of its indicator
    size_t next;        // index of the entry or item being written
    Step step;          // how much of it is written
  };
  struct OpenFlow {
    const Node* node;
    size_t next;  // index of the next child to write
    size_t size;  // children to write: none after a failure
  };

  const Document& doc_;
  size_t max_size_;
  const TextSink* sink_;
  std::string out_;
  size_t handed_ = 0;  // bytes handed to the sink
  bool stopped_ = false;
  Error error_;
  bool failed_ = false;
  int depth_ = 0;  // collections open around the node being written
  std::vector<OpenBlock> open_;
  std::vector<OpenFlow> flow_;
};

std::string_view Writer::CollectionTag(const Node& n) const {
  std::string_view tag = doc_.Tag(n);
  std::string_view kind_tag = n.kind == Kind::kMapping ? kMapTag : kSeqTag;
  return n.HasStyle(kTaggedStyle) || (!tag.empty() && tag != kind_tag) ? tag : std::string_view();
}

bool Writer::IsEmptyPlain(const Node& v) const {
  std::string_view tag = doc_.Tag(v);
  return v.kind == Kind::kScalar && v.style == 0 && Value(v).empty() && Anchor(v).empty() &&
         (tag.empty() || tag == kNullTag);
}

// False (and the writer failed) when `text` cannot be a comment's text: a
// comment ends at any line break (U+0085, U+2028 and U+2029 too), and holds no
// control character. `breaks` allows line feeds, which separate comments.
bool Writer::CommentOk(std::string_view text, bool breaks) {
  // Most comments are printable ASCII throughout.
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii] - 0x20) < 0x5F) ++ascii;
  text.remove_prefix(ascii);
  if (!sys::IsValidUtf8(text)) {
    Refuse("invalid UTF-8 in a comment");
    return false;
  }
  if (!PrintableOk(text, breaks)) {
    Refuse("line break or control character in a comment");
    return false;
  }
  return true;
}

void Writer::Comments(std::string_view text, int indent) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    if (!CommentOk(line, false)) return;
    Indent(indent);
    if (line[0] != '#') out_ += "# ";
    out_.append(line);
    out_ += '\n';
  }
}

void Writer::LineComment(std::string_view text) {
  if (text.empty() || !CommentOk(text, true)) return;
  out_ += ' ';
  if (text[0] != '#') out_ += "# ";
  for (char c : text) out_ += c == '\n' ? ' ' : c;
}

void Writer::Tag(std::string_view tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escaped = [&](std::string_view text) {
    for (char c : text) {
      if (IsUriChar(c)) {
        out_ += c;
      } else {
        out_ += '%';
        out_ += kHex[static_cast<unsigned char>(c) >> 4];
        out_ += kHex[static_cast<unsigned char>(c) & 0xF];
      }
    }
  };
  bool core = tag.starts_with("!!");
  bool local = !core && tag.starts_with("!");
  std::string_view body = core ? tag.substr(2) : local ? tag.substr(1) : tag;
  bool shorthand = (core || local) && !body.empty();
  for (char c : body) {
    if (IsUriChar(c) && !IsShorthandChar(c)) shorthand = false;
  }
  if (shorthand) {
    out_.append(core ? "!!" : "!");
    escaped(body);
    return;
  }
  out_ += "!<";
  escaped(core ? LongTag(tag) : std::string(tag));
  out_ += '>';
}

// Writes "&anchor !tag" (either may be missing); true when anything was written.
bool Writer::Props(const Node& n, std::string_view tag) {
  bool any = false;
  std::string_view anchor = Anchor(n);
  if (!anchor.empty()) {
    if (!IsValidAnchorName(anchor)) {
      Refuse("anchor value must contain alphanumerical characters only");
    }
    out_ += '&';
    out_.append(anchor);
    any = true;
  }
  if (!tag.empty()) {
    if (any) out_ += ' ';
    Tag(tag);
    any = true;
  }
  return any;
}

// How a scalar is written; `line_start` when its text would begin a line if
// no anchor or tag came before it, `before_colon` for a block mapping's key.
Writer::Plan Writer::PlanScalar(const Node& n, bool flow, bool line_start, bool before_colon) {
  std::string_view v = Value(n);
  std::string_view tag = doc_.Tag(n);
  Plan plan{Out::kPlain, {}};
  if (n.HasStyle(kLiteralStyle) || n.HasStyle(kFoldedStyle)) {
    if (!flow && PrintableOk(v, true)) {
      plan.style = n.HasStyle(kLiteralStyle) ? Out::kLiteral : Out::kFolded;
    } else {
      plan.style = Out::kDouble;
    }
  } else if (n.HasStyle(kSingleQuotedStyle)) {
    // A flow collection is written on one line.
    plan.style = SingleQuotedOk(v, !flow) ? Out::kSingle : Out::kDouble;
  } else if (n.HasStyle(kDoubleQuotedStyle)) {
    plan.style = Out::kDouble;
  }
  auto quote = [&] { return PrintableOk(v, false) ? Out::kSingle : Out::kDouble; };
  // An empty plain scalar cannot stand alone in a flow collection ("[a, , b]"),
  // but can after its anchor or tag ("[a, &x, b]"), or after the non-specific
  // tag "!", which reads back as no tag at all (Flow writes that one).
  auto plain_ok = [&] {
    return v.empty() ||
           PlainOk(v, flow, line_start && Anchor(n).empty() && plan.tag.empty(), before_colon);
  };
  if (n.HasStyle(kTaggedStyle)) {
    plan.tag = tag;
    if (plan.style == Out::kPlain && !plain_ok()) plan.style = quote();
    return plan;
  }
  if (plan.style != Out::kPlain) {
    if (!tag.empty() && tag != kStrTag) plan.tag = tag;
    return plan;
  }
  std::string_view resolved = ResolvePlainTag(v);
  if (tag.empty() || tag == resolved) {
    if (!plain_ok()) {
      plan.style = quote();
      if (resolved != kStrTag) plan.tag = resolved;
    }
  } else if (tag == kStrTag) {
    plan.style = Out::kDouble;
  } else {
    plan.tag = tag;
    if (!plain_ok()) plan.style = quote();
  }
  return plan;
}

// `content_indent`: where the lines after the first start, for a text that
// spans several lines.
void Writer::SingleQuoted(std::string_view v, int content_indent) {
  out_ += '\'';
  size_t i = 0;
  while (i < v.size()) {
    size_t special = i;
    while (special < v.size() && v[special] != '\'' && v[special] != '\n') ++special;
    out_.append(v.substr(i, special - i));
    i = special;
    if (i == v.size()) break;
    if (v[i] == '\'') {
      out_ += "''";
      ++i;
      continue;
    }
    // A single line break between two lines reads back as a space; each
    // empty line after it as one line feed.
    out_ += '\n';
    for (; i < v.size() && v[i] == '\n'; ++i) out_ += '\n';
    Indent(content_indent);
  }
  out_ += '\'';
}

// YAML's escapes: its own single letters for NUL, ESC, NEL and the Unicode
// line and paragraph separators, which the C-like escapes of messages (sys's
// Quote) lack.
void Writer::DoubleQuoted(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out_ += '"';
  for (size_t i = 0; i < v.size();) {
    char c = v[i];
    size_t special = SpecialAt(v, i);
    if (special == 0) {
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
      ++i;
      continue;
    }
    out_ += '\\';
    if (special == 1) {
      switch (c) {
        case '\0':
          out_ += '0';
          break;
        case '\a':
          out_ += 'a';
          break;
        case '\b':
          out_ += 'b';
          break;
        case '\t':
          out_ += 't';
          break;
        case '\n':
          out_ += 'n';
          break;
        case '\v':
          out_ += 'v';
          break;
        case '\f':
          out_ += 'f';
          break;
        case '\r':
          out_ += 'r';
          break;
        case '\x1b':
          out_ += 'e';
          break;
        default:
          out_ += 'x';
          out_ += kHex[(c >> 4) & 0xF];
          out_ += kHex[c & 0xF];
      }
    } else if (special == 2) {
      unsigned char c2 = v[i + 1];
      if (c2 == 0x85) {
        out_ += 'N';
      } else {
        out_ += 'x';
        out_ += kHex[c2 >> 4];
        out_ += kHex[c2 & 0xF];
      }
    } else {
      out_ += static_cast<unsigned char>(v[i + 2]) == 0xA8 ? 'L' : 'P';
    }
    i += special;
  }
  out_ += '"';
}

void Writer::Scalar(const Node& n, const Plan& plan, int content_indent) {
  std::string_view v = Value(n);
  if (!sys::IsValidUtf8(v)) {
    Refuse("invalid UTF-8 in a scalar");
    return;
  }
  if (plan.style == Out::kPlain) {
    out_.append(v);
  } else if (plan.style == Out::kSingle) {
    SingleQuoted(v, content_indent);
  } else {
    DoubleQuoted(v);
  }
}

void Writer::BlockScalar(const Node& n, Out style, int entry_indent, int content_indent,
                         std::string_view line_comment) {
  std::string_view v = Value(n);
  if (!sys::IsValidUtf8(v)) {
    Refuse("invalid UTF-8 in a scalar");
    return;
  }
  out_ += style == Out::kLiteral ? '|' : '>';
  size_t first = v.find_first_not_of('\n');
  // The reader finds the indentation from the first line with text, and takes a
  // blank or a tab there for more of it (a tab being an error): such a text
  // states its indentation.
  if (first != std::string_view::npos && (v[first] == ' ' || v[first] == '\t')) {
    out_ += static_cast<char>('0' + (content_indent - std::max(entry_indent, 0)));
  }
  size_t trailing = 0;
  while (trailing < v.size() && v[v.size() - 1 - trailing] == '\n') ++trailing;
  if (trailing == 0) {
    out_ += '-';
  } else if (trailing > 1 || v.size() == 1) {
    out_ += '+';
  }
  LineComment(line_comment);
  out_ += '\n';
  bool folded = style == Out::kFolded;
  size_t i = 0;
  while (i < v.size()) {
    size_t j = v.find('\n', i);
    if (j == std::string_view::npos) j = v.size();
    if (j > i) {
      Indent(content_indent);
      out_.append(v.substr(i, j - i));
    }
    out_ += '\n';
    if (folded && j > i && j < v.size() && v[i] != ' ' && v[i] != '\t') {
      // A single line break between two text lines would read back as a
      // space: write it as an empty line.
      size_t k = j;
      while (k < v.size() && v[k] == '\n') ++k;
      if (k < v.size() && v[k] != ' ' && v[k] != '\t') out_ += '\n';
    }
    i = j + 1;
  }
}

void Writer::FlowStart(const Node& n) {
  switch (n.kind) {
    case Kind::kAlias:
      if (!IsValidAnchorName(Value(n))) {
        Refuse("alias value must contain alphanumerical characters only");
      }
      out_ += '*';
      out_.append(Value(n));
      return;
    case Kind::kScalar: {
      Plan plan = PlanScalar(n, true);
      // An anchor may touch the "," or "]" after it; a tag must not.
      bool bare = plan.style == Out::kPlain && Value(n).empty() && plan.tag.empty();
      if (bare && Anchor(n).empty()) {
        out_ += "! ";
        return;
      }
      if (Props(n, plan.tag) && !bare) out_ += ' ';
      Scalar(n, plan);
      return;
    }
    case Kind::kMapping:
    case Kind::kSequence:
      if (Props(n, CollectionTag(n))) out_ += ' ';
      out_ += n.kind == Kind::kMapping ? '{' : '[';
      flow_.push_back({&n, 0, Enter() ? doc_.Children(n).size() : 0});
      return;
    case Kind::kDocument:
      Refuse("document node inside a tree");
      return;
    case Kind::kNone:
      return;
  }
}

void Writer::Flow(const Node& n) {
  FlowStart(n);
  while (!flow_.empty()) {
    OpenFlow& open = flow_.back();
    std::span<const Node> children = doc_.Children(*open.node);
    bool map = open.node->kind == Kind::kMapping;
    if (open.next == open.size) {
      if (map && children.size() % 2 == 1) Refuse("mapping node has an odd number of children");
      out_ += map ? '}' : ']';
      --depth_;
      flow_.pop_back();
      continue;
    }
    size_t i = open.next++;
    if (i > 0) out_ += (map && i % 2 == 1) ? ":" : ", ";
    if (map && i % 2 == 1) {
      out_ += ' ';
      // An empty plain value is written as nothing: "{k: , j: }".
      if (IsEmptyPlain(children[i])) continue;
    }
    FlowStart(children[i]);  // `open` is not used after this
  }
}

void Writer::WriteNode(const Node& n, Pos pos, int indent, std::string_view key_comment) {
  if (doc_.IsBlockCollection(n)) {
    BlockCollection(n, pos, indent, key_comment);
  } else {
    Inline(n, pos, indent, key_comment);
  }
}

// The column where the content of a collection in `pos` at `indent` starts.
int ChildIndent(Pos pos, int indent) {
  return pos == Pos::kRoot ? 0 : pos == Pos::kItem ? indent + 2 : NextIndent(indent);
}

// A block collection with entries: its properties and comments, then its
// entries on the lines below, or the first on the indicator's line.
void Writer::BlockCollection(const Node& n, Pos pos, int indent, std::string_view key_comment) {
  int child = ChildIndent(pos, indent);
  std::string_view tag = CollectionTag(n);
  bool props = !Anchor(n).empty() || !tag.empty();
  bool comment = !key_comment.empty() || !Line(n).empty();
  if ((pos == Pos::kItem || pos == Pos::kExplicit) && !props && !comment &&
      Head(doc_.Children(n)[0]).empty()) {
    // The first entry goes on the indicator's line, at the content's column.
    Indent(child - indent - 1);
    OpenEntries(n, child, true);
    return;
  }
  if (pos != Pos::kRoot && props) out_ += ' ';
  Props(n, tag);
  if (pos == Pos::kRoot && !props) {
    // A root collection has no line to put a line comment on.
    Comments(Line(n), 0);
  } else {
    LineComment(key_comment);
    LineComment(Line(n));
  }
  if (pos != Pos::kRoot || props) out_ += '\n';
  if (pos == Pos::kValue) Comments(Head(n), child);
  OpenEntries(n, child, false);
}

// A scalar, an alias or a flow collection, which starts on the line it is
// placed on, or for a value with comments before it, on a line of its own.
void Writer::Inline(const Node& n, Pos pos, int indent, std::string_view key_comment) {
  int child = ChildIndent(pos, indent);
  Plan plan{Out::kPlain, {}};
  if (n.kind == Kind::kScalar) plan = PlanScalar(n, false, pos == Pos::kRoot);
  bool block_scalar = plan.style == Out::kLiteral || plan.style == Out::kFolded;
  // The lines after the first of a block or single-quoted scalar start where a
  // collection in its place would.
  int entry = pos == Pos::kRoot ? -1 : indent;
  int content = pos == Pos::kRoot ? 4 : child;
  bool empty =
      n.kind == Kind::kNone || (n.kind == Kind::kScalar && Anchor(n).empty() && plan.tag.empty() &&
                                plan.style == Out::kPlain && Value(n).empty());
  if (pos == Pos::kValue && empty && Head(n).empty() && !key_comment.empty()) {
    // Nothing to put on a line of its own: both comments stay on the key's line,
    // as for a collection value.
    LineComment(key_comment);
    LineComment(Line(n));
    out_ += '\n';
    return;
  }
  if (pos == Pos::kValue && (!key_comment.empty() || !Head(n).empty())) {
    // The value goes on a line of its own, below its comments.
    LineComment(key_comment);
    out_ += '\n';
    Comments(Head(n), child);
    if (empty) {
      // An absent value has no line of its own for its comment either.
      Comments(Line(n), child);
      return;
    }
    Indent(child);
    content = NextIndent(child);
  } else if (pos != Pos::kRoot && !empty) {
    out_ += ' ';
  }
  if (n.kind == Kind::kScalar) {
    if (Props(n, plan.tag) && !(plan.style == Out::kPlain && Value(n).empty())) out_ += ' ';
    if (block_scalar) {
      BlockScalar(n, plan.style, entry, content, Line(n));
      return;
    }
    Scalar(n, plan, content);
  } else {
    Flow(n);
  }
  LineComment(Line(n));
  out_ += '\n';
}

// Writes `key` as an implicit key ("key:" follows); false, with nothing
// written, for a key that must be explicit: a collection other than an empty
// flow one, a block scalar, a key that spans lines or one longer than 1000
// characters (which would not read back).
bool Writer::SimpleKey(const Node& key, int indent) {
  if (!doc_.Children(key).empty()) return false;
  size_t key_start = out_.size();
  if (key.kind == Kind::kScalar) {
    Plan plan = PlanScalar(key, false, indent == 0, true);
    if (plan.style == Out::kLiteral || plan.style == Out::kFolded ||
        (plan.style == Out::kSingle && Value(key).find('\n') != std::string_view::npos)) {
      return false;
    }
    // An empty plain key cannot be written implicitly.
    if (plan.style == Out::kPlain && Value(key).empty() && plan.tag.empty()) return false;
    if (Props(key, plan.tag)) out_ += ' ';
    Scalar(key, plan);
  } else {
    Flow(key);
  }
  if (out_.size() - key_start > 1000) {
    out_.resize(key_start);
    return false;
  }
  return true;
}

void Writer::OpenEntries(const Node& n, int indent, bool first_inline) {
  if (!Enter()) {
    --depth_;  // nothing deeper is written
  } else if (n.kind == Kind::kMapping && doc_.Children(n).size() % 2 != 0) {
    Refuse("mapping node has an odd number of children");
    --depth_;
  } else {
    open_.push_back({&n, indent, first_inline, 0, Step::kStart});
  }
}

// An entry is "key: value", or "? key" and ": value" lines.
void Writer::MappingStep() {
  OpenBlock& open = open_.back();
  std::span<const Node> entries = doc_.Children(*open.node);
  const Node& key = entries[open.next];
  const Node& value = entries[open.next + 1];
  int indent = open.indent;
  switch (open.step) {
    case Step::kStart:
      if (open.next > 0 || !open.first_inline) {
        Comments(Head(key), indent);
        Indent(indent);
      }
      if (SimpleKey(key, indent)) {
        out_ += ':';
        open.step = Step::kAfterValue;
        WriteNode(value, Pos::kValue, indent, Line(key));
      } else {
        out_ += '?';
        open.step = Step::kAfterKey;
        WriteNode(key, Pos::kExplicit, indent, {});
      }
      return;  // `open` is not used after WriteNode
    case Step::kAfterKey: {
      open.step = Step::kAfterValue;
      // "? key" alone reads back with an absent value. Writing no ":" line for
      // one keeps the text of nested keys ("? ? ? a") from growing by a line
      // per level, each indented deeper than the last.
      bool absent =
          IsEmptyPlain(value) && Head(value).empty() && Line(value).empty() && Foot(value).empty();
      if (!absent) {
        Comments(Head(value), indent);
        Indent(indent);
        out_ += ':';
        WriteNode(value, Pos::kExplicit, indent, {});
      }
      return;
    }
    case Step::kAfterValue: {
      Comments(Foot(key), indent);
      Comments(Foot(value), indent);
      bool foot = !Foot(key).empty() || !Foot(value).empty();
      if (foot && open.next + 2 < entries.size()) out_ += '\n';
      open.next += 2;
      open.step = Step::kStart;
      return;
    }
  }
}

void Writer::SequenceStep() {
  OpenBlock& open = open_.back();
  std::span<const Node> items = doc_.Children(*open.node);
  const Node& item = items[open.next];
  int indent = open.indent;
  if (open.step == Step::kStart) {
    if (open.next > 0 || !open.first_inline) {
      Comments(Head(item), indent);
      Indent(indent);
    }
    out_ += '-';
    open.step = Step::kAfterValue;
    WriteNode(item, Pos::kItem, indent, {});  // `open` is not used after this
    return;
  }
  Comments(Foot(item), indent);
  if (!Foot(item).empty() && open.next + 1 < items.size()) out_ += '\n';
  ++open.next;
  open.step = Step::kStart;
}

Result<void> Writer::Run() {
  const Node& top = doc_.top();
  if (top.kind != Kind::kNone) {
    const Node* doc = top.kind == Kind::kDocument ? &top : nullptr;
    const Node* root = doc == nullptr ? &top : nullptr;
    if (doc != nullptr) {
      std::span<const Node> roots = doc_.Children(*doc);
      if (roots.size() > 1) return Fail("yaml: document node has more than one root");
      if (!roots.empty()) root = &roots[0];
      if (!Head(*doc).empty()) {
        Comments(Head(*doc), 0);
        out_ += '\n';
      }
    }
    if (root != nullptr) {
      Comments(Head(*root), 0);
      bool empty_root = IsEmptyPlain(*root) && Line(*root).empty();
      if (!empty_root) WriteNode(*root, Pos::kRoot, 0, {});
      while (!open_.empty()) {
        const OpenBlock& open = open_.back();
        if (open.next == doc_.Children(*open.node).size()) {
          open_.pop_back();
          --depth_;
        } else if (open.node->kind == Kind::kMapping) {
          MappingStep();
        } else {
          SequenceStep();
        }
      }
      Comments(Foot(*root), 0);
    }
    if (doc != nullptr) Comments(Foot(*doc), 0);
  }
  if (sink_ != nullptr && !out_.empty() && !failed_) Flush();
  if (failed_) return Fail(error_);
  return {};
}

}  // namespace

Result<std::string> Write(const Document& doc, size_t max_size) {
  Writer writer(doc, max_size, nullptr);
  if (Result<void> written = writer.Run(); !written) return Fail(written.error());
  return writer.Text();
}

Result<void> Write(const Document& doc, const TextSink& sink, size_t max_size) {
  Writer writer(doc, max_size, &sink);
  return writer.Run();
}

}  // namespace tarnwick::yaml
