#include "git/tag.h"

#include <gtest/gtest.h>

namespace tarnwick::git {
namespace {

TEST(IsValidReferenceName, Rules) {
  for (const char* good : {"refs/tags/v1.2.3", "refs/tags/1.2.3-rc.1+b.7", "refs/tags/ci/v1",
                           "refs/tags/a@b", "refs/tags/v1-", "refs/heads/-x"}) {
    EXPECT_TRUE(IsValidReferenceName(good)) << good;
  }
  for (const char* bad : {"refs/tags/v1.2.3-rc.lock",
                          "refs/tags/v1.",
                          "tags",
                          "refs//v1",
                          "refs/tags/.v1",
                          "refs/tags/a..b",
                          "refs/tags/a\x01",
                          "refs/tags/a\x7f",
                          "refs/tags/a~1",
                          "refs/tags/a^",
                          "refs/tags/a:b",
                          "refs/tags/a?",
                          "refs/tags/a*",
                          "refs/tags/a[",
                          "refs/tags/a b",
                          "refs/tags/a\tb",
                          "refs/tags/a@{1}",
                          "refs/tags/a\\b",
                          "refs/tags/@",
                          "refs/tags/-v1",
                          "refs/tags/",
                          "refs/tags/x.lock/y"}) {
    EXPECT_FALSE(IsValidReferenceName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick::git
