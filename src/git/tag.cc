#include "git/tag.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <charconv>
#include <vector>

#include "git/object_store.h"
#include "git/repository.h"
#include "output/output.h"
#include "sys/subprocess.h"
#include "sys/trim.h"

namespace tarnwick::git {
namespace {

// How long a reference lock of another process is waited for, in milliseconds:
// core.filesRefLockTimeout as git reads it, 100 when it is not set.
Result<long> LockTimeout() {
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  Result<sys::ProcessResult> run =
      sys::RunProcess({"git", "config", "--int", "core.filesRefLockTimeout"}, options);
  if (!run) return Fail(run.error());
  if (run->term_signal == 0 && run->exit_status == 1) return 100;  // not set
  if (!run->ok()) return Fail("git config core.filesRefLockTimeout: " + run->Describe());
  std::string_view text = sys::TrimAsciiSpace(run->stdout_text);
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return Fail("bad core.filesRefLockTimeout from git config: " + std::string(text));
  }
  return value;
}

}  // namespace

Result<std::string> gitConfigValue(std::string_view key) {
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  Result<std::string> out = sys::RunChecked({"git", "config", std::string(key)}, options);
  if (!out) return out;
  return std::string(sys::TrimAsciiSpace(*out));
}

Result<std::pair<std::string, std::string>> getGitUser() {
  Result<std::string> name = gitConfigValue("user.name");
  if (!name) return Fail(name.error());
  Result<std::string> email = gitConfigValue("user.email");
  if (!email) return Fail(email.error());
  return std::pair(std::move(*name), std::move(*email));
}

Result<std::string> TaggerLine(std::string_view name, std::string_view email, time_t when) {
  constexpr std::string_view kInvalid = "failed to parse signature - ";
  if (name.find_first_of("<>") != std::string_view::npos ||
      email.find_first_of("<>") != std::string_view::npos) {
    return Fail(std::string(kInvalid) +
                "Neither `name` nor `email` should contain angle brackets chars.");
  }
  name = sys::TrimAsciiSpace(name);
  email = sys::TrimAsciiSpace(email);
  if (name.empty() || email.empty()) {
    return Fail(std::string(kInvalid) + "Signature cannot have an empty name or email");
  }
  struct tm local;
  long offset = localtime_r(&when, &local) != nullptr ? local.tm_gmtoff / 60 : 0;
  char zone[32];
  snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', labs(offset) / 60,
           labs(offset) % 60);
  return "tagger " + std::string(name) + " <" + std::string(email) + "> " +
         std::to_string(static_cast<long long>(when)) + " " + zone + "\n";
}

Result<void> CreateTag(const TagVersion& version) {
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  Result<std::string> head = ResolveHead(*repo);
  if (!head) return Fail(head.error());
  // HEAD must name a commit, read whole and sound; any other object counts as no
  // commit at all.
  SkippedAlternates skipped;
  Result<std::string> commit = ReadCommit(*repo, *head, &skipped);
  for (const SkippedAlternate& alternate : skipped) {
    output::LogWarn("alternate object directory passed over",
                    {{"path", alternate.path}, {"reason", alternate.reason}});
  }
  if (!commit) return Fail(commit.error());

  Result<std::pair<std::string, std::string>> user = getGitUser();
  if (!user) return Fail(user.error());

  output::LogInfo("creating tag", {{"tag", version.String()}});

  const std::string ref_name = "refs/tags/" + version.tagName;
  if (!IsValidReferenceName(ref_name)) return Fail("invalid reference name");
  Result<bool> exists = ReferenceExists(*repo, ref_name);
  if (!exists) return Fail(exists.error());
  if (*exists) return Fail("tag already exists");

  Result<std::string> tagger = TaggerLine(user->first, user->second, time(nullptr));
  if (!tagger) return Fail(tagger.error());
  std::string object = "object " + *head + "\ntype commit\ntag " + version.tagName + "\n" +
                       *tagger + "\n" + std::string(sys::TrimAsciiSpace(version.tagName)) + "\n";
  Result<std::string> tag_id = WriteLooseObject(*repo, ObjectType::kTag, object);
  if (!tag_id) return Fail(tag_id.error());
  LockWait wait;
  wait.timeout_ms = LockTimeout;
  Result<void> written = CreateReference(*repo, ref_name, *tag_id, wait);
  if (!written) {
    if (written.error().Is(ErrReferenceExists)) return Fail("tag already exists");
    if (written.error().Is(ErrReferenceLocked)) {
      return Fail(written.error().message() + ": another run is creating this tag, or remove it");
    }
    return Fail(written.error());
  }
  output::LogInfo("tag created", {{"tag", *tag_id + " " + ref_name}});
  return {};
}

Result<void> PushTag(const TagVersion& version) {
  Result<std::string> run = sys::RunChecked({"git", "push", "origin", version.tagName}, {});
  if (!run) return Fail(run.error());
  return {};
}

}  // namespace tarnwick::git
