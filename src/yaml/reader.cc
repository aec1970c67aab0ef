// Read: libyaml's event parser gives the syntax; the tree and the comments
// are ours. libyaml drops comments, so they are recovered from the source text
// in the gaps between events (no comment can lie inside an event's span, except
// on a block scalar's header line) and attached by their position:
//
//  - a comment on the line where a node ended is that node's line comment; a
//    key's line comment moves to its value when the key is no collection and
//    the value no block collection (the writer puts it after the value);
//  - a comment after an indicator ("- # c") is the next node's line comment,
//    and one after the anchor or tag of a block collection, on their line, is
//    the collection's;
//  - full-line comments are held until the next entry (mapping key, sequence
//    item, document root) starts, or the document ends; those after the "-" or
//    "?" that opens the place of a block collection wait for the collection's
//    first entry, whose head comment they are. Each is placed by its
//    column: one indented into a block collection that has just ended is a foot
//    comment of that collection's last entry; the others lie between the
//    previous entry and the new one. Of those, the block directly above the new
//    entry (no blank line between) is its head comment, the rest is the foot
//    comment of the previous entry (or, at the top of the document, the
//    document's head comment);
//  - comments inside a flow collection, which is written on one line, become
//    part of the line comment of the outermost flow collection.

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "yaml/yaml.h"

