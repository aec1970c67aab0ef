// The tagger line of a tag object, built from a name and an e-mail address as
// git builds an identity, so that a tag made here is the one `git tag -a` makes
// for the same configuration.
#ifndef TARNWICK_GIT_IDENT_H_
#define TARNWICK_GIT_IDENT_H_

#include <time.h>

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::git {

// "tagger <name> <<email>> <seconds> <zone>\n" for the moment `when` in the
// local time zone (the offset from UTC as a sign, hours and minutes: +0100,
// -0930). Name and e-mail are cleaned as git cleans them: the bytes git counts
// as crud (codes 0 to 32 and . , : ; < > " \ ') dropped from both ends, then
// every "<", ">" and line end dropped from what is left. An empty e-mail stays
// empty ("<>"), as git writes it. Fails, as git refuses them, with "empty ident
// name (for <<email>>) not allowed" and "name consists only of disallowed
// characters: <name>".
Result<std::string> TaggerLine(std::string_view name, std::string_view email, time_t when);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_IDENT_H_
