/*
 * Checks the text rules that creating a tag depends on: which reference names IsValidReferenceName
 * accepts, and how TaggerLine trims, rejects and formats an identity with the local zone offset.
 * The offset depends on the process-wide TZ variable, so the tests that compare it pin the zone
 * through ScopedZone, which restores the earlier setting.
 */
#include "git/tag.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "git/repository.h"

namespace tarnwick::git {
namespace {

TEST(IsValidReferenceName, Rules) {
  // A leading "-" is accepted under refs/heads/ but refused under refs/tags/ in the list below,
  // and a trailing one is accepted.
  for (const char* good : {"refs/tags/v1.2.3", "refs/tags/1.2.3-rc.1+b.7", "refs/tags/ci/v1",
                           "refs/tags/a@b", "refs/tags/v1-", "refs/heads/-x"}) {
    EXPECT_TRUE(IsValidReferenceName(good)) << good;
  }
  // The ".lock" ending is refused in a middle component too (x.lock/y), and "@" is refused as a
  // whole component although a@b passes.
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

// Sets TZ for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The value is copied before setenv runs, since the pointer from getenv may not survive a
    // change to the variable.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library take up the new TZ; setenv alone does not reload the zone data.
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // nullopt means TZ was unset, which differs from set but empty, so the destructor knows whether
  // to restore or unset it.
  std::optional<std::string> old_;
};

TEST(TaggerLine, LocalOffsetAsSignHoursMinutes) {
  // 2023-11-14, when none of these zones keeps summer time.
  constexpr time_t kWhen = 1700000000;
  // One sign covers both hours and minutes: Marquesas is -34200 seconds, 9 hours and 30 minutes,
  // written -0930. The zones off the full hour catch code that drops the minutes.
  const std::pair<const char*, const char*> zones[] = {
      {"UTC", "+0000"},
      {"America/New_York", "-0500"},
      {"Asia/Kolkata", "+0530"},
      {"Pacific/Marquesas", "-0930"},
      {"Asia/Kathmandu", "+0545"},
      {"Pacific/Kiritimati", "+1400"},
  };
  for (const auto& [zone, offset] : zones) {
    ScopedZone scoped(zone);
    Result<std::string> line = TaggerLine("Bea Tagger", "bea@example.org", kWhen);
    ASSERT_TRUE(line) << zone;
    EXPECT_EQ(*line, "tagger Bea Tagger <bea@example.org> 1700000000 " + std::string(offset) + "\n")
        << zone;
  }
}

TEST(TaggerLine, NameAndEmailChecks) {
  ScopedZone scoped("UTC");
  // Blanks and newlines around both parts are trimmed, so a stray newline cannot split the tagger
  // line.
  EXPECT_EQ(TaggerLine(" Bea \t", "\n bea@x ", 5).value_or("error"),
            "tagger Bea <bea@x> 5 +0000\n");
  const std::string brackets =
      "failed to parse signature - Neither `name` nor `email` should contain angle brackets chars.";
  const std::string empty =
      "failed to parse signature - Signature cannot have an empty name or email";
  const std::pair<const char*, const char*> bad[] = {{"A <x", "a@x"}, {"A", "a>x"}, {"", "a@x"},
                                                     {" \t", "a@x"},  {"A", ""},    {"<", ""}};
  // Matched to the rows of `bad` by index. The last row, "<" with an empty email, fixes the order
  // of the checks: brackets are reported before emptiness.
  const std::string expected[] = {brackets, brackets, empty, empty, empty, brackets};
  for (size_t i = 0; i < std::size(bad); ++i) {
    Result<std::string> line = TaggerLine(bad[i].first, bad[i].second, 5);
    ASSERT_FALSE(line) << i;
    EXPECT_EQ(line.error().message(), expected[i]) << i;
  }
}

}  // namespace
}  // namespace tarnwick::git
