#include "yaml/node.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>
#include <vector>

#include "sys/prefault.h"
#include "yaml/events.h"
#include "yaml/schema.h"

namespace tarnwick::yaml {

// Nodes are many; what few of them have lives out of line.
static_assert(sizeof(Node) == 16);

namespace {

// Appends `items` (which must not lie in `to`) and returns the index of the
// first.
template <typename T>
size_t Append(std::vector<T>& to, std::span<const T> items) {
  size_t first = to.size();
  to.insert(to.end(), items.begin(), items.end());
  return first;
}

// The codes of Node::tag_: 0 for none, then the core tags, then any other.
constexpr std::string_view kCoreTags[] = {
    {}, kNullTag, kBoolTag, kIntTag, kFloatTag, kStrTag, kTimestampTag, kMergeTag, kMapTag, kSeqTag,
};
constexpr std::uint8_t kOtherTag = std::size(kCoreTags);

std::uint8_t TagCode(std::string_view tag) {
  if (tag.empty()) return 0;
  // Nearly every node has a core tag; comparing the third character first
  // spares most of the comparisons.
  for (std::uint8_t i = 1; i < kOtherTag; ++i) {
    if (kCoreTags[i].size() == tag.size() && kCoreTags[i][2] == tag[2] && kCoreTags[i] == tag) {
      return i;
    }
  }
  return kOtherTag;
}

}  // namespace

// A node's rarely used fields are a record in Impl::extras: a word of flags
// (1 << Field) and, for each field present, in the order of the flags, its
// text's offset and size. Most such nodes have one field, so a record is
// mostly three words. A field added to a record that is not the last is added
// to a copy at the end (the old one stays unused): the reader adds a node's
// fields together, but for foot comments, so few records are copied.
enum Document::Field : int { kTagField, kAnchorField, kCommentFields, kFields = 5 };

struct Document::Impl {
  std::string source;
  std::vector<char> added;  // texts kept after the source's, at offsets from source.size()
  std::vector<Node> nodes;
  std::vector<std::uint32_t> extras;
  // The bytes at the start of nodes' storage whose pages are backed, while its
  // capacity is `backed_capacity` (another capacity is another array).
  size_t backed = 0;
  size_t backed_capacity = 0;

  // Before `count` nodes are appended to `nodes`: backs the pages they go to,
  // and those of the next 256 KiB, in one call (sys::PrefaultForWrite) rather
  // than a page fault each, so that a large tree's node array costs a call per
  // 64 pages. Its gain is measured with the reservation's, in the constructor.
  void MakeRoom(size_t count);
};

void Document::Impl::MakeRoom(size_t count) {
  constexpr size_t kAhead = 256 << 10;
  const size_t end = (nodes.size() + count) * sizeof(Node);
  const size_t room = nodes.capacity() * sizeof(Node);
  // An array that moves to a larger one is copied there, which touches its pages.
  if (end > room) return;
  if (backed_capacity != nodes.capacity()) {
    backed_capacity = nodes.capacity();
    backed = nodes.size() * sizeof(Node);
  }
  if (end <= backed) return;
  const size_t upto = std::min(room, end + kAhead);
  sys::PrefaultForWrite(reinterpret_cast<char*>(nodes.data()) + backed, upto - backed);
  backed = upto;
}

Document::Document() : impl_(std::make_unique<Impl>()) {}

Document::Document(std::string source) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  // Room for a node per 4 bytes of the text, which deploy files do not reach
  // (they hold one per 8 to 16): the array then never moves to a larger one,
  // whose pages its copy would touch afresh while the old ones are still held.
  // Only address space is taken (64 MiB at most); pages are backed as the
  // nodes arrive. Denser text (a flow sequence of one-letter items) and
  // larger text make the array grow as usual.
  // Measured with bench/deploy_hd.sh (a 4 MiB deploy file) and `perf stat -e
  // page-faults` on its --hd run: this reservation with the backing ahead of
  // MakeRoom (and the source read straight into its string) took a run from
  // 5,333 page faults to 1,020, 63 % of the former in the array's doubling, and
  // the rewrite's own CPU time from 1.69 to 1.38 times the verified libyaml
  // floor's (interleaved `perf stat` task-clock medians, 25 to 30 rounds).
  constexpr size_t kMostReserved = (64 << 20) / sizeof(Node);
  const size_t size = impl_->source.size();
  impl_->nodes.reserve(std::min(size / 4, kMostReserved));
  // The same for the texts kept beside the source (values written otherwise
  // than they read, joined comments) and the out-of-line records, which
  // deploy files keep well within these.
  impl_->added.reserve(std::min(size / 2, kMostReserved * sizeof(Node)));
  impl_->extras.reserve(std::min(size / 16, kMostReserved));
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::string_view Document::Text(TextRef ref) const {
  if (ref.size == 0) return {};
  const std::string& source = impl_->source;
  if (ref.offset < source.size()) return std::string_view(source).substr(ref.offset, ref.size);
  return std::string_view(impl_->added.data() + (ref.offset - source.size()), ref.size);
}

bool Document::InSource(std::string_view text) const {
  const std::string& source = impl_->source;
  return text.data() >= source.data() && text.data() + text.size() <= source.data() + source.size();
}

Document::TextRef Document::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (InSource(text)) {
    return {static_cast<std::uint32_t>(text.data() - impl_->source.data()),
            static_cast<std::uint32_t>(text.size())};
  }
  // Added texts never change, so one of them is kept as it is.
  const char* added = impl_->added.data();
  if (added != nullptr && text.data() >= added &&
      text.data() + text.size() <= added + impl_->added.size()) {
    return {static_cast<std::uint32_t>(impl_->source.size() + (text.data() - added)),
            static_cast<std::uint32_t>(text.size())};
  }
  size_t at = impl_->source.size() + Append<char>(impl_->added, text);
  return {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(text.size())};
}

