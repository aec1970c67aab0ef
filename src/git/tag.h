// Making a release tag on HEAD and pushing it. The tagger's identity comes from
// the `git` command's configuration, the tag object and its reference are
// written by git itself (git mktag, git update-ref) and the push is done by git,
// so the user's own set-up (file modes and shared repositories, fsync, reflogs,
// hooks, locks, credentials, remote address) applies as it does to git's own
// commands.
#ifndef TARNWICK_GIT_TAG_H_
#define TARNWICK_GIT_TAG_H_

#include <string>
#include <string_view>
#include <utility>

#include "git/tag_version.h"
#include "sys/error.h"

namespace tarnwick::git {

// Creates the unsigned annotated tag `version.tagName` on the commit at HEAD,
// tagged by the configured user (git/ident.h) at the current moment in the
// local time zone, with the message `tagName` and one newline, and its
// reference, both in the repository of GetRepo. Logs "creating tag" (the
// canonical text) once HEAD, its commit and the identity are known, and "tag
// created" (object id and reference name) at the end. What git writes on its
// standard error is passed on unchanged (hook output, warnings), except the
// message of a failure, which becomes the error.
// Fails, before anything is logged or written, with "reference not found" when
// HEAD has no commit; "invalid reference <name>: <value>" as ResolveHead does;
// "object not found" when its commit is missing or HEAD names another kind of
// object; git's own words when git finds the commit damaged ("hash mismatch
// <id>", "loose object <id> (stored in <path>) is corrupt"); getGitUser's and
// TaggerLine's errors. After "creating tag": "invalid reference name"; "tag
// already exists" when a tag of that name exists, even one made by another
// process meanwhile (an existing tag is never replaced, nor
// written through when symbolic); "cannot lock ref '<name>': unable to resolve
// reference '<name>': reference broken" when a damaged file of that name is in
// the way; "<path>.lock exists: another run is creating this tag, or remove it"
// when git's lock on the name stays beyond core.filesRefLockTimeout; and git's
// own words for any other failure to write.
Result<void> CreateTag(const TagVersion& version);

// Runs `git push origin <tagName>` with the program's standard output and error.
// Fails with "exit status N", "signal: <name>" or the start failure's text.
Result<void> PushTag(const TagVersion& version);

// `git config <key>`, standard error discarded, output trimmed. Fails as PushTag
// does; an unset key is "exit status 1".
Result<std::string> gitConfigValue(std::string_view key);

// user.name, then user.email; the first failure is returned.
Result<std::pair<std::string, std::string>> getGitUser();

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TAG_H_
