#include "git/ref_name.h"

#include <string.h>

#include <algorithm>
#include <array>

namespace tarnwick::git {
namespace {

// The number of "/"-separated components of `name` when each is one git
// accepts in a reference name and the whole does not end with "."; -1 when not.
int ComponentCount(std::string_view name) {
  // What each byte is within a name, as git's own table says: 0 an ordinary
  // byte, 1 the end of a component, 2 a dot (".." is refused), 3 "{" ("@{" is
  // refused), 4 a byte that is never allowed.
  static constexpr auto kKind = [] {
    std::array<unsigned char, 256> kind{};
    for (int c = 0; c < 32; ++c) kind[c] = 4;
    for (unsigned char c : std::string_view("~^:?*[\\ \x7f")) kind[c] = 4;
    kind['/'] = 1;
    kind['.'] = 2;
    kind['{'] = 3;
    return kind;
  }();
  if (name.empty() || name.back() == '.') return -1;
  // A component may not be empty, begin with "." or end with ".lock".
  auto component_ok = [](const char* begin, const char* end) {
    return begin != end && *begin != '.' && (end - begin < 5 || memcmp(end - 5, ".lock", 5) != 0);
  };
  int components = 1;
  const char* const begin = name.data();
  const char* const end = begin + name.size();
  const char* component = begin;
  for (const char* p = begin; p != end; ++p) {
    unsigned char kind = kKind[static_cast<unsigned char>(*p)];
    if (kind == 0) continue;
    if (kind == 1) {
      if (!component_ok(component, p)) return -1;
      ++components;
      component = p + 1;
    } else if (kind == 4 || (p != begin && p[-1] == (kind == 2 ? '.' : '@'))) {
      return -1;
    }
  }
  return component_ok(component, end) ? components : -1;
}

}  // namespace

bool IsValidReferenceName(std::string_view name, bool allow_one_level) {
  if (name == "@") return false;
  int components = ComponentCount(name);
  return components >= (allow_one_level ? 1 : 2);
}

bool IsPseudoRefName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

bool IsSafeReferenceName(std::string_view name) {
  if (!name.starts_with("refs/")) return IsPseudoRefName(name);
  std::string_view rest = name.substr(5);
  if (rest.empty()) return false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool IsValidTagName(std::string_view name) {
  return ComponentCount(name.substr(kTagsPrefix.size())) >= 1;
}

}  // namespace tarnwick::git