namespace tarnwick::yaml {

namespace {

struct ParserDeleter {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};

// Owns one parsed event.
struct Event {
  yaml_event_t e;  // yaml_parser_parse fills it, also when it fails
  ~Event() { yaml_event_delete(&e); }
};

using Parser = std::unique_ptr<yaml_parser_t, ParserDeleter>;

// A parser of UTF-8 `text`, which must outlive it.
Result<Parser> NewParser(std::string_view text) {
  Parser parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    delete parser.release();
    return Fail("yaml: out of memory");
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // Marks count characters; the offsets are worked out for UTF-8 only.
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  return parser;
}

// The line breaks (0-based line) before byte `offset` of a text with line
// feeds only, for the errors libyaml's reader reports by byte offset.
using LineOf = std::function<size_t(size_t offset)>;

LineOf LinesIn(std::string_view text) {
  return [text](size_t offset) {
    size_t end = std::min(offset, text.size());
    return static_cast<size_t>(std::count(text.begin(), text.begin() + end, '\n'));
  };
}

Error SyntaxError(const yaml_parser_t& p, const LineOf& line_of) {
  size_t line = p.problem_mark.line;
  if (p.error == YAML_READER_ERROR) line = line_of(p.problem_offset);
  std::string problem = p.problem != nullptr ? p.problem : "unknown syntax error";
  return Error("yaml: line " + std::to_string(line + 1) + ": " + problem);
}

// A document without "..." ends only where a new one starts or the input ends.
// Anything else there (such as a key indented less than the root's) is text of
// this document that cannot be read: an error, not text to drop. The next
// document is not looked into.
Result<void> CheckDocumentEnd(yaml_parser_t& parser, const yaml_event_t& end,
                              const LineOf& line_of) {
  if (!end.data.document_end.implicit) return {};
  Event next;
  if (!yaml_parser_parse(&parser, &next.e)) return Fail(SyntaxError(parser, line_of));
  return {};
}

// The failure for a collection that starts one level deeper than kMaxDepth.
std::unexpected<Error> TooDeep(const yaml_event_t& e) {
  return Fail("yaml: line " + std::to_string(e.start_mark.line + 1) +
              ": collections nested more than " + std::to_string(kMaxDepth) + " levels deep");
}

std::unexpected<Error> UnknownAnchor(std::string_view name) {
  return Fail("yaml: unknown anchor '" + std::string(name) + "' referenced");
}

// Anchor names, looked up by view.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using NameSet = std::unordered_set<std::string, ViewHash, std::equal_to<>>;

// What the event of a node (alias, scalar, sequence or mapping start) says of
// it: everything but its children, comments and position. The views point
// into the event.
struct Header {
  Kind kind;
  std::uint8_t style = 0;
  std::string_view value;
  std::string_view anchor;
  // The tag in short form: `own_tag` for one the event gave, else `tag`, the
  // one it resolves to (a constant).
  std::string_view tag;
  std::string own_tag;
  std::string_view Tag() const { return own_tag.empty() ? tag : std::string_view(own_tag); }
};

Header HeaderOf(const yaml_event_t& e) {
  Header h;
  auto text = [](const yaml_char_t* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
  };
  std::string_view tag;
  switch (e.type) {
    case YAML_ALIAS_EVENT:
      h.kind = Kind::kAlias;
      h.value = text(e.data.alias.anchor);
      return h;
    case YAML_SCALAR_EVENT:
      h.kind = Kind::kScalar;
      h.anchor = text(e.data.scalar.anchor);
      tag = text(e.data.scalar.tag);
      h.value = std::string_view(reinterpret_cast<const char*>(e.data.scalar.value),
                                 e.data.scalar.length);
      switch (e.data.scalar.style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
          h.style = kSingleQuotedStyle;
          break;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
          h.style = kDoubleQuotedStyle;
          break;
        case YAML_LITERAL_SCALAR_STYLE:
          h.style = kLiteralStyle;
          break;
        case YAML_FOLDED_SCALAR_STYLE:
          h.style = kFoldedStyle;
          break;
        default:
          break;
      }
      break;
    case YAML_MAPPING_START_EVENT:
      h.kind = Kind::kMapping;
      h.anchor = text(e.data.mapping_start.anchor);
      tag = text(e.data.mapping_start.tag);
      if (e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE) h.style = kFlowStyle;
      break;
    default:
      h.kind = Kind::kSequence;
      h.anchor = text(e.data.sequence_start.anchor);
      tag = text(e.data.sequence_start.tag);
      if (e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE) h.style = kFlowStyle;
      break;
  }
  // The tag "!" alone counts as none.
  if (!tag.empty() && tag != "!") {
    h.own_tag = ShortTag(tag);
    h.style |= kTaggedStyle;
  } else if (h.kind == Kind::kScalar) {
    h.tag = h.style == 0 ? ResolvePlainTag(h.value) : kStrTag;
  } else {
    h.tag = h.kind == Kind::kMapping ? kMapTag : kSeqTag;
  }
  return h;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Comment lines gathered for a node: while there is one, a view of it (into
// the source, which outlives this), so that the document keeps a view rather
// than a copy; the lines joined once there are more.
class CommentText {
 public:
  // Adds `line` after `sep`; an empty line adds nothing.
  void Append(std::string_view line, char sep = '\n') {
    if (line.empty()) return;
    if (view_.empty() && joined_.empty()) {
      view_ = line;
      return;
    }
    if (joined_.empty()) joined_ = view_;
    joined_ += sep;
    joined_ += line;
  }
  std::string_view view() const { return joined_.empty() ? view_ : std::string_view(joined_); }
  void clear() {
    view_ = {};
    joined_.clear();
  }

 private:
  std::string_view view_;
  std::string joined_;
};

// Maps libyaml's character indexes to byte offsets. Marks arrive almost in
// order, so the walk from the previous answer is short.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : text_(text) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    ascii_ = (high & 0x8080808080808080ULL) == 0;
  }

  bool ascii() const { return ascii_; }

  size_t ToByte(size_t index) {
    if (ascii_) return std::min(index, text_.size());
    while (char_ < index && byte_ < text_.size()) {
      unsigned char c = text_[byte_];
      byte_ += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++char_;
    }
    while (char_ > index && byte_ > 0) {
      do {
        --byte_;
      } while (byte_ > 0 && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80);
      --char_;
    }
    return std::min(byte_, text_.size());
  }

 private:
  std::string_view text_;
  bool ascii_;
  size_t char_ = 0;
  size_t byte_ = 0;
};

// A full-line comment waiting for the node it belongs to.
struct Comment {
  std::string_view text;
  int column;        // 0-based
  bool blank_after;  // a blank line follows before the next non-blank line
  size_t offset;     // of its "#"
  size_t end;        // of its line
  unsigned gap;      // the gap (text between two events) it was found in
};

// A block collection that has ended, reached through the last entries of the
// innermost open collection. Its children are in the document's node array, so the
// copy of its node finds them as long as the chain lasts (until that
// collection's next child is added).
struct Level {
  int indent;
  Node node;
};

// An open collection or document. Its children gather in the reader's
// scratch vector for its depth and move into the document's node array, side by
// side, when it ends. Its node is the last child in its parent's scratch
// vector, which does not grow while the node is open.
struct Frame {
  Node* node;
  int indent = -1;  // column of the keys or dashes; -1 for the document
  bool flow = false;
};

// Where the comments Distribute places go: a comment of a node, or a text
// that waits for the node it belongs to.
struct CommentTarget {
  Node* node = nullptr;
  CommentPlace place = CommentPlace::kFoot;
  CommentText* text = nullptr;
};

class Reader {
 public:
  // Reads the document's source into it.
  explicit Reader(Document& doc) : doc_(doc), text_(doc.source()), offsets_(text_) {
    bom_ = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  }

  Result<void> Run();

