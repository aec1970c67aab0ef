// The YAML node tree: one document as read from a file, with everything the
// writer needs to put it back (entry order, scalar styles, explicit tags,
// anchors, aliases and comments).
#ifndef TARNWICK_YAML_NODE_H_
#define TARNWICK_YAML_NODE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::yaml {

enum class Kind : std::uint8_t {
  // The empty tree: what Read returns for input that holds no document. A
  // default-constructed Node is of this kind.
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

struct Node {
  Node() = default;
  // Trees are moved, not copied: a copy would recurse once per level.
  Node(const Node&) = delete;
  Node(Node&&) = default;
  Node& operator=(const Node&) = delete;
  Node& operator=(Node&&) = default;
  // Drops the children without recursion, however deep the tree.
  ~Node();

  Kind kind = Kind::kNone;
  std::uint8_t style = 0;  // Style flags

  // The node's type in short form ("!!str", "!!map", "!custom", ...). Empty in
  // a node built by hand means "whatever the node reads back as".
  std::string tag;
  // A scalar's text; for an alias, the name of the anchor it refers to; empty
  // for the other kinds.
  std::string value;
  // The name of the anchor defined on this node, or empty.
  std::string anchor;
  // For an alias made by Read: the node carrying the anchor it refers to. Valid
  // only while no `content` vector of the tree is changed in size (the writer
  // never uses it; it goes by `value`).
  const Node* alias = nullptr;

  // A document has exactly one child (the root); a mapping has key and value
  // nodes alternating, in file order; a sequence has its items in order.
  std::vector<Node> content;

  // Comment lines, each kept with its "#", joined by "\n" (no final "\n"):
  // the lines above the node, the comment after it on the same line, and the
  // lines after it. In a mapping the entry's head and foot comments live on
  // the key node; a document's are those before and after its root.
  std::string head_comment;
  std::string line_comment;
  std::string foot_comment;

  // 1-based position of the node's first character in the input; 0 when built.
  int line = 0;
  int column = 0;

  bool IsZero() const { return kind == Kind::kNone; }
  bool HasStyle(Style s) const { return (style & s) != 0; }
};

// The tag `n` reads back with once written: its own, or for a node without
// one, what a plain scalar's text resolves to ("!!str" for a quoted or block
// scalar), "!!map" or "!!seq"; none for an alias or a document.
std::string_view ReadBackTag(const Node& n);

// True when `a` and `b` hold the same data: node for node the same kind, the
// same value (a scalar's text, the anchor name of an alias), the same anchor,
// the same ReadBackTag, and the same number of children. Styles, comments and
// positions do not count. Works without recursion, however deep the trees.
bool SameData(const Node& a, const Node& b);

// Builders for trees made by hand (the writer turns them into text).

// A plain scalar. With an empty `tag` the tag is what the text resolves to.
Node NewScalar(std::string value, std::string_view tag = {});
// A "!!str" scalar. The writer quotes it when its plain form would read back
// as something else ("", "true", "1.0", "a: b", ...).
Node NewString(std::string value);
// An empty block mapping / block sequence.
Node NewMapping();
Node NewSequence();
// A document node holding `root`.
Node NewDocument(Node root);
// Appends one key/value entry to a mapping.
void AppendPair(Node& mapping, Node key, Node value);

// The value node of the first entry of `mapping` whose key's text is exactly
// `key` (the key's kind, style and tag do not count). Null when `mapping` is
// not a mapping or no key matches. Keys brought in by a merge key ("<<") are
// not looked at, and aliases are not followed.
Node* FindValue(Node& mapping, std::string_view key);
const Node* FindValue(const Node& mapping, std::string_view key);

// The tag a plain scalar with this text resolves to: "!!null", "!!bool",
// "!!int", "!!float", "!!timestamp", "!!merge" (only for "<<") or "!!str".
std::string_view ResolvePlainTag(std::string_view text);

// The short form of a tag: "tag:yaml.org,2002:x" becomes "!!x"; any other tag
// is returned unchanged.
std::string ShortTag(std::string_view tag);
// The long form: "!!x" becomes "tag:yaml.org,2002:x"; others unchanged.
std::string LongTag(std::string_view tag);

// True when `name` may be written as an anchor or alias name: one or more
// ASCII letters, digits, "_" or "-".
bool IsValidAnchorName(std::string_view name);

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_NODE_H_
