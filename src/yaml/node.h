// The YAML node tree: one document as read from a file, with everything the
// writer needs to put it back (entry order, scalar styles, explicit tags,
// anchors, aliases and comments), held by a Document.
#ifndef TARNWICK_YAML_NODE_H_
#define TARNWICK_YAML_NODE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::yaml {

enum class Kind : std::uint8_t {
  // No node: the top of the empty tree. A default-constructed Node is of this
  // kind.
  kNone = 0,
  kDocument,
  kSequence,
  kMapping,
  kScalar,
  kAlias,
};

// Style flags, combined with "|" in Node::style.
enum Style : std::uint8_t {
  kTaggedStyle = 1 << 0,        // the input gave an explicit tag
  kDoubleQuotedStyle = 1 << 1,  // scalars
  kSingleQuotedStyle = 1 << 2,  // scalars
  kLiteralStyle = 1 << 3,       // scalars: "|" block
  kFoldedStyle = 1 << 4,        // scalars: ">" block
  kFlowStyle = 1 << 5,          // mappings and sequences: [a, b] and {k: v}
};

// Short forms of the core tags.
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kMergeTag = "!!merge";
inline constexpr std::string_view kMapTag = "!!map";
inline constexpr std::string_view kSeqTag = "!!seq";

class Document;

// One node of a tree: 16 bytes, whose texts and children the Document holding
// it keeps. Nodes are plain values: a Node made by a Document's builder may be
// copied freely until it is placed (as a collection's child or the top), and
// belongs to that document only.
struct Node {
  Kind kind = Kind::kNone;
  std::uint8_t style = 0;  // Style flags

  bool IsZero() const { return kind == Kind::kNone; }
  bool HasStyle(Style s) const { return (style & s) != 0; }

 private:
  friend class Document;
  std::uint8_t tag_ = 0;  // a core tag's code, or kOtherTag (its text is in the extra)
  // A scalar's or alias's text (offset and size in the document's texts), or a
  // collection's or document's children (index of the first and count).
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  std::uint32_t extra_ = 0;  // 1 + index of the node's rarely used fields; 0: none
};

// Where a comment sits (see Document::Comment).
enum class CommentPlace : std::uint8_t { kHead, kLine, kFoot };

// A 1-based line and column, as the input counts them (columns in characters).
struct Mark {
  int line = 0;
  int column = 0;
};

// A tree and everything it refers to: the source text it was read from (the
// texts of its nodes are mostly views into it), the texts added later, the
// nodes in one array (the children of each collection side by side) and, out
// of line, the fields few nodes have (an explicit tag, an anchor, comments).
// Nothing is freed before the document is.
//
// References to nodes (Node&, Node*, the spans of Children) stay valid until a
// node is added (a builder, or Read); the string_views handed out stay valid
// until the document is changed. Texts in all may not exceed 4 GiB. A document
// moved from may only be destroyed or assigned to.
class Document {
 public:
  // The empty tree: what Read returns for input that holds no document.
  Document();
  // A tree for Read: `source` is kept as the text the nodes can refer to.
  explicit Document(std::string source);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The top node: for a document read from text, a node of kind kDocument
  // with exactly one child (the root) and the comments before and after it;
  // kNone for the empty tree; for a tree built by hand, whatever SetTop gave
  // (Write writes a node that is no document as a document's root).
  Node& top() { return top_; }
  const Node& top() const { return top_; }
  void SetTop(Node node) { top_ = node; }
  bool IsZero() const { return top_.IsZero(); }