 private:
  void ScanGap(const yaml_mark_t& mark);
  size_t BreakAt(size_t i) const;
  bool BreakBefore(size_t i) const {
    return i > 0 && (text_[i - 1] == '\n' || (!offsets_.ascii() && OtherBreakBefore(i)));
  }
  bool OtherBreakBefore(size_t i) const;
  size_t LineEnd(size_t i, size_t end) const;
  bool IsFullLine(size_t hash) const;
  bool HasText(size_t from, size_t to) const;
  std::vector<Comment>::iterator AfterIndicator();
  void Add(const CommentTarget& to, std::string_view line);
  void DistributeAbove(Frame& parent, CommentText* head, bool block_collection);
  void Distribute(Frame& parent, CommentText* head);
  void SettleLastPair(std::vector<Node>& entries);
  Result<void> BeginNode(const yaml_event_t& e);
  void CommentsBefore(const yaml_event_t& e, const Header& h, CommentText& head, CommentText& line);
  Result<void> AddNode(const yaml_event_t& e, const Header& h, std::string_view head,
                       std::string_view line);
  void EndScalar(const yaml_event_t& e);
  void OpenCollection(const yaml_event_t& e, bool flow);
  void EndCollection(const yaml_event_t& e);
  Node& AddChild();
  std::vector<Node>& Children(size_t depth) { return scratch_[depth]; }
  void MarkLast(int line) {
    has_last_ = true;
    last_depth_ = stack_.size() - 1;
    last_index_ = Children(last_depth_).size() - 1;
    last_node_line_ = line;
  }

  Document& doc_;
  std::string_view text_;
  Offsets offsets_;
  size_t bom_;

  std::vector<Frame> stack_;
  std::vector<std::vector<Node>> scratch_;  // children of stack_[depth]
  // The block collections that have ended below the last child of the
  // innermost open node, innermost first. Only that node can have such a
  // chain: opening a child drops its parent's, and closing a collection hands
  // the chain one level up, so the chain is one vector, never copied.
  std::vector<Level> tail_;
  size_t cursor_ = 0;  // byte offset up to which the text has been scanned
  int cursor_line_ = 0;

  std::vector<Comment> pending_;
  unsigned gap_ = 0;      // counts the calls of ScanGap
  size_t gap_begin_ = 0;  // where the latest gap starts
  CommentText next_line_comment_;
  int flow_depth_ = 0;
  CommentText flow_comments_;
  // The node that ended last, for line comments: a child of an open node,
  // kept by index because its parent's children may still grow.
  size_t last_depth_ = 0;
  size_t last_index_ = 0;
  bool has_last_ = false;
  int last_node_line_ = -1;

