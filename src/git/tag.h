// Making a release tag on HEAD and pushing it. The tagger's identity comes from
// the `git` command's configuration and the push is done by `git` itself, so the
// user's own set-up (credentials, remote address, hooks) applies.
#ifndef TARNWICK_GIT_TAG_H_
#define TARNWICK_GIT_TAG_H_

#include <time.h>

#include <string>
#include <string_view>
#include <utility>

#include "git/tag_version.h"
#include "sys/error.h"

namespace tarnwick::git {

// Creates the unsigned annotated tag `version.tagName` on the commit at HEAD,
// tagged by the configured user at the current moment in the local time zone,
// with the message `tagName` and one newline, and its loose reference. Logs
// "creating tag" (the canonical text) once HEAD, its commit and the identity are
// known, and "tag created" (object id and reference name) at the end.
// Alternate object databases passed over are logged at WARN, one line each.
// Fails with "reference not found" when HEAD has no commit; "object not found"
// when its commit is missing or HEAD names another kind of object; ReadCommit's
// other failures (a damaged commit among them) as they are; "invalid reference
// name"; and "tag already exists" when a tag of that name exists, even one made
// by another process meanwhile: an existing tag is never replaced.
Result<void> CreateTag(const TagVersion& version);

// Runs `git push origin <tagName>` with the program's standard output and error.
// Fails with "exit status N", "signal: <name>" or the start failure's text.
Result<void> PushTag(const TagVersion& version);

// `git config <key>`, standard error discarded, output trimmed. Fails as PushTag
// does; an unset key is "exit status 1".
Result<std::string> gitConfigValue(std::string_view key);

// user.name, then user.email; the first failure is returned.
Result<std::pair<std::string, std::string>> getGitUser();

// The tagger line of a tag object, "tagger <name> <<email>> <seconds> <zone>\n",
// for the moment `when` in the local time zone (the offset from UTC as a sign,
// hours and minutes: +0100, -0930). Name and e-mail are trimmed of white space.
// Fails with "failed to parse signature - " and the reason when either holds
// "<" or ">", or is empty once trimmed.
Result<std::string> TaggerLine(std::string_view name, std::string_view email, time_t when);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TAG_H_