  // A scalar's text; for an alias, the name of the anchor it refers to; empty
  // for the other kinds.
  std::string_view Value(const Node& n) const;
  // The node's type in short form ("!!str", "!!map", "!custom", ...). Empty in
  // a node built without one means "whatever the node reads back as".
  std::string_view Tag(const Node& n) const;
  // The name of the anchor defined on this node, or empty.
  std::string_view Anchor(const Node& n) const;
  // Comment lines, each kept with its "#", joined by "\n" (no final "\n"):
  // the lines above the node (kHead), the comment after it on the same line
  // (kLine), and the lines after it (kFoot). In a mapping the entry's head and
  // foot comments live on the key node; a document's are those before and
  // after its root.
  std::string_view Comment(const Node& n, CommentPlace place) const;
  // A document has exactly one child (the root); a mapping has key and value
  // nodes alternating, in file order; a sequence has its items in order;
  // scalars and aliases have none.
  std::span<Node> Children(const Node& n);
  std::span<const Node> Children(const Node& n) const;
  // A mapping or sequence in block style with at least one child: one whose
  // content is written on lines of its own, below its key or dash.
  bool IsBlockCollection(const Node& n) const {
    return (n.kind == Kind::kMapping || n.kind == Kind::kSequence) && !n.HasStyle(kFlowStyle) &&
           !Children(n).empty();
  }
  // The text the document was read from; empty for one built by hand.
  std::string_view source() const;
  // Where node `n` of the tree under top() starts in source(): its line and
  // column, worked out again from the text (in time proportional to it), so
  // nothing is kept per node. Meant for the tree as Read made it (the document
  // node, its root, and what lies below); {0, 0} for a node not in the tree.
  Mark Position(const Node& n) const;

  // Setters. A text that is not already the document's (a view into source()
  // or one it handed out) is copied in.
  void SetValue(Node& n, std::string_view value);
  void SetTag(Node& n, std::string_view tag);
  void SetAnchor(Node& n, std::string_view anchor);
  void SetComment(Node& n, CommentPlace place, std::string_view text);
  // Adds `line` to a comment, after `separator` when the comment is not
  // empty; an empty `line` adds nothing.
  void AppendComment(Node& n, CommentPlace place, std::string_view line, char separator = '\n');

  // Builders for trees made by hand (the writer turns them into text). A
  // collection's children are copied in, as they are, side by side.

  // A plain scalar. With an empty `tag` the tag is what the text resolves to.
  Node NewScalar(std::string_view value, std::string_view tag = {});
  // A "!!str" scalar. The writer quotes it when its plain form would read back
  // as something else ("", "true", "1.0", "a: b", ...).
  Node NewString(std::string_view value);
  // A block mapping of keys and values alternating.
  Node NewMapping(std::span<const Node> entries = {});
  Node NewMapping(std::initializer_list<Node> entries) { return NewMapping(Span(entries)); }
  // Gives `parent` (a collection or document) `children` instead of those it
  // had, copied in as they are.
  void PlaceChildren(Node& parent, std::span<const Node> children);

 private:
  struct TextRef {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  enum Field : int;
  static std::span<const Node> Span(std::initializer_list<Node> list) {
    return {list.begin(), list.size()};
  }
  // A collection or document `kind` over `children`, with no tag.
  Node NewParent(Kind kind, std::span<const Node> children);
  std::string_view Text(TextRef ref) const;
  bool InSource(std::string_view text) const;
  TextRef Keep(std::string_view text);
  // A rarely used field of `n` (see node.cc); an empty text for one it lacks.
  TextRef GetField(const Node& n, int field) const;
  // Sets it; an empty text is not added to a node without that field.
  void SetField(Node& n, int field, TextRef ref);

  struct Impl;
  Node top_;
  std::unique_ptr<Impl> impl_;
};

// The tag `n` reads back with once written: its own, or for a node without
// one, what a plain scalar's text resolves to ("!!str" for a quoted or block
// scalar), "!!map" or "!!seq"; none for an alias or a document.
std::string_view ReadBackTag(const Document& doc, const Node& n);

// True when `a` of `da` and `b` of `db` hold the same data: node for node the
// same kind, the same value (a scalar's text, the anchor name of an alias),
// the same anchor, the same ReadBackTag, and the same number of children.
// Styles, comments and positions do not count. Works without recursion,
// however deep the trees.
bool SameData(const Document& da, const Node& a, const Document& db, const Node& b);

// The value node of the first entry of `mapping` whose key's text is exactly
// `key` (the key's kind, style and tag do not count). Null when `mapping` is
// not a mapping or no key matches. Keys brought in by a merge key ("<<") are
// not looked at, and aliases are not followed.
Node* FindValue(Document& doc, const Node& mapping, std::string_view key);
const Node* FindValue(const Document& doc, const Node& mapping, std::string_view key);

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_NODE_H_
