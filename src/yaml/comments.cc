// The reader's comments. libyaml drops them, so they are recovered from the
// source text in the gaps between events (no comment can lie inside an
// event's span, except on a block scalar's header line) and attached by their
// position:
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

#include "yaml/reader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::yaml {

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
        doc_.AppendComment(Gathered(last_depth_)[last_index_], CommentPlace::kLine, comment, ' ');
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

// Called when a mapping's last entry is complete: a key's line comment goes
// after a value that is written on the key's line. A collection as a key has
// a line of its own ("? [a] # c"), and keeps its comment.
void Reader::SettleLastPair(std::vector<Node>& entries) {
  Node& key = entries[entries.size() - 2];
  Node& value = entries.back();
  std::string_view comment = doc_.Comment(key, CommentPlace::kLine);
  if (!comment.empty() && doc_.Children(key).empty() && !doc_.IsBlockCollection(value) &&
      doc_.Comment(value, CommentPlace::kLine).empty()) {
    doc_.SetComment(value, CommentPlace::kLine, comment);
    doc_.SetComment(key, CommentPlace::kLine, {});
  }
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
    std::vector<Node>& kids = Gathered(stack_.size() - 1);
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
  std::vector<Node>& siblings = Gathered(stack_.size() - 1);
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

}  // namespace tarnwick::yaml
