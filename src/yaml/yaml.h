// Reading and writing YAML text as a node tree (node.h) that keeps comments,
// styles, tags, anchors and aliases.
#ifndef TARNWICK_YAML_YAML_H_
#define TARNWICK_YAML_YAML_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/limits.h"
#include "yaml/node.h"

namespace tarnwick::yaml {

// Parses the first document of `text` into a Document, which keeps `text`:
// most of its nodes' texts are views into it. Nothing after the first
// document is read or checked, except that a document without an end marker
// ("...") must be followed by the end of the input or by the start of another
// document: other text there is an error, never dropped. Input without any
// document (empty, or only comments and blank lines) gives the empty tree
// (top() of Kind::kNone). Duplicate keys are kept as they are. The text is
// UTF-8 (a byte-order mark is allowed).
//
// Errors: "yaml: line N: <problem>" for a syntax error (N is 1-based, the
// problem in libyaml's words) and for collections nested more than sys::kMaxYamlDepth
// levels deep ("yaml: line N: collections nested more than 10000 levels
// deep", N the line where the level too many starts), and "yaml: unknown
// anchor '<name>' referenced" for an alias used before any anchor of that
// name; "yaml: text longer than 2147483648 bytes" past sys::kMaxYamlTextSize. Memory
// and time grow in proportion to the text, but for one cost of libyaml's
// scanner: each token inside flow collections takes time in proportion to how
// deeply they are nested there.
Result<Document> Read(std::string text);

// Text read in pieces: fills `buffer` with up to `size` bytes of the text,
// starting at byte `offset`, and returns how many (0 only at the end of the
// text). The offsets asked for follow each other, but may start over at 0.
using TextReader = std::function<Result<size_t>(size_t offset, char* buffer, size_t size)>;

// Whether Read of the text that `text` reads, in pieces, in order, gives a
// tree with the same data as `expected` (SameData of the tops), found without
// building that tree: node for node as the events come, with nothing kept per
// node and comments not looked at, and only what libyaml buffers held. Fails
// as Read fails for text it cannot read; a failure of `text` is returned as it
// is.
Result<bool> ReadsAs(const TextReader& text, const Document& expected);

// The text of a tree in this library's layout: four-column indentation, no
// document markers or directives, styles, tags, anchors and comments kept,
// nothing wrapped, a line feed after the last line. The top of `doc` is a
// document node, or any other node, which is then written as a document's
// root. The empty tree gives the empty text.
//
// A scalar keeps its style where its text allows (a plain one whose text
// would read back differently is quoted: "", "true" or "a: b" as strings),
// and a tag is written where the node would otherwise read back as another
// type, so the text always reads back to the same kinds, tags and texts.
//
// Fails with "yaml: <reason>" for a tree that cannot be written: an anchor
// or alias name other than ASCII letters, digits, "_" and "-" ("yaml: alias
// value must contain alphanumerical characters only"), text that is not
// UTF-8, a comment holding a control character or a line break other than the
// line feeds between its lines (U+0085, U+2028 and U+2029 end a line too), a
// mapping with a key but no value, a document with two roots, collections
// nested more than sys::kMaxYamlDepth levels deep ("yaml: collections nested more than
// 10000 levels deep"), and text that grows past `max_size` bytes ("yaml: text
// longer than <max_size> bytes"; a line or so more may have been produced when
// it stops). Comments are indented to their node's level, so a tree read from
// text of n bytes may write as up to about n times the deepest indentation.
Result<std::string> Write(const Document& doc, size_t max_size = SIZE_MAX);

// Receives written text in pieces, in order; returns false to stop the writer.
using TextSink = std::function<bool(std::string_view piece)>;

// Write, handing the text to `sink` in pieces of about 64 KiB as it is made,
// so that it is never held whole. Fails as Write does, after the part of the
// text made so far has been handed over, or with "yaml: output stopped" when
// `sink` returns false.
Result<void> Write(const Document& doc, const TextSink& sink, size_t max_size = SIZE_MAX);

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_YAML_H_
