/*
 * Parses tag names into versions and orders those versions. ParseVersionView walks the name once
 * with a single cursor, checks the whole grammar, and only then converts the digits to integers.
 * ParseTagVersion copies its views into owned strings. Both ComparePrecedence overloads end in the
 * one that works on views, which compares numbers first and then prerelease identifiers.
 */
#include "git/tag_version.h"

#include <charconv>
#include <optional>

namespace tarnwick::git {
namespace {

constexpr const char* kInvalidVersion = "Invalid Semantic Version";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentChar(char c) { return IsDigit(c) || IsAlpha(c) || c == '-'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

// "0" or digits that do not begin with "0".
bool IsNumber(std::string_view s) { return AllDigits(s) && (s.size() == 1 || s[0] != '0'); }

// from_chars reports overflow through ec, so 18446744073709551616 (one above the 64-bit maximum)
// returns false. The end check makes sure the whole run was consumed.
bool ParseU64(std::string_view digits, uint64_t* value) {
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Numeric identifiers compare by value, so 2 is below 10. A digit run that overflows counts as
// text and therefore ranks above every number that fits. na and nb are read only where the
// matching flag shows they were set.
int CompareIdentifiers(std::string_view a, std::string_view b) {
  uint64_t na, nb;
  bool a_num = AllDigits(a) && ParseU64(a, &na);
  bool b_num = AllDigits(b) && ParseU64(b, &nb);
  if (a_num && b_num) return na < nb ? -1 : (na > nb ? 1 : 0);
  if (a_num) return -1;
  if (b_num) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string TagVersion::String() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!prerelease.empty()) text += "-" + prerelease;
  if (!metadata.empty()) text += "+" + metadata;
  return text;
}

bool IsPrereleaseIdentifier(std::string_view id) {
  if (id.empty()) return false;
  // Only all-digit identifiers face the leading-zero rule: "01" fails, while "0a" goes on to the
  // character check and passes.
  if (AllDigits(id)) return IsNumber(id);
  for (char c : id) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

Result<VersionView> ParseVersionView(std::string_view name) {
  // One pass: numbers, then "-" and the prerelease, then "+" and the metadata.
  const char* p = name.data();
  const char* end = p + name.size();
  // At most one "v" is skipped; in "vv1.2.3" the second one leaves an empty number, which fails
  // below.
  if (p != end && *p == 'v') ++p;

  std::string_view numbers[3];
  int count = 0;
  while (true) {
    const char* start = p;
    while (p != end && IsDigit(*p)) ++p;
    std::string_view number(start, static_cast<size_t>(p - start));
    if (count == 3 || !IsNumber(number)) return Fail(kInvalidVersion);
    numbers[count++] = number;
    if (p == end || *p != '.') break;
    ++p;
  }

  // Identifiers separated by "."; `valid` judges each. Stops at `stop` or the end.
  auto identifiers = [&](char stop, auto valid) -> std::optional<std::string_view> {
    const char* start = p;
    const char* id = p;
    while (true) {
      // Reaching the end also closes an identifier, so "1.2.3-" passes an empty one to `valid` and
      // is refused.
      if (p == end || *p == '.' || *p == stop) {
        if (!valid(std::string_view(id, static_cast<size_t>(p - id)))) return std::nullopt;
        // The cursor stays on the stop character, which lets the caller see the "+" that begins
        // the metadata.
        if (p == end || *p == stop) break;
        id = ++p;
        continue;
      }
      ++p;
    }
    return std::string_view(start, static_cast<size_t>(p - start));
  };

  VersionView view;
  if (p != end && *p == '-') {
    ++p;
    std::optional<std::string_view> pre = identifiers('+', IsPrereleaseIdentifier);
    if (!pre) return Fail(kInvalidVersion);
    view.prerelease = *pre;
  }
  if (p != end && *p == '+') {
    ++p;
    // Nothing may follow metadata, so '\0' is only a placeholder stop; a NUL byte inside the name
    // would halt here and fail the end check below. Unlike prerelease identifiers, these may have
    // leading zeros, as in "x-y.01".
    std::optional<std::string_view> meta = identifiers('\0', [](std::string_view id) {
      if (id.empty()) return false;
      for (char c : id) {
        if (!IsIdentChar(c)) return false;
      }
      return true;
    });
    if (!meta) return Fail(kInvalidVersion);
    view.metadata = *meta;
  }
  if (p != end) return Fail(kInvalidVersion);

  // Conversion waits until the grammar has passed, so a malformed name with an oversized number
  // reports the grammar error. Fields beyond `count` keep their 0: "v1.2" gives patch 0.
  uint64_t* fields[3] = {&view.major, &view.minor, &view.patch};
  for (int i = 0; i < count; ++i) {
    if (!ParseU64(numbers[i], fields[i])) {
      return Fail("Error parsing version segment: strconv.ParseUint: parsing \"" +
                  std::string(numbers[i]) + "\": value out of range");
    }
  }
  return view;
}

Result<TagVersion> ParseTagVersion(std::string_view name) {
  Result<VersionView> view = ParseVersionView(name);
  if (!view) return Fail(view.error());
  TagVersion version;
  version.major = view->major;
  version.minor = view->minor;
  version.patch = view->patch;
  version.prerelease = view->prerelease;
  version.metadata = view->metadata;
  version.tagName = name;
  return version;
}

int ComparePrecedence(const TagVersion& a, const TagVersion& b) {
  return ComparePrecedence(VersionView{a.major, a.minor, a.patch, a.prerelease, a.metadata},
                           VersionView{b.major, b.minor, b.patch, b.prerelease, b.metadata});
}

int ComparePrecedence(const VersionView& a, const VersionView& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Empty means no prerelease, since the parser refuses a "-" with nothing after it.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  std::string_view pa = a.prerelease, pb = b.prerelease;
  while (true) {
    size_t da = pa.find('.'), db = pb.find('.');
    int c = CompareIdentifiers(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    bool a_more = da != std::string_view::npos, b_more = db != std::string_view::npos;
    // All identifiers so far were equal, so the list that still has more ranks higher: alpha.beta
    // is below alpha.beta.1. Past this line both have a dot, so da + 1 and db + 1 are valid
    // lengths.
    if (!a_more || !b_more) return a_more == b_more ? 0 : (a_more ? 1 : -1);
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

}  // namespace tarnwick::git
