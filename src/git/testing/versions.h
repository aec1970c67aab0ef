// Versions for the tests of tag names and their order.
#ifndef TARNWICK_GIT_TESTING_VERSIONS_H_
#define TARNWICK_GIT_TESTING_VERSIONS_H_

#include <gtest/gtest.h>

#include "git/tag_version.h"

namespace tarnwick::git {

// The version of `name`, which must parse (a failure is reported; the test goes
// on with an empty version).
inline TagVersion V(const char* name) {
  Result<TagVersion> v = ParseTagVersion(name);
  EXPECT_TRUE(v) << name;
  return v.value_or(TagVersion{});
}

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TESTING_VERSIONS_H_
