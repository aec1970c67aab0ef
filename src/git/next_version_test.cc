/*
 * Checks the version rules on given versions, calling the step functions directly so that no
 * repository is read. Tables pair an input with the expected tag name or error, and Name flattens
 * each result to text for comparison. Further tests look at the separate parts, parse built names
 * again and try the greatest 64-bit number.
 */
#include "git/next_version.h"

#include <gtest/gtest.h>

#include "git/testing/versions.h"

namespace tarnwick::git {
namespace {

// The "error: " prefix lets one table column hold both tag names and failures, and keeps a failed
// step from being dereferenced.
std::string Name(const Result<TagVersion>& v) {
  return v ? v->tagName : "error: " + v.error().message();
}

TEST(NextVersion, ExamplesTable) {
  struct Row {
    const char *latest, *major, *minor, *patch, *rc1;
  };
  // PatchStep on v1.2.4-rc.1 gives v1.2.4, not v1.2.5, because a prerelease is finished before the
  // number moves. Build metadata is dropped by the three steps but kept by WithPrerelease.
  const Row rows[] = {
      {"v1.2.3", "v2.0.0", "v1.3.0", "v1.2.4", "v1.2.3-rc.1"},
      {"1.2.3", "2.0.0", "1.3.0", "1.2.4", "1.2.3-rc.1"},
      {"v1.2.4-rc.1", "v2.0.0", "v1.3.0", "v1.2.4", "v1.2.4-rc.1"},
      {"v1.2.3+build.7", "v2.0.0", "v1.3.0", "v1.2.4", "v1.2.3-rc.1+build.7"},
      {"v1.2", "v2.0.0", "v1.3.0", "v1.2.1", "v1.2.0-rc.1"},
      {"v2.0.0-beta.2", "v3.0.0", "v2.1.0", "v2.0.0", "v2.0.0-rc.1"},
      {"1.0.0-alpha", "2.0.0", "1.1.0", "1.0.0", "1.0.0-rc.1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.latest);
    TagVersion latest = V(r.latest);
    EXPECT_EQ(Name(MajorStep(latest)), r.major);
    EXPECT_EQ(Name(MinorStep(latest)), r.minor);
    EXPECT_EQ(Name(PatchStep(latest)), r.patch);
    EXPECT_EQ(Name(WithPrerelease(latest, "rc.1")), r.rc1);
  }
}

TEST(NextVersion, ResultsCarryTheirParts) {
  Result<TagVersion> pre = WithPrerelease(V("v1.2.3+build.7"), "rc.1");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->String(), "1.2.3-rc.1+build.7");
  EXPECT_EQ(pre->prerelease, "rc.1");
  EXPECT_EQ(pre->metadata, "build.7");
  Result<TagVersion> patch = PatchStep(V("v1.2.3+build.7"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->metadata, "");
  // An empty prerelease is not checked and gives the numbers and metadata alone.
  EXPECT_EQ(Name(WithPrerelease(V("1.2.3-rc.1+m"), "")), "1.2.3+m");
}

TEST(NextVersion, PrereleaseValidation) {
  struct Case {
    const char* prerelease;
    const char* result;
  };
  // Identifiers are checked left to right, each for a leading zero before its characters, so
  // 01.rc_1 reports the zero and rc_1.01 the bad character. 01a passes because it is not all
  // digits, and a lone 0 because it has one digit.
  const Case cases[] = {
      {"rc..1", "error: Invalid Prerelease string"},
      {".rc", "error: Invalid Prerelease string"},
      {"rc.", "error: Invalid Prerelease string"},
      {"rc.01", "error: Version segment starts with 0"},
      {"01.rc_1", "error: Version segment starts with 0"},
      {"rc_1.01", "error: Invalid Prerelease string"},
      {"rc/1", "error: Invalid Prerelease string"},
      {"rc 1", "error: Invalid Prerelease string"},
      {"01a", "v1.2.3-01a"},
      {"0.7.10.rc.rc1.0a.beta-2.-", "v1.2.3-0.7.10.rc.rc1.0a.beta-2.-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prerelease);
    EXPECT_EQ(Name(WithPrerelease(V("v1.2.3"), c.prerelease)), c.result);
  }
}

TEST(NextVersion, EveryBuiltNameReadsBack) {
  for (const char* latest : {"v1.2.3", "1.2", "v0.1.0-rc.1+m.1"}) {
    for (const Result<TagVersion>& next :
         {MajorStep(V(latest)), MinorStep(V(latest)), PatchStep(V(latest)),
          WithPrerelease(V(latest), "beta-2.0a.-")}) {
      ASSERT_TRUE(next);
      Result<TagVersion> back = ParseTagVersion(next->tagName);
      ASSERT_TRUE(back) << next->tagName;
      EXPECT_EQ(ComparePrecedence(*back, *next), 0);
      // Comparing the text as well covers metadata, such as the +m.1 that WithPrerelease carries
      // over.
      EXPECT_EQ(back->String(), next->String());
    }
  }
}

TEST(NextVersion, GreatestNumberDoesNotWrap) {
  // Each part is 2^64 - 1, where adding one would give 0.
  TagVersion top = V("18446744073709551615.18446744073709551615.18446744073709551615");
  for (const Result<TagVersion>& next : {MajorStep(top), MinorStep(top), PatchStep(top)}) {
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message(), "next version number is out of range");
  }
  // Dropping the prerelease adds nothing, so PatchStep returns before its range check.
  EXPECT_EQ(Name(PatchStep(V("1.0.18446744073709551615-rc"))), "1.0.18446744073709551615");
}

}  // namespace
}  // namespace tarnwick::git
