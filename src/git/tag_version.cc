#include "git/tag_version.h"

#include <charconv>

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

// Splits `text` at `sep`; calls `fn` with each piece until it returns false.
template <typename Fn>
bool EachPiece(std::string_view text, char sep, Fn fn) {
  while (true) {
    size_t at = text.find(sep);
    if (!fn(text.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 1);
  }
}

bool ParseU64(std::string_view digits, uint64_t* value) {
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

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
  if (AllDigits(id)) return IsNumber(id);
  for (char c : id) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

Result<TagVersion> ParseTagVersion(std::string_view name) {
  std::string_view rest = name;
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);

  // Split off the metadata first: "+" cannot occur before it. The prerelease
  // begins at the first "-", which cannot occur inside the numbers.
  std::string_view metadata, prerelease;
  bool has_metadata = false, has_prerelease = false;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    metadata = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_metadata = true;
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    prerelease = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_prerelease = true;
  }

  std::string_view numbers[3];
  int count = 0;
  bool numbers_ok = EachPiece(rest, '.', [&](std::string_view piece) {
    if (count == 3 || !IsNumber(piece)) return false;
    numbers[count++] = piece;
    return true;
  });
  if (!numbers_ok) return Fail(kInvalidVersion);
  if (has_prerelease && !EachPiece(prerelease, '.', IsPrereleaseIdentifier)) {
    return Fail(kInvalidVersion);
  }
  if (has_metadata && !EachPiece(metadata, '.', [](std::string_view id) {
        if (id.empty()) return false;
        for (char c : id) {
          if (!IsIdentChar(c)) return false;
        }
        return true;
      })) {
    return Fail(kInvalidVersion);
  }

  TagVersion version;
  uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < count; ++i) {
    if (!ParseU64(numbers[i], fields[i])) {
      return Fail("Error parsing version segment: strconv.ParseUint: parsing \"" +
                  std::string(numbers[i]) + "\": value out of range");
    }
  }
  version.prerelease = prerelease;
  version.metadata = metadata;
  version.tagName = name;
  return version;
}

int ComparePrecedence(const TagVersion& a, const TagVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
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
    if (!a_more || !b_more) return a_more == b_more ? 0 : (a_more ? 1 : -1);
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

}  // namespace tarnwick::git
