// Path texts, handled lexically (no file-system access).
#ifndef TARNWICK_SYS_PATH_H_
#define TARNWICK_SYS_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::sys {

// The shortest equivalent path by lexical processing: doubled and trailing
// slashes removed, "." dropped, "name/.." removed, ".." at the root dropped.
// An empty path becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// All but the last element of `path`: "." when it has no slash, "/" for an
// element right below the root. The result is cleaned.
std::string DirName(std::string_view path);

// The last element of `path`, trailing slashes ignored; "." for an empty path and
// "/" for the root.
std::string BaseName(std::string_view path);

// `path` made absolute against the working directory, then cleaned.
std::string AbsolutePath(std::string_view path);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_PATH_H_
