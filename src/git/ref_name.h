// The rules git holds reference names to: which names it accepts, which it
// reads from a file at all, and which are pseudo references.
#ifndef TARNWICK_GIT_REF_NAME_H_
#define TARNWICK_GIT_REF_NAME_H_

#include <string_view>

namespace tarnwick::git {

// What the full name of every tag reference begins with.
inline constexpr std::string_view kTagsPrefix = "refs/tags/";

// Whether `name` is a reference name git accepts (git check-ref-format): one or
// more components separated by "/", none of them empty, beginning with ".",
// ending with ".lock", or holding "..", "@{", a control character (codes 0 to
// 31 and 127) or any of ~ ^ : ? * [ \ and blank; the whole not ending with "."
// and not the single character "@"; and at least two components unless
// `allow_one_level` (as for HEAD).
bool IsValidReferenceName(std::string_view name, bool allow_one_level = false);

// Whether `name` is in the form of a pseudo reference (HEAD, ORIG_HEAD, ...).
bool IsPseudoRefName(std::string_view name);

// Whether git may read a reference of this name from a file at all: below
// refs/ without an empty, "." or ".." component, or a pseudo reference's name.
bool IsSafeReferenceName(std::string_view name);

// IsValidReferenceName for a name that begins with "refs/tags/": only what
// follows is looked at, as a listing of many tags checks every name.
bool IsValidTagName(std::string_view name);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REF_NAME_H_