Document::TextRef Document::GetField(const Node& n, int field) const {
  if (n.extra_ == 0) return {};
  const std::vector<std::uint32_t>& words = impl_->extras;
  size_t record = n.extra_ - 1;
  std::uint32_t flags = words[record];
  if ((flags & (1u << field)) == 0) return {};
  size_t at = record + 1 + 2 * std::popcount(flags & ((1u << field) - 1));
  return {words[at], words[at + 1]};
}

void Document::SetField(Node& n, int field, TextRef ref) {
  std::vector<std::uint32_t>& words = impl_->extras;
  const std::uint32_t bit = 1u << field;
  if (n.extra_ == 0) {
    if (ref.size == 0) return;
    const std::uint32_t fresh[] = {bit, ref.offset, ref.size};
    n.extra_ = static_cast<std::uint32_t>(Append<std::uint32_t>(words, fresh) + 1);
    return;
  }
  size_t record = n.extra_ - 1;
  std::uint32_t flags = words[record];
  size_t at = record + 1 + 2 * std::popcount(flags & (bit - 1));
  if ((flags & bit) == 0) {
    if (ref.size == 0) return;
    size_t end = record + 1 + 2 * std::popcount(flags);
    if (end != words.size()) {
      // Copied to the end, where it can grow.
      std::uint32_t copy[1 + 2 * kFields];
      std::copy(words.data() + record, words.data() + end, copy);
      size_t moved = Append<std::uint32_t>(words, {copy, end - record});
      at += moved - record;
      record = moved;
      end = words.size();
      n.extra_ = static_cast<std::uint32_t>(record + 1);
    }
    words.resize(end + 2);
    std::copy_backward(words.data() + at, words.data() + end, words.data() + end + 2);
    words[record] |= bit;
  }
  words[at] = ref.offset;
  words[at + 1] = ref.size;
}

std::string_view Document::Value(const Node& n) const {
  if (n.kind != Kind::kScalar && n.kind != Kind::kAlias) return {};
  return Text(TextRef{n.a_, n.b_});
}

std::string_view Document::Tag(const Node& n) const {
  if (n.tag_ != kOtherTag) return kCoreTags[n.tag_];
  return Text(GetField(n, kTagField));
}

std::string_view Document::Anchor(const Node& n) const { return Text(GetField(n, kAnchorField)); }

std::string_view Document::Comment(const Node& n, CommentPlace place) const {
  return Text(GetField(n, kCommentFields + static_cast<int>(place)));
}

std::span<Node> Document::Children(const Node& n) {
  if (n.kind != Kind::kMapping && n.kind != Kind::kSequence && n.kind != Kind::kDocument) {
    return {};
  }
  return {impl_->nodes.data() + n.a_, n.b_};
}

std::span<const Node> Document::Children(const Node& n) const {
  return const_cast<Document*>(this)->Children(n);
}

void Document::SetValue(Node& n, std::string_view value) {
  TextRef ref = Keep(value);
  n.a_ = ref.offset;
  n.b_ = ref.size;
}

