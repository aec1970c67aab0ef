// The latest published release of the program.
#ifndef TARNWICK_SELFUPDATE_RELEASE_H_
#define TARNWICK_SELFUPDATE_RELEASE_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// The latest-release resource of the program's own repository. Built in; nothing
// changes it.
inline constexpr std::string_view kReleaseApiUrl =
    "https://api.github.com/repos/velmora/tarnwick/releases/latest";

// Decodes a latest-release document: one JSON value, an object or null, whose
// member "tag_name" (text or null) is the tag; every other member is ignored.
// Returns the tag without one leading lowercase "v" (empty when there is no tag).
// Fails with the decoder's text when the body is not exactly one such value.
Result<std::string> ParseLatestVersion(std::string_view body);

// Succeeds when `version` stays one path segment of the release addresses that
// are built from it ("v" + version, and the asset name): it holds no "/", "\",
// "?", "#", "%", blank or control character (C0, DEL or C1), and is not "." or
// "..". Fails with `latest version "<version>" cannot be one segment of a
// release's address (<reason>)`, the version quoted and escaped (sys::Quote).
// The empty version passes.
Result<void> CheckVersionSegment(std::string_view version);

// Asks the release service for the latest release and returns its version, as
// ParseLatestVersion reads it. A failure's message is the whole text the user
// sees: "Error checking version: <cause>" when no response arrived or the
// version fails CheckVersionSegment (nothing else is then asked of any
// service), "Error parsing JSON response: <cause>" when the body is not a
// release document (arrays and objects nested more than sys::kMaxJsonDepth levels
// deep included); text from the network in it has its non-printable characters
// escaped. The version returned is as the service sent it.
Result<std::string> GetLatestVersion();

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_RELEASE_H_
