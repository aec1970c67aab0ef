// Release versions read from tag names, and their order.
#ifndef TARNWICK_GIT_TAG_VERSION_H_
#define TARNWICK_GIT_TAG_VERSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::git {

// A release version read from a tag or meant to become one.
struct TagVersion {
  uint64_t major = 0;
  uint64_t minor = 0;      // 0 when the tag name has none
  uint64_t patch = 0;      // 0 when the tag name has none
  std::string prerelease;  // identifiers joined by ".", without the leading "-"
  std::string metadata;    // identifiers joined by ".", without the leading "+"
  // The exact name the tag has (or will have) in the repository, with its
  // optional "v" and any abbreviation (v1.2 stays v1.2).
  std::string tagName;

  // major.minor.patch[-prerelease][+metadata], never with a "v". This is the text
  // logs show and the base new tag names are built from.
  std::string String() const;
};

// The parts of a version as views into the name it was read from. Reading a
// hundred thousand tag names this way allocates nothing.
struct VersionView {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string_view prerelease;
  std::string_view metadata;
};

// Reads a whole tag name: an optional lowercase "v", one to three dot-separated
// numbers without leading zeros, then optionally "-" and prerelease identifiers
// and "+" and metadata identifiers. No trimming. Fails with
// "Invalid Semantic Version", or for a number beyond 64 bits with
// "Error parsing version segment: " and the conversion's description.
Result<TagVersion> ParseTagVersion(std::string_view name);
// The same grammar and failures; the views point into `name`.
Result<VersionView> ParseVersionView(std::string_view name);

// Precedence: <0, 0 or >0 as a orders below, equal to or above b. Numbers
// first; then a version without prerelease above one with; then the prerelease
// identifiers pairwise (numbers below words, a shorter list below a longer one).
// Metadata and the "v" play no part.
int ComparePrecedence(const TagVersion& a, const TagVersion& b);
int ComparePrecedence(const VersionView& a, const VersionView& b);

// True when `id` is a valid prerelease identifier: "0", digits without a leading
// zero, or a run of ASCII letters, digits and "-" holding a letter or "-".
bool IsPrereleaseIdentifier(std::string_view id);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TAG_VERSION_H_