  NameSet anchors_;
};

// libyaml ends a line at U+0085, U+2028 and U+2029 as well as at a line feed
// (CR is made LF before reading). The length of such a break at `i`, or 0.
size_t Reader::BreakAt(size_t i) const {
  if (i >= text_.size()) return 0;
  unsigned char c = text_[i];
  if (c == '\n') return 1;
  if (c == 0xC2)
    return i + 1 < text_.size() && static_cast<unsigned char>(text_[i + 1]) == 0x85 ? 2 : 0;
  if (c == 0xE2 && i + 2 < text_.size() && static_cast<unsigned char>(text_[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text_[i + 2]) | 1) == 0xA9) {
    return 3;
  }
  return 0;
}

// True when U+0085, U+2028 or U+2029 ends right before `i` (BreakBefore).
bool Reader::OtherBreakBefore(size_t i) const {
  return (i >= 2 && BreakAt(i - 2) == 2) || (i >= 3 && BreakAt(i - 3) == 3);
}

// The end of the line holding `i`, at most `end`.
size_t Reader::LineEnd(size_t i, size_t end) const {
  if (offsets_.ascii()) {
    const void* nl = std::memchr(text_.data() + i, '\n', end - i);
    return nl == nullptr ? end : static_cast<const char*>(nl) - text_.data();
  }
  while (i < end && BreakAt(i) == 0) ++i;
  return i;
}

bool Reader::IsFullLine(size_t hash) const {
  size_t i = hash;
  while (i > bom_ && !BreakBefore(i)) {
    if (!IsBlank(text_[i - 1])) return false;
    --i;
  }
  return true;
}

void Reader::ScanGap(const yaml_mark_t& mark) {
  ++gap_;
  gap_begin_ = cursor_;
  size_t end = offsets_.ToByte(mark.index);
  if (end <= cursor_) return;
  const char* base = text_.data();
  size_t pos = cursor_;
  int line = cursor_line_;
  cursor_ = end;
  cursor_line_ = static_cast<int>(mark.line);
  while (pos < end) {
    const void* found = std::memchr(base + pos, '#', end - pos);
    if (found == nullptr) break;
    size_t hash = static_cast<const char*>(found) - base;
    if (offsets_.ascii()) {
      for (const char* nl = base + pos;
           (nl = static_cast<const char*>(std::memchr(nl, '\n', hash - (nl - base)))) != nullptr;
           ++nl) {
        ++line;
      }
    } else {
      for (size_t i = pos; i < hash; ++i) line += BreakAt(i) > 0;
    }
    // Every "#" between events starts a comment, also right after a token
    // ("[x]# c"): tags and directives cannot hold one.
    size_t eol = LineEnd(hash, end);
    size_t stop = eol;
    while (stop > hash && IsBlank(text_[stop - 1])) --stop;
    std::string_view comment = text_.substr(hash, stop - hash);
    pos = eol;

    if (flow_depth_ > 0) {
      flow_comments_.Append(comment, ' ');
      continue;
    }
    size_t line_start = hash;
    while (line_start > 0 && !BreakBefore(line_start)) --line_start;
    bool full_line = IsFullLine(hash);
    if (!full_line) {
      // Directives and document markers carry no node: their comments count
      // as full-line ones. Both start at column 0, and a marker is "---" alone:
      // a plain "---a" or an indented "---" is a scalar, whose comment this is.
      size_t first = line_start;
      if (first == 0) first = bom_;
      full_line = text_[first] == '%' || (text_.substr(first).starts_with("---") &&
                                          (IsBlank(text_[first + 3]) || BreakAt(first + 3) > 0));
    }
    if (!full_line) {
      if (line == last_node_line_ && has_last_) {
        doc_.AppendComment(Children(last_depth_)[last_index_], CommentPlace::kLine, comment, ' ');
      } else {
        next_line_comment_.Append(comment, ' ');
      }
      continue;
    }
    // Look for a blank line before the next line with anything on it.
    bool blank_after = false;
    if (eol < end) {
      size_t q = eol + BreakAt(eol);
      while (q < end && IsBlank(text_[q])) ++q;
      blank_after = q < end && BreakAt(q) > 0;
    }
    pending_.push_back(Comment{
        comment,
        static_cast<int>(hash - line_start) - (line_start == 0 ? static_cast<int>(bom_) : 0),
        blank_after, hash, eol, gap_});
  }
}

// True when [from, to), a stretch without full-line comments, holds anything
// but blanks and line breaks (an indicator, a property, a marker; a comment
// after them on their line does not matter).
bool Reader::HasText(size_t from, size_t to) const {
  for (size_t i = std::max(from, bom_); i < to;) {
    if (IsBlank(text_[i])) {
      ++i;
    } else if (size_t n = BreakAt(i); n > 0) {
      i += n;
    } else {
      return true;
    }
  }
  return false;
}

// The first of the pending comments that lie after the "-" or "?" which opens
// the place of a block collection starting where the latest gap ends: those of
// that gap with text before them in it and none after them.
std::vector<Comment>::iterator Reader::AfterIndicator() {
  auto gap_first = pending_.end();
  while (gap_first != pending_.begin() && (gap_first - 1)->gap == gap_) --gap_first;
  auto first = pending_.end();
  size_t to = cursor_;
  while (first != gap_first) {
    if (HasText((first - 1)->end, to)) return first;
    --first;
    to = first->offset;
  }
  return first != pending_.end() && HasText(gap_begin_, to) ? first : pending_.end();
}

bool IsBlockCollection(const Document& doc, const Node& n) {
  return (n.kind == Kind::kMapping || n.kind == Kind::kSequence) && !n.HasStyle(kFlowStyle) &&
         !doc.Children(n).empty();
}

// Called when a mapping's last entry is complete: a key's line comment goes
// after a value that is written on the key's line. A collection as a key has
// a line of its own ("? [a] # c"), and keeps its comment.
void Reader::SettleLastPair(std::vector<Node>& entries) {
  Node& key = entries[entries.size() - 2];
  Node& value = entries.back();
  std::string_view comment = doc_.Comment(key, CommentPlace::kLine);
  if (!comment.empty() && doc_.Children(key).empty() && !IsBlockCollection(doc_, value) &&
      doc_.Comment(value, CommentPlace::kLine).empty()) {
    doc_.SetComment(value, CommentPlace::kLine, comment);
    doc_.SetComment(key, CommentPlace::kLine, {});
  }
}

// Adds a child to the innermost open node.
Node& Reader::AddChild() {
  Frame& parent = stack_.back();
  std::vector<Node>& kids = Children(stack_.size() - 1);
  if (parent.node->kind == Kind::kMapping && kids.size() % 2 == 0 && kids.size() >= 2) {
    SettleLastPair(kids);
  }
  tail_.clear();
  return kids.emplace_back();
}

void Reader::Add(const CommentTarget& to, std::string_view line) {
  if (to.text != nullptr) {
    to.text->Append(line);
  } else {
    doc_.AppendComment(*to.node, to.place, line);
  }
}

// Places the pending comments; `head` receives the new entry's head comment
// (null at the end of the document).
void Reader::Distribute(Frame& parent, CommentText* head) {
  if (pending_.empty()) return;
  // Level 0 is the parent's own; level i > 0 is the i-th ended collection of
  // the chain counted from the outermost. Indents grow inwards.
  size_t levels = 1 + tail_.size();
  auto level_at = [&](size_t i) -> const Level& { return tail_[tail_.size() - i]; };
  auto indent_of = [&](size_t i) { return i == 0 ? parent.indent : level_at(i).indent; };
  auto last_entry = [](Kind kind, std::span<Node> entries) -> Node& {
    return kind == Kind::kMapping ? entries[entries.size() - 2] : entries.back();
  };
  // Each comment goes to the innermost level that its column reaches, but no
  // deeper than the comment before it: the search starts where the previous
  // one ended, so all the comments together walk the chain once.
  size_t prev = levels - 1;
  size_t first_here = pending_.size();  // first comment at the parent's own level
  for (size_t c = 0; c < pending_.size(); ++c) {
    size_t level = prev;
    while (level > 0 && indent_of(level) > pending_[c].column) --level;
    // A sequence written at its key's column ("key:\n- item") shares that
    // column with the mapping; a comment there belongs to the mapping.
    while (level > 0 && indent_of(level - 1) == indent_of(level)) --level;
    prev = level;
    if (level > 0) {
      const Node& ended = level_at(level).node;
      doc_.AppendComment(last_entry(ended.kind, doc_.Children(ended)), CommentPlace::kFoot,
                         pending_[c].text);
    } else if (first_here == pending_.size()) {
      first_here = c;
    }
  }
  if (first_here < pending_.size()) {
    Node& p = *parent.node;
    std::vector<Node>& kids = Children(stack_.size() - 1);
    if (head == nullptr) {
      for (size_t c = first_here; c < pending_.size(); ++c) {
        doc_.AppendComment(p, CommentPlace::kFoot, pending_[c].text);
      }
    } else {
      // The block directly above the new entry is its head comment.
      size_t head_from = pending_.size();
      if (!pending_.back().blank_after) {
        head_from = pending_.size() - 1;
        while (head_from > first_here && !pending_[head_from - 1].blank_after) --head_from;
      }
      CommentTarget rest;
      if (p.kind == Kind::kDocument) {
        rest = {&p, CommentPlace::kHead};
      } else if (!kids.empty()) {
        rest = {&last_entry(p.kind, kids), CommentPlace::kFoot};
      } else {
        rest.text = head;
      }
      for (size_t c = first_here; c < head_from; ++c) Add(rest, pending_[c].text);
      for (size_t c = head_from; c < pending_.size(); ++c) head->Append(pending_[c].text);
    }
  }
  pending_.clear();
}

// Distribute for a new entry; for a block collection (`block_collection`),
// the comments after the "-" or "?" that opens its place lie above its first
// entry, and wait for it.
void Reader::DistributeAbove(Frame& parent, CommentText* head, bool block_collection) {
  auto held = block_collection ? AfterIndicator() : pending_.end();
  if (held == pending_.end()) {
    Distribute(parent, head);
    return;
  }
  std::vector<Comment> waiting(held, pending_.end());
  pending_.erase(held, pending_.end());
  Distribute(parent, head);
  pending_.assign(waiting.begin(), waiting.end());
}

// Settles the comments before the node of event `e` (header `h`) joins its
// parent: the previous entry may receive some of them. Gives the new node's
// head and line comments.
void Reader::CommentsBefore(const yaml_event_t& e, const Header& h, CommentText& head,
                            CommentText& line) {
  Frame& parent = stack_.back();
  if (parent.flow || flow_depth_ > 0) return;
  std::vector<Node>& siblings = Children(stack_.size() - 1);
  const bool block_collection =
      (h.kind == Kind::kMapping || h.kind == Kind::kSequence) && (h.style & kFlowStyle) == 0;
  Node& p = *parent.node;
  bool value = p.kind == Kind::kMapping && siblings.size() % 2 == 1;
  if (!value) {
    DistributeAbove(parent, &head, block_collection && p.kind != Kind::kDocument);
    line = next_line_comment_;
  } else if (block_collection) {
    // Comments above a nested collection's first entry wait for it.
    doc_.AppendComment(siblings.back(), CommentPlace::kLine, next_line_comment_.view(), ' ');
  } else if (e.type == YAML_SCALAR_EVENT && e.data.scalar.length == 0 &&
             e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.anchor == nullptr &&
             (e.data.scalar.tag == nullptr ||
              std::strcmp(reinterpret_cast<const char*>(e.data.scalar.tag), "!") == 0)) {
    // An absent value has no line of its own; the comments wait for the
    // next entry. A lone "!" is not kept, so such a value is absent too.
    line = next_line_comment_;
  } else {
    for (const Comment& c : pending_) head.Append(c.text);
    pending_.clear();
    line = next_line_comment_;
  }
  next_line_comment_.clear();
}

// The value of a scalar or alias whose header is `h` and whose event spans
// [start, end) of `text`: that stretch of `text` where the value is written
// there as it reads (most plain and quoted scalars, and aliases), so that the
// document keeps a view, not a copy; else the event's own value.
std::string_view SourceOrValue(std::string_view text, size_t start, size_t end, const Header& h) {
  if (h.kind == Kind::kAlias || (h.style & (kSingleQuotedStyle | kDoubleQuotedStyle)) != 0) {
    ++start;  // "*", or the opening quote
  }
  if ((h.style & (kSingleQuotedStyle | kDoubleQuotedStyle)) != 0 && end > start) --end;
  if (end - start == h.value.size() && end <= text.size() &&
      text.compare(start, end - start, h.value) == 0) {
    return text.substr(start, end - start);
  }
  return h.value;
}

// Adds the node of event `e` to the innermost open node.
Result<void> Reader::AddNode(const yaml_event_t& e, const Header& h, std::string_view head,
                             std::string_view line) {
  Node& n = AddChild();
  n.kind = h.kind;
  n.style = h.style;
  doc_.SetTag(n, h.Tag());
  if (h.kind == Kind::kScalar || h.kind == Kind::kAlias) {
    // Offsets are asked for in increasing order, which keeps them cheap.
    size_t start = offsets_.ToByte(e.start_mark.index);
    size_t end = offsets_.ToByte(e.end_mark.index);
    doc_.SetValue(n, SourceOrValue(text_, start, end, h));
  }
  doc_.SetComment(n, CommentPlace::kHead, head);
  doc_.SetComment(n, CommentPlace::kLine, line);
  if (h.kind == Kind::kAlias && !anchors_.contains(h.value)) {
    return UnknownAnchor(h.value);
  }
  if (!h.anchor.empty()) {
    // Most anchors come first ("&name"), at the node's start: a view of that.
    size_t at = offsets_.ToByte(e.start_mark.index) + 1;
    bool first =
        at <= text_.size() && text_[at - 1] == '&' && text_.substr(at).starts_with(h.anchor);
    doc_.SetAnchor(n, first ? text_.substr(at, h.anchor.size()) : h.anchor);
    if (!anchors_.contains(h.anchor)) anchors_.emplace(h.anchor);
  }
  return {};
}

// Bookkeeping after a scalar or alias: where the text resumes, and which
// node takes a comment later on its line.
void Reader::EndScalar(const yaml_event_t& e) {
  size_t start = offsets_.ToByte(e.start_mark.index);
  size_t end = offsets_.ToByte(e.end_mark.index);
  Node& n = Children(stack_.size() - 1).back();
  last_node_line_ = static_cast<int>(e.end_mark.line);
  if (n.HasStyle(kLiteralStyle) || n.HasStyle(kFoldedStyle)) {
    // The header line ("|-  # note") is inside the event's span.
    size_t eol = LineEnd(start, end);
    for (size_t i = start + 1; i < eol; ++i) {
      if (text_[i] == '#' && IsBlank(text_[i - 1])) {
        size_t stop = eol;
        while (stop > i && IsBlank(text_[stop - 1])) --stop;
        doc_.AppendComment(n, CommentPlace::kLine, text_.substr(i, stop - i), ' ');
        break;
      }
    }
    last_node_line_ = -1;
  }
  MarkLast(last_node_line_);
  cursor_ = std::max(cursor_, end);
  cursor_line_ = static_cast<int>(e.end_mark.line);
}

// Opens the collection just added as the innermost node.
void Reader::OpenCollection(const yaml_event_t& e, bool flow) {
  Node& n = Children(stack_.size() - 1).back();
  if (!flow && (!doc_.Anchor(n).empty() || n.HasStyle(kTaggedStyle))) {
    // A comment after the properties, on their line, is the collection's.
    MarkLast(static_cast<int>(e.start_mark.line));
  }
  Frame frame;
  frame.node = &n;
  if (scratch_.size() <= stack_.size()) scratch_.resize(stack_.size() + 1);
  if (flow) {
    frame.flow = true;
    ++flow_depth_;
  } else if (n.kind == Kind::kMapping) {
    frame.indent = static_cast<int>(e.end_mark.column);
  } else {
    // The mark of a block sequence is at its first "-", or for an anchored or
    // tagged one, at or just after it.
    size_t end = offsets_.ToByte(e.end_mark.index);
    frame.indent = static_cast<int>(e.end_mark.column);
    if (end < text_.size() && text_[end] != '-' && frame.indent > 0) --frame.indent;
  }
  stack_.push_back(frame);
}

Result<void> Reader::BeginNode(const yaml_event_t& e) {
  const Header h = HeaderOf(e);
  const bool collection = h.kind == Kind::kMapping || h.kind == Kind::kSequence;
  // The document's frame is not a level.
  if (collection && stack_.size() > static_cast<size_t>(kMaxDepth)) return TooDeep(e);
  CommentText head, line;
  CommentsBefore(e, h, head, line);
  if (Result<void> added = AddNode(e, h, head.view(), line.view()); !added) return added;
  if (collection) {
    OpenCollection(e, (h.style & kFlowStyle) != 0);
  } else {
    EndScalar(e);
  }
  return {};
}

void Reader::EndCollection(const yaml_event_t& e) {
  Frame frame = stack_.back();
  stack_.pop_back();
  Node& n = *frame.node;
  std::vector<Node>& kids = Children(stack_.size());
  if (n.kind == Kind::kMapping && kids.size() >= 2) SettleLastPair(kids);
  doc_.PlaceChildren(n, kids);
  kids.clear();
  if (frame.flow) {
    if (--flow_depth_ == 0) {
      doc_.AppendComment(n, CommentPlace::kLine, flow_comments_.view(), ' ');
      flow_comments_.clear();
    }
    MarkLast(static_cast<int>(e.end_mark.line));
    cursor_ = std::max(cursor_, offsets_.ToByte(e.end_mark.index));
    cursor_line_ = static_cast<int>(e.end_mark.line);
    tail_.clear();
    return;
  }
  if (doc_.Children(n).empty()) {
    tail_.clear();
  } else {
    tail_.push_back(Level{frame.indent, n});
  }
  has_last_ = false;
  last_node_line_ = -1;
}

Result<void> Reader::Run() {
  Result<Parser> made = NewParser(text_);
  if (!made) return Fail(made.error());
  yaml_parser_t& parser = **made;
  stack_.reserve(16);
  scratch_.reserve(16);
  anchors_.reserve(256);
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser, &ev.e)) return Fail(SyntaxError(parser, LinesIn(text_)));
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT: {
        ScanGap(e.start_mark);
        doc_.top().kind = Kind::kDocument;
        stack_.push_back(Frame{&doc_.top()});
        scratch_.resize(1);
        break;
      }
      case YAML_DOCUMENT_END_EVENT: {
        Result<void> ended = CheckDocumentEnd(parser, e, LinesIn(text_));
        if (!ended) return Fail(ended.error());
        ScanGap(e.start_mark);
        Distribute(stack_.back(), nullptr);
        doc_.AppendComment(doc_.top(), CommentPlace::kFoot, next_line_comment_.view());
        doc_.PlaceChildren(doc_.top(), Children(0));
        return {};
      }
      case YAML_ALIAS_EVENT:
      case YAML_SCALAR_EVENT:
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        ScanGap(e.start_mark);
        auto begun = BeginNode(e);
        if (!begun) return Fail(begun.error());
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        ScanGap(e.start_mark);
        EndCollection(e);
        break;
      default:
        break;
    }
  }
}

