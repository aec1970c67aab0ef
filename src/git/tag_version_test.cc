/*
 * Tests for the tag name grammar and the version order. The parsing tests check each accepted name
 * field by field and each refused name by its exact error text. The ordering tests compare
 * neighbours in ascending chains, in both directions, and then pairs that must tie.
 */
#include "git/tag_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "git/testing/versions.h"

namespace tarnwick::git {
namespace {

// One accepted name with the fields expected from it; `canonical` is what String() must return,
// with absent numbers written as 0 and no "v".
struct ReadCase {
  const char* name;
  uint64_t major, minor, patch;
  const char* prerelease;
  const char* metadata;
  const char* canonical;
};

TEST(ParseTagVersion, ReadsVersionNames) {
  // The less obvious rows: "alpha-1" keeps its inner hyphen, "0a" is not a number and so may begin
  // with 0, "-" alone is an identifier, and 18446744073709551615 is the largest major that fits.
  const ReadCase cases[] = {
      {"v1.2.3", 1, 2, 3, "", "", "1.2.3"},
      {"1.2.3", 1, 2, 3, "", "", "1.2.3"},
      {"v1.2", 1, 2, 0, "", "", "1.2.0"},
      {"1", 1, 0, 0, "", "", "1.0.0"},
      {"v2-beta", 2, 0, 0, "beta", "", "2.0.0-beta"},
      {"v1.2.3-rc.1", 1, 2, 3, "rc.1", "", "1.2.3-rc.1"},
      {"1.0.0-alpha-1+build.5", 1, 0, 0, "alpha-1", "build.5", "1.0.0-alpha-1+build.5"},
      {"1.2.3-0a", 1, 2, 3, "0a", "", "1.2.3-0a"},
      {"1.2+meta", 1, 2, 0, "", "meta", "1.2.0+meta"},
      {"1.0.0-rc.1+b7", 1, 0, 0, "rc.1", "b7", "1.0.0-rc.1+b7"},
      {"v0.0.0-0.-", 0, 0, 0, "0.-", "", "0.0.0-0.-"},
      {"18446744073709551615.0.1+x-y.01", 18446744073709551615u, 0, 1, "", "x-y.01",
       "18446744073709551615.0.1+x-y.01"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TagVersion> v = ParseTagVersion(c.name);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->prerelease, c.prerelease);
    EXPECT_EQ(v->metadata, c.metadata);
    // tagName keeps the spelling as given, so "v1.2" stays "v1.2" while String() gives "1.2.0".
    EXPECT_EQ(v->tagName, c.name);
    EXPECT_EQ(v->String(), c.canonical);
  }
}

TEST(ParseTagVersion, RejectsNamesOutsideTheGrammar) {
  // Several rows differ from a valid name by one detail: a capital V, a fourth number, a leading
  // zero, a blank at either end, an empty identifier, or a character such as "_" or "/".
  const char* names[] = {"V1.2.3",    "v1.2.3.4",   "v01.2.3",     "1.2.3-rc.01", "1.2.3-",
                         "1.2.3+",    "1.2.3-x..y", "release-1.0", " 1.2.3",      "1.2.3 ",
                         "",          "v",          "1..2",        "1.2.",        "1.2.3+a..b",
                         "1.2.3-a_b", "1.2.3+a_b",  "1.02",        "vv1.2.3",     "1.2.3-rc/1"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Result<TagVersion> v = ParseTagVersion(name);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "Invalid Semantic Version");
  }
}

TEST(ParseTagVersion, NumberBeyond64BitsNamesTheDigits) {
  // This number is 2^64, one more than uint64_t holds. The message quotes only the failing
  // segment, not the whole name.
  Result<TagVersion> v = ParseTagVersion("v1.18446744073709551616.0");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            "Error parsing version segment: strconv.ParseUint: parsing "
            "\"18446744073709551616\": value out of range");
  // The grammar is tested first.
  EXPECT_EQ(ParseTagVersion("99999999999999999999.x").error().message(),
            "Invalid Semantic Version");
}

TEST(ComparePrecedence, SortsAscending) {
  // Each chain runs from lowest to highest. rc.2 before rc.10 fails under plain text comparison,
  // and A, Z, a shows that letters compare by byte value, capitals first.
  const std::vector<std::vector<const char*>> chains = {
      {"v1.2.3", "v1.9.9+build.7", "v1.10.0-rc.2", "v1.10.0-rc.10", "v1.10.0"},
      {"1.0.0-1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-beta", "1.0.0"},
      {"v1.9.0", "v1.10.0"},
      {"v1.0.0-rc.3", "v1.0.0"},
      {"1.0.0-rc.2", "1.0.0-rc.10"},
      // A digit run too long for 64 bits is compared as text, above every number.
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616", "1.0.0-a"},
      {"1.0.0-A", "1.0.0-Z", "1.0.0-a"},
      {"1.0.0-alpha.beta", "1.0.0-alpha.beta.1"},
  };
  for (const auto& chain : chains) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
      EXPECT_LT(ComparePrecedence(V(chain[i]), V(chain[i + 1])), 0);
      // The swapped call checks that the order is antisymmetric, which a comparison wrong on one
      // side only would break.
      EXPECT_GT(ComparePrecedence(V(chain[i + 1]), V(chain[i])), 0);
    }
  }
}

// A result of 0 does not mean the same tag: "v1.2" and "1.2.0" are different names with equal
// precedence.
TEST(ComparePrecedence, IgnoresMetadataAndPrefix) {
  EXPECT_EQ(ComparePrecedence(V("v1.2.3"), V("1.2.3+ci")), 0);
  EXPECT_EQ(ComparePrecedence(V("v1.2"), V("1.2.0")), 0);
  EXPECT_EQ(ComparePrecedence(V("1.2.3-rc.1+a"), V("v1.2.3-rc.1+b")), 0);
}

}  // namespace
}  // namespace tarnwick::git
