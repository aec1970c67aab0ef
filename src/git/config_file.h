// A reader of git's configuration file syntax, for the few settings of a
// repository's own configuration that decide whether and how it may be written:
// its format version and extensions, and core.sharedRepository. Include
// directives are not followed (git does not follow them for the format either).
#ifndef TARNWICK_GIT_CONFIG_FILE_H_
#define TARNWICK_GIT_CONFIG_FILE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/limits.h"

namespace tarnwick::git {

// Receives one variable: its key "<section>[.<subsection>].<name>", section and
// name in lower case, the subsection as written (lower-cased in the old
// "[section.sub]" form), and its value, nullopt for a name without "=". A failure
// it returns ends the reading with that error.
using ConfigVisitor =
    std::function<Result<void>(std::string_view key, const std::optional<std::string>& value)>;

// Calls `visit` for each variable of `text`, a configuration file read from
// `path`, in file order, as git reads it: comments after "#" or ";", quoted
// parts, the escapes \\ \" \n \t \b, a backslash before the line end joining the
// next line, white space around values dropped and each white-space character
// inside one read as a blank. Fails with "bad config line <n> in file <path>" at the first line git
// would refuse, and with `visit`'s error.
Result<void> ParseConfig(std::string_view text, std::string_view path, const ConfigVisitor& visit);

// Reads the regular file at `path` (at most sys::kMaxGitConfigFile bytes) and parses
// it. A missing file has no variables: returns false, without calling `visit`.
Result<bool> ReadConfigFile(const std::string& path, const ConfigVisitor& visit);

// A boolean value as git reads one: no value, true, yes, on, or a non-zero
// number are true; an empty value, false, no, off, or zero are false (case
// ignored). Fails with "bad boolean config value '<value>' for '<key>'".
Result<bool> ConfigBool(std::string_view key, const std::optional<std::string>& value);

// A number as git reads one, with an optional unit k, m or g. Fails with "bad
// numeric config value '<value>' for '<key>' in file <path>: invalid unit" or
// "...: out of range".
Result<int64_t> ConfigInt(std::string_view key, const std::optional<std::string>& value,
                          std::string_view path);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_CONFIG_FILE_H_
