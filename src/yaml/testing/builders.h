// Node builders that only tests use, for trees the program never builds: the
// program builds its trees from strings and mappings alone
// (Document::NewString, Document::NewMapping). Test code only.
#ifndef TARNWICK_YAML_TESTING_BUILDERS_H_
#define TARNWICK_YAML_TESTING_BUILDERS_H_

#include <initializer_list>
#include <span>
#include <string_view>

#include "yaml/node.h"

namespace tarnwick::yaml {

// An alias of the anchor `name`.
inline Node NewAlias(Document& doc, std::string_view name) {
  Node n;
  n.kind = Kind::kAlias;
  doc.SetValue(n, name);
  return n;
}

// A block sequence of `items`, copied in side by side.
inline Node NewSequence(Document& doc, std::span<const Node> items = {}) {
  Node n;
  n.kind = Kind::kSequence;
  doc.PlaceChildren(n, items);
  doc.SetTag(n, kSeqTag);
  return n;
}
inline Node NewSequence(Document& doc, std::initializer_list<Node> items) {
  return NewSequence(doc, std::span<const Node>(items.begin(), items.size()));
}

// A document node holding `root`.
inline Node NewDocument(Document& doc, Node root) {
  Node n;
  n.kind = Kind::kDocument;
  doc.PlaceChildren(n, {&root, 1});
  return n;
}

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_TESTING_BUILDERS_H_
