// The reader's state, shared by its two halves: building the tree
// (reader.cc) and attaching the comments (comments.cc). Private to this
// library.
#ifndef TARNWICK_YAML_READER_H_
#define TARNWICK_YAML_READER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/events.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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

// Reads one document's source into its tree: the tree is built in reader.cc,
// the comments found and attached in comments.cc.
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
  // The children gathered so far for stack_[depth].
  std::vector<Node>& Gathered(size_t depth) { return scratch_[depth]; }
  void MarkLast(int line) {
    has_last_ = true;
    last_depth_ = stack_.size() - 1;
    last_index_ = Gathered(last_depth_).size() - 1;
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

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_READER_H_