// Whether the text `parser` reads reads to the data of `expected` (see
// ReadsAs). Once the data differ the rest is still parsed, so that text Read
// would refuse fails here too, with the same error.
Result<bool> CompareRead(yaml_parser_t& parser, const Document& expected, const LineOf& line_of,
                         const std::function<std::optional<Error>()>& input_error) {
  // The open collections (and the document) of `expected`, with the child the
  // next node must match; once the data differ, only how many.
  struct Open {
    std::span<const Node> children;
    size_t next;
  };
  std::vector<Open> open;
  size_t depth = 0;
  bool same = true;
  NameSet anchors;
  const Node& top = expected.top();
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser, &ev.e)) {
      if (std::optional<Error> failed = input_error(); failed) return Fail(*failed);
      return Fail(SyntaxError(parser, line_of));
    }
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return top.kind == Kind::kNone;
      case YAML_DOCUMENT_START_EVENT:
        same = top.kind == Kind::kDocument;
        if (same) open.push_back(Open{expected.Children(top), 0});
        break;
      case YAML_DOCUMENT_END_EVENT: {
        Result<void> ended = CheckDocumentEnd(parser, e, line_of);
        if (!ended) {
          if (std::optional<Error> failed = input_error(); failed) return Fail(*failed);
          return Fail(ended.error());
        }
        return same && open.back().next == open.back().children.size();
      }
      case YAML_ALIAS_EVENT:
      case YAML_SCALAR_EVENT:
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const Header h = HeaderOf(e);
        const bool collection = h.kind == Kind::kMapping || h.kind == Kind::kSequence;
        if (collection && depth >= static_cast<size_t>(kMaxDepth)) return TooDeep(e);
        if (h.kind == Kind::kAlias && !anchors.contains(h.value)) return UnknownAnchor(h.value);
        if (!h.anchor.empty() && !anchors.contains(h.anchor)) anchors.emplace(h.anchor);
        if (collection) ++depth;
        if (!same) break;
        Open& parent = open.back();
        if (parent.next == parent.children.size()) {
          same = false;
          break;
        }
        const Node& want = parent.children[parent.next++];
        same = want.kind == h.kind && expected.Value(want) == h.value &&
               expected.Anchor(want) == h.anchor && ReadBackTag(expected, want) == h.Tag();
        if (same && collection) open.push_back(Open{expected.Children(want), 0});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        if (!same) break;
        same = open.back().next == open.back().children.size();
        open.pop_back();
        break;
      default:
        break;
    }
  }
}