void Document::SetTag(Node& n, std::string_view tag) {
  n.tag_ = TagCode(tag);
  SetField(n, kTagField, n.tag_ == kOtherTag ? Keep(tag) : TextRef{});
}

void Document::SetAnchor(Node& n, std::string_view anchor) {
  SetField(n, kAnchorField, Keep(anchor));
}

void Document::SetComment(Node& n, CommentPlace place, std::string_view text) {
  SetField(n, kCommentFields + static_cast<int>(place), Keep(text));
}

void Document::AppendComment(Node& n, CommentPlace place, std::string_view line, char separator) {
  if (line.empty()) return;
  const int field = kCommentFields + static_cast<int>(place);
  TextRef ref = GetField(n, field);
  if (ref.size == 0) {
    SetField(n, field, Keep(line));
    return;
  }
  // A comment at the end of the added texts grows where it is; any other is
  // copied there first. A comment gathers its lines in a few runs, so each is
  // copied a few times at most.
  std::vector<char>& added = impl_->added;
  size_t end = impl_->source.size() + added.size();
  if (ref.offset + ref.size != end || ref.offset < impl_->source.size()) {
    std::string copy(Text(ref));
    ref.offset = static_cast<std::uint32_t>(impl_->source.size() + Append<char>(added, copy));
  }
  added.push_back(separator);
  Append<char>(added, line);
  ref.size += static_cast<std::uint32_t>(1 + line.size());
  SetField(n, field, ref);
}

Node Document::NewScalar(std::string_view value, std::string_view tag) {
  Node n;
  n.kind = Kind::kScalar;
  SetTag(n, tag.empty() ? ResolvePlainTag(value) : tag);
  SetValue(n, value);
  return n;
}

Node Document::NewString(std::string_view value) { return NewScalar(value, kStrTag); }

std::string_view Document::source() const { return impl_->source; }

void Document::PlaceChildren(Node& parent, std::span<const Node> children) {
  impl_->MakeRoom(children.size());
  parent.a_ = static_cast<std::uint32_t>(Append<Node>(impl_->nodes, children));
  parent.b_ = static_cast<std::uint32_t>(children.size());
}

Node Document::NewParent(Kind kind, std::span<const Node> children) {
  Node n;
  n.kind = kind;
  PlaceChildren(n, children);
  return n;
}

Node Document::NewMapping(std::span<const Node> entries) {
  Node n = NewParent(Kind::kMapping, entries);
  n.tag_ = TagCode(kMapTag);
  return n;
}

std::string_view ReadBackTag(const Document& doc, const Node& n) {
  std::string_view tag = doc.Tag(n);
  if (!tag.empty()) return tag;
  switch (n.kind) {
    case Kind::kScalar:
      return n.HasStyle(kDoubleQuotedStyle) || n.HasStyle(kSingleQuotedStyle) ||
                     n.HasStyle(kLiteralStyle) || n.HasStyle(kFoldedStyle)
                 ? kStrTag
                 : ResolvePlainTag(doc.Value(n));
    case Kind::kMapping:
      return kMapTag;
    case Kind::kSequence:
      return kSeqTag;
    default:
      return {};
  }
}

bool SameData(const Document& da, const Node& a, const Document& db, const Node& b) {
  std::vector<std::pair<const Node*, const Node*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    std::span<const Node> xs = da.Children(*x), ys = db.Children(*y);
    if (x->kind != y->kind || da.Value(*x) != db.Value(*y) || da.Anchor(*x) != db.Anchor(*y) ||
        ReadBackTag(da, *x) != ReadBackTag(db, *y) || xs.size() != ys.size()) {
      return false;
    }
    for (size_t i = xs.size(); i-- > 0;) todo.emplace_back(&xs[i], &ys[i]);
  }
  return true;
}

const Node* FindValue(const Document& doc, const Node& mapping, std::string_view key) {
  if (mapping.kind != Kind::kMapping) return nullptr;
  std::span<const Node> entries = doc.Children(mapping);
  for (size_t i = 0; i + 1 < entries.size(); i += 2) {
    if (doc.Value(entries[i]) == key) return &entries[i + 1];
  }
  return nullptr;
}

Node* FindValue(Document& doc, const Node& mapping, std::string_view key) {
  return const_cast<Node*>(FindValue(static_cast<const Document&>(doc), mapping, key));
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
