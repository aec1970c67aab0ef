// Read: libyaml's event parser gives the syntax; the tree and the comments
// (comments.cc) are ours. Each collection's children gather in a scratch
// vector for its depth, and move into the document side by side when it ends.

#include "yaml/reader.h"
#include "sys/limits.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::yaml {

namespace {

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

}  // namespace

// Adds a child to the innermost open node.
Node& Reader::AddChild() {
  Frame& parent = stack_.back();
  std::vector<Node>& kids = Gathered(stack_.size() - 1);
  if (parent.node->kind == Kind::kMapping && kids.size() % 2 == 0 && kids.size() >= 2) {
    SettleLastPair(kids);
  }
  tail_.clear();
  return kids.emplace_back();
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
  // Most nodes have no comments, and a new one has none to clear.
  if (!head.empty()) doc_.SetComment(n, CommentPlace::kHead, head);
  if (!line.empty()) doc_.SetComment(n, CommentPlace::kLine, line);
  if (h.kind == Kind::kAlias && !anchors_.contains(h.value)) {
    return UnknownAnchor(h.value);
  }
  if (!h.anchor.empty()) {
    // Most anchors come first ("&name"), at the node's start: a view of that.
    size_t at = offsets_.ToByte(e.start_mark.index) + 1;
    bool first =
        at <= text_.size() && text_[at - 1] == '&' && text_.substr(at).starts_with(h.anchor);
    doc_.SetAnchor(n, first ? text_.substr(at, h.anchor.size()) : h.anchor);
    anchors_.emplace(h.anchor);
  }
  return {};
}

// Bookkeeping after a scalar or alias: where the text resumes, and which
// node takes a comment later on its line.
void Reader::EndScalar(const yaml_event_t& e) {
  size_t start = offsets_.ToByte(e.start_mark.index);
  size_t end = offsets_.ToByte(e.end_mark.index);
  Node& n = Gathered(stack_.size() - 1).back();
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
  Node& n = Gathered(stack_.size() - 1).back();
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
  if (collection && stack_.size() > static_cast<size_t>(sys::kMaxYamlDepth)) return TooDeep(e);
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
  std::vector<Node>& kids = Gathered(stack_.size());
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
        doc_.PlaceChildren(doc_.top(), Gathered(0));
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

Result<Document> Read(std::string text) {
  if (text.size() > sys::kMaxYamlTextSize) {
    return Fail("yaml: text longer than " + std::to_string(sys::kMaxYamlTextSize) + " bytes");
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

}  // namespace tarnwick::yaml
