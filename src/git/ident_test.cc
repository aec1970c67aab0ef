#include "git/ident.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "git/testing/git_run.h"
#include "sys/trim.h"

namespace tarnwick::git {
namespace {

TEST(TaggerLine, LocalOffsetAsSignHoursMinutes) {
  // 2023-11-14, when none of these zones keeps summer time.
  constexpr time_t kWhen = 1700000000;
  const std::pair<const char*, const char*> zones[] = {
      {"UTC", "+0000"},
      {"America/New_York", "-0500"},
      {"Asia/Kolkata", "+0530"},
      {"Pacific/Marquesas", "-0930"},
      {"Asia/Kathmandu", "+0545"},
      {"Pacific/Kiritimati", "+1400"},
  };
  for (const auto& [zone, offset] : zones) {
    ScopedEnv scoped("TZ", zone);
    Result<std::string> line = TaggerLine("Bea Tagger", "bea@example.org", kWhen);
    ASSERT_TRUE(line) << zone;
    EXPECT_EQ(*line, "tagger Bea Tagger <bea@example.org> 1700000000 " + std::string(offset) + "\n")
        << zone;
  }
}

// The identity git builds from user.name and user.email: "<ident>" as `git
// var GIT_COMMITTER_IDENT` prints it at the moment 5 in UTC, or "fatal: ..." as
// it refuses it. Nothing of the user's own configuration or environment counts.
std::string GitIdent(const std::string& name, const std::string& email) {
  ScopedEnv date("GIT_COMMITTER_DATE", "@5 +0000");
  ScopedEnv committer("GIT_COMMITTER_NAME", std::nullopt);
  ScopedEnv committer_email("GIT_COMMITTER_EMAIL", std::nullopt);
  ScopedEnv mail("EMAIL", std::nullopt);
  GitRun run = RunRealGit(
      "/", {"-c", "user.name=" + name, "-c", "user.email=" + email, "var", "GIT_COMMITTER_IDENT"});
  std::string_view out = run.ok ? run.out : run.err;
  // The hint git prints before its verdict on an empty name.
  if (size_t fatal = out.find("fatal: "); fatal != std::string_view::npos) out.remove_prefix(fatal);
  return std::string(sys::TrimAsciiSpace(out));
}

TEST(TaggerLine, NameAndEmailAsGitBuildsThem) {
  ScopedEnv zone("TZ", "UTC");
  const std::pair<const char*, const char*> rows[] = {
      {"Bea Tagger", "bea@example.org"},
      // Crud at the ends goes; inside, only "<", ">" and line ends go.
      {"Jane Doe.", "jane@x"},
      {"\"Jane Doe\"", "jane@x"},
      {" .,:;Jane 'J' Doe;:,. ", " <jane@x>, "},
      {"Jane <Doe>", "<jane@x>"},
      {"Ja\nne", "ja\nne@x"},
      {"Ja\\ne", "j@x"},
      {"J\xc3\xb6rg", "j\xc3\xb6rg@x"},
      {"\"Jane\" <jane@x>", "x"},
      // An empty address, or one of crud alone, is written as "<>".
      {"Jane", ""},
      {"Jane", "..."},
      // Refused.
      {"", "jane@x"},
      {"...", "jane@x"},
      {"<>", "jane@x"},
  };
  for (const auto& [name, email] : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)) + " " +
                 testing::PrintToString(std::string(email)));
    std::string git = GitIdent(name, email);
    Result<std::string> line = TaggerLine(name, email, 5);
    std::string ours = line ? std::string(sys::TrimAsciiSpace(line->substr(7)))
                            : "fatal: " + line.error().message();
    EXPECT_EQ(ours, git);
  }
}

}  // namespace
}  // namespace tarnwick::git