// libyaml takes CR LF and a lone CR as line breaks too, and line breaks in
// scalar content read as LF; the comment and position bookkeeping here knows
// LF alone, so a text with CR is read with every one of them made a LF.
// Returns `text` itself, or `copy` made from it.
std::string_view WithLineFeeds(std::string_view text, std::string& copy) {
  if (text.find('\r') == std::string_view::npos) return text;
  copy.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      copy += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      copy += '\n';
    }
  }
  return copy;
}

// WithLineFeeds for text read in pieces from a TextReader.
class LineFeedStream {
 public:
  explicit LineFeedStream(const TextReader& reader) : reader_(reader) {}

  // Fills `buffer` with the next `size` bytes of the text, or with what is
  // left of it; 0 at its end. libyaml then reads ahead exactly as far as it
  // does in the whole text, and so reports the same error first.
  Result<size_t> Next(char* buffer, size_t size) {
    size_t out = 0;
    while (out < size) {
      Result<size_t> got = reader_(offset_, buffer + out, size - out);
      if (!got) return got;
      if (*got == 0) break;
      offset_ += *got;
      char* piece = buffer + out;
      if (!after_cr_ && std::memchr(piece, '\r', *got) == nullptr) {
        out += *got;
        continue;
      }
      for (size_t i = 0; i < *got; ++i) {
        char c = piece[i];
        if (c == '\n' && after_cr_) {
          after_cr_ = false;
          continue;
        }
        after_cr_ = c == '\r';
        buffer[out++] = after_cr_ ? '\n' : c;
      }
    }
    return out;
  }

