// What YAML's core schema says of a text, as this library applies it: the tag
// a plain scalar resolves to, the short and long forms of a tag, and which
// anchor names can be written.
#ifndef TARNWICK_YAML_SCHEMA_H_
#define TARNWICK_YAML_SCHEMA_H_

#include <string>
#include <string_view>

namespace tarnwick::yaml {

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

#endif  // TARNWICK_YAML_SCHEMA_H_
