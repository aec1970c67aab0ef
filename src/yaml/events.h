// What the walks over libyaml's events share: reading the tree (reader.cc),
// comparing a text with a tree (read_back.cc) and finding a node's position
// (node.cc). Private to this library.
#ifndef TARNWICK_YAML_EVENTS_H_
#define TARNWICK_YAML_EVENTS_H_

#include <yaml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "yaml/yaml.h"

namespace tarnwick::yaml {

struct ParserDeleter {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};

using Parser = std::unique_ptr<yaml_parser_t, ParserDeleter>;

// Owns one parsed event.
struct Event {
  yaml_event_t e;  // yaml_parser_parse fills it, also when it fails
  ~Event() { yaml_event_delete(&e); }
};

// A parser of UTF-8 `text`, which must outlive it.
Result<Parser> NewParser(std::string_view text);

// The line breaks (0-based line) before byte `offset` of a text with line
// feeds only, for the errors libyaml's reader reports by byte offset.
using LineOf = std::function<size_t(size_t offset)>;

// LineOf for a text held whole.
LineOf LinesIn(std::string_view text);

// "yaml: line N: <problem>" for the parser's failure.
Error SyntaxError(const yaml_parser_t& p, const LineOf& line_of);

// A document without "..." ends only where a new one starts or the input ends.
// Anything else there (such as a key indented less than the root's) is text of
// this document that cannot be read: an error, not text to drop. The next
// document is not looked into.
Result<void> CheckDocumentEnd(yaml_parser_t& parser, const yaml_event_t& end,
                              const LineOf& line_of);

// The failure for a collection that starts one level deeper than sys::kMaxYamlDepth.
std::unexpected<Error> TooDeep(const yaml_event_t& e);

std::unexpected<Error> UnknownAnchor(std::string_view name);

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

Header HeaderOf(const yaml_event_t& e);

// libyaml takes CR LF and a lone CR as line breaks too, and line breaks in
// scalar content read as LF; the comment and position bookkeeping here knows
// LF alone, so a text with CR is read with every one of them made a LF.
// Returns `text` itself, or `copy` made from it.
std::string_view WithLineFeeds(std::string_view text, std::string& copy);

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_EVENTS_H_