 private:
  const TextReader& reader_;
  size_t offset_ = 0;
  bool after_cr_ = false;
};

}  // namespace

Result<Document> Read(std::string text) {
  if (text.size() > kMaxTextSize) {
    return Fail("yaml: text longer than " + std::to_string(kMaxTextSize) + " bytes");
  }
  if (text.find('\r') != std::string::npos) {
    std::string copy;
    WithLineFeeds(text, copy);
    text = std::move(copy);
  }
  Document doc(std::move(text));
  Result<void> read = Reader(doc).Run();
  if (!read) return Fail(read.error());
  return doc;
}

Result<bool> ReadsAs(const TextReader& text, const Document& expected) {
  Parser parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    delete parser.release();
    return Fail("yaml: out of memory");
  }
  struct Source {
    LineFeedStream stream;
    std::optional<Error> error;
  } source{LineFeedStream(text), {}};
  yaml_parser_set_input(
      parser.get(),
      [](void* data, unsigned char* buffer, size_t size, size_t* size_read) -> int {
        Source& s = *static_cast<Source*>(data);
        Result<size_t> got = s.stream.Next(reinterpret_cast<char*>(buffer), size);
        if (!got) {
          s.error = got.error();
          return 0;
        }
        *size_read = *got;
        return 1;
      },
      &source);
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  // A reader error names its byte offset: the text is read again up to it.
  auto line_of = [&text](size_t offset) {
    LineFeedStream again(text);
    char buffer[16384];
    size_t line = 0, done = 0;
    while (done < offset) {
      Result<size_t> got = again.Next(buffer, std::min(sizeof buffer, offset - done));
      if (!got || *got == 0) break;
      line += static_cast<size_t>(std::count(buffer, buffer + *got, '\n'));
      done += *got;
    }
    return line;
  };
  return CompareRead(*parser, expected, line_of, [&source] { return source.error; });
}

