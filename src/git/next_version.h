// The next release version after the repository's latest tag. Nothing is written
// here; tag creation (tag.h) turns a result into a tag.
#ifndef TARNWICK_GIT_NEXT_VERSION_H_
#define TARNWICK_GIT_NEXT_VERSION_H_

#include <string_view>

#include "git/tag_version.h"
#include "sys/error.h"

namespace tarnwick::git {

// The tag of greatest precedence among the tags git lists in the repository of
// the working directory (GetRepo, ForEachTag in refs.h, whose warnings are
// logged at WARN with the reference under "ref"). Every listed name must read
// as a version: the first that does not ends the operation with its error, once
// the listing has read everything without failing. Of tags of equal precedence
// the last in listing order wins. Fails with "no tags found in repository" when
// git lists none.
Result<TagVersion> GetLatestTag();

// Each reads the latest tag afresh (GetLatestTag) and returns its error
// unchanged. Every result's tagName is "v" (when the latest tag's name begins
// with "v") followed by the result's canonical text.

// major+1.0.0, no prerelease, no metadata.
Result<TagVersion> BumpMajorTag();
// major.minor+1.0, no prerelease, no metadata.
Result<TagVersion> BumpMinorTag();
// A release of the latest version: major.minor.patch+1, or the same numbers
// without the prerelease when the latest is a prerelease. No metadata.
Result<TagVersion> BumpPatchTag();
// The latest numbers and metadata with `prerelease`, which is checked after the
// repository has been read: "Invalid Prerelease string" for an empty identifier
// or a character other than ASCII letters, digits and "-", "Version segment
// starts with 0" for a number with a leading zero. An empty text gives no
// prerelease and is not checked.
Result<TagVersion> SetPrereleaseTag(std::string_view prerelease);

// The rules themselves, on a given latest version. A step fails with "next
// version number is out of range" instead of wrapping the greatest 64-bit number.
Result<TagVersion> MajorStep(const TagVersion& latest);
Result<TagVersion> MinorStep(const TagVersion& latest);
Result<TagVersion> PatchStep(const TagVersion& latest);
Result<TagVersion> WithPrerelease(const TagVersion& latest, std::string_view prerelease);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_NEXT_VERSION_H_
