// Tag names through the version grammar and the precedence order.
//
// Input: up to three tag names separated by NUL bytes.
//
// Checked against an independent statement of the rules written here:
//  - a name reads exactly when it matches the grammar (a regular expression
//    below) and its three numbers fit in 64 bits; otherwise the failure is
//    "Invalid Semantic Version" or "Error parsing version segment: ...";
//  - the fields read are the name's numbers and identifiers, tagName the name;
//  - the string and the view reading agree on fields and order;
//  - the canonical text reads back to an equal version;
//  - precedence agrees with a reference comparison, and is a total preorder on
//    the names that read: reflexive, antisymmetric and transitive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "git/tag_version.h"

namespace {

using tarnwick::git::ComparePrecedence;
using tarnwick::git::ParseTagVersion;
using tarnwick::git::ParseVersionView;
using tarnwick::git::TagVersion;

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& names) {
  std::fprintf(stderr, "contract broken: %s\nnames:", what);
  for (const std::string& n : names) std::fprintf(stderr, " [%s]", n.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

// A pre-release identifier is a number without leading zeros, or any run of
// letters, digits and "-" that holds a non-digit. The second is written as
// "digits, the first non-digit, anything": the same set as "anything, a
// non-digit, anything", but with one way to match, so that std::regex's
// backtracking stays short (the other form took minutes on a name of a few
// hundred letters).
const std::regex& Grammar() {
  static const std::regex re(R"(v?(0|[1-9][0-9]*)(?:\.(0|[1-9][0-9]*)(?:\.(0|[1-9][0-9]*))?)?)"
                             R"((?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))"
                             R"((?:\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?)"
                             R"((?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?)");
  return re;
}

std::optional<uint64_t> ToU64(const std::string& digits) {
  if (digits.empty()) return 0;
  uint64_t value = 0;
  for (char c : digits) {
    if (value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The precedence rules, stated once more.
int Reference(const TagVersion& a, const TagVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() - b.prerelease.empty();
  }
  std::vector<std::string> x = Split(a.prerelease), y = Split(b.prerelease);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    if (i >= x.size()) return -1;
    if (i >= y.size()) return 1;
    if (x[i] == y[i]) continue;
    auto numeric = [](const std::string& s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos &&
             ToU64(s).has_value();
    };
    bool nx = numeric(x[i]), ny = numeric(y[i]);
    if (nx && ny) return *ToU64(x[i]) < *ToU64(y[i]) ? -1 : 1;
    if (nx != ny) return nx ? -1 : 1;
    return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Reads `name` and checks the result against the grammar. Returns the version
// when it reads.
std::optional<TagVersion> ReadChecked(const std::string& name,
                                      const std::vector<std::string>& names) {
  auto parsed = ParseTagVersion(name);
  auto view = ParseVersionView(name);
  std::smatch m;
  const bool matches = std::regex_match(name, m, Grammar());
  if (!matches) {
    if (parsed || view) Fail("a name outside the grammar reads", names);
    if (parsed.error().message() != "Invalid Semantic Version") {
      Fail("wrong failure for a name outside the grammar", names);
    }
    return std::nullopt;
  }
  std::optional<uint64_t> major = ToU64(m[1]), minor = ToU64(m[2]), patch = ToU64(m[3]);
  if (!major || !minor || !patch) {
    if (parsed || view) Fail("a number beyond 64 bits reads", names);
    if (!parsed.error().message().starts_with("Error parsing version segment: ")) {
      Fail("wrong failure for a number beyond 64 bits", names);
    }
    return std::nullopt;
  }
  if (!parsed || !view) Fail("a name of the grammar does not read", names);
  const TagVersion& v = *parsed;
  if (v.major != *major || v.minor != *minor || v.patch != *patch || v.prerelease != m[4].str() ||
      v.metadata != m[5].str() || v.tagName != name) {
    Fail("fields differ from the name", names);
  }
  if (view->major != v.major || view->minor != v.minor || view->patch != v.patch ||
      view->prerelease != v.prerelease || view->metadata != v.metadata) {
    Fail("view reading differs", names);
  }
  auto again = ParseTagVersion(v.String());
  if (!again || again->String() != v.String() || ComparePrecedence(*again, v) != 0 ||
      again->metadata != v.metadata) {
    Fail("canonical text does not read back", names);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (names.size() < 3) {
    std::size_t end = rest.find('\0');
    names.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  std::vector<TagVersion> read;
  for (const std::string& name : names) {
    if (auto v = ReadChecked(name, names)) read.push_back(*v);
  }
  for (const TagVersion& a : read) {
    if (ComparePrecedence(a, a) != 0) Fail("not reflexive", names);
    for (const TagVersion& b : read) {
      const int ab = Sign(ComparePrecedence(a, b));
      if (ab != Sign(Reference(a, b))) Fail("order differs from the rules", names);
      if (ab != -Sign(ComparePrecedence(b, a))) Fail("not antisymmetric", names);
      auto va = ParseVersionView(a.tagName), vb = ParseVersionView(b.tagName);
      if (Sign(ComparePrecedence(*va, *vb)) != ab) Fail("view order differs", names);
      for (const TagVersion& c : read) {
        const int bc = Sign(ComparePrecedence(b, c));
        const int ac = Sign(ComparePrecedence(a, c));
        if (ab <= 0 && bc <= 0 && ac > 0) Fail("not transitive (<=)", names);
        if (ab == 0 && bc == 0 && ac != 0) Fail("not transitive (==)", names);
      }
    }
  }
  return 0;
}