Mark Document::Position(const Node& n) const {
  // The nodes of the tree in document order, as their events come: the
  // document node is the document-start event, the others the node events.
  size_t ordinal = 0;
  bool found = &n == &top_;
  std::vector<std::span<const Node>> todo;
  if (!found && top_.kind == Kind::kDocument) todo.push_back(Children(top_));
  while (!found && !todo.empty()) {
    std::span<const Node>& rest = todo.back();
    if (rest.empty()) {
      todo.pop_back();
      continue;
    }
    const Node& next = rest.front();
    rest = rest.subspan(1);
    ++ordinal;
    found = &next == &n;
    if (!found) todo.push_back(Children(next));
  }
  if (!found || top_.kind != Kind::kDocument) return {};
  Result<Parser> made = NewParser(source());
  if (!made) return {};
  size_t seen = 0;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&**made, &ev.e)) return {};
    const yaml_event_t& e = ev.e;
    bool counts = false;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT:
        counts = ordinal == 0;
        break;
      case YAML_ALIAS_EVENT:
      case YAML_SCALAR_EVENT:
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        counts = ++seen == ordinal;
        break;
      default:
        break;
    }
    if (counts) {
      return {static_cast<int>(e.start_mark.line) + 1, static_cast<int>(e.start_mark.column) + 1};
    }
  }
}

}  // namespace tarnwick::yaml
