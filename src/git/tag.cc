#include "git/tag.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "git/ident.h"
#include "git/loose_refs.h"
#include "git/packed_refs.h"
#include "git/ref_name.h"
#include "git/refs.h"
#include "git/repository.h"
#include "output/output.h"
#include "sys/subprocess.h"
#include "sys/trim.h"

namespace tarnwick::git {
namespace {

// `git --git-dir=<git directory of repo> --no-replace-objects <args>`, its
// outputs collected and `input` (when given) on its standard input: the git
// started acts on the repository found here, whatever its own search would
// find, and on the objects themselves: the commit checked is the one the tag
// names, not a replacement `git replace` made for it (which also spares git
// reading every reference to look for replacements).
Result<sys::ProcessResult> RunGit(const Repo& repo, std::vector<std::string> args,
                                  std::optional<std::string> input = std::nullopt) {
  args.insert(args.begin(), {"git", "--git-dir=" + repo.git_dir, "--no-replace-objects"});
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  options.stdin_text = std::move(input);
  return sys::RunProcess(args, options);
}

// What git said when it failed: its first "fatal: " or "error: " line without
// that word, with the lines that go on from it (up to the next such line) joined
// by blanks; else its last line; else how it ended.
std::string GitFailure(const sys::ProcessResult& run) {
  auto is_message = [](std::string_view line) {
    return line.starts_with("fatal: ") || line.starts_with("error: ") ||
           line.starts_with("warning: ") || line.starts_with("hint: ");
  };
  std::string message;
  std::string_view last;
  bool in_message = false;
  for (std::string_view rest = run.stderr_text; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (in_message) {
      if (is_message(line)) break;
      if (!sys::TrimAsciiSpace(line).empty()) message.append(" ").append(sys::TrimAsciiSpace(line));
      continue;
    }
    if (line.starts_with("fatal: ") || line.starts_with("error: ")) {
      message = line.substr(7);
      in_message = true;
    } else if (!sys::TrimAsciiSpace(line).empty()) {
      last = line;
    }
  }
  if (in_message) return message;
  return last.empty() ? run.Describe() : std::string(last);
}

// Passes on what a git that succeeded wrote on its standard error (the output
// of hooks, warnings), unchanged and whole.
void PassOn(const sys::ProcessResult& run) {
  if (!run.stderr_text.empty()) output::WriteAll(STDERR_FILENO, run.stderr_text);
}

// What is wrong with the commit `id`, as git reads it whole (its hash and its
// form checked): "object not found" when there is none or the object is no
// commit, else git's own words (which name the object). nullopt when the commit
// is sound, and when git cannot be asked: the caller's own error then stands.
std::optional<Error> CommitProblem(const Repo& repo, const std::string& id) {
  Result<sys::ProcessResult> run =
      RunGit(repo, {"rev-parse", "--verify", "--quiet", id + "^{commit}"});
  if (!run) return std::nullopt;
  if (run->ok()) {
    // An annotated tag at HEAD peels to a commit of another id.
    if (sys::TrimAsciiSpace(run->stdout_text) == id) return std::nullopt;
    return Error("object not found");
  }
  if (sys::TrimAsciiSpace(run->stderr_text).empty()) return Error("object not found");
  // An object of another type is named in git's words too; it is no commit.
  Result<sys::ProcessResult> type = RunGit(repo, {"cat-file", "-t", id});
  if (type && type->ok() && sys::TrimAsciiSpace(type->stdout_text) != "commit") {
    return Error("object not found");
  }
  return Error(GitFailure(*run));
}

// The error for a reference that git update-ref could not create.
Error UpdateFailure(const Repo& repo, const std::string& ref_name, const sys::ProcessResult& run) {
  // Made by another run meanwhile, or left by one whose lock git waited for.
  Result<RefPresence> presence = LookupReference(repo, ref_name);
  if (presence && *presence == RefPresence::kPresent) return Error("tag already exists");
  std::string lock = LoosePath(repo, ref_name) + ".lock";
  struct stat st;
  if (lstat(lock.c_str(), &st) == 0) {
    return Error(lock + " exists: another run is creating this tag, or remove it");
  }
  return Error(GitFailure(run));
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

Result<void> CreateTag(const TagVersion& version) {
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  Result<std::string> head = ResolveHead(*repo);
  if (!head) return Fail(head.error());
  // git mktag checks the commit (read whole, hash and type) as it writes the
  // tag. Where nothing is written, git is asked about the commit on its own, so
  // that a missing or damaged commit is still the first failure reported.
  auto commit_problem = [&] { return CommitProblem(*repo, *head); };

  Result<std::pair<std::string, std::string>> user = getGitUser();
  Result<std::string> tagger =
      user ? TaggerLine(user->first, user->second, time(nullptr)) : Fail(user.error());
  if (!tagger) {
    if (std::optional<Error> problem = commit_problem()) return Fail(*problem);
    return Fail(tagger.error());
  }

  const std::string ref_name = std::string(kTagsPrefix) + version.tagName;
  const bool valid = IsValidReferenceName(ref_name) && !version.tagName.starts_with('-');
  Result<RefPresence> presence = valid ? LookupReference(*repo, ref_name) : RefPresence::kAbsent;
  std::string tag_id;
  if (valid && presence && *presence == RefPresence::kAbsent) {
    std::string object = "object " + *head + "\ntype commit\ntag " + version.tagName + "\n" +
                         *tagger + "\n" + std::string(sys::TrimAsciiSpace(version.tagName)) + "\n";
    Result<sys::ProcessResult> made = RunGit(*repo, {"mktag"}, std::move(object));
    if (!made) return Fail(made.error());
    if (!made->ok()) {
      if (std::optional<Error> problem = commit_problem()) return Fail(*problem);
      output::LogInfo("creating tag", {{"tag", version.String()}});
      return Fail(GitFailure(*made));
    }
    tag_id = sys::TrimAsciiSpace(made->stdout_text);
    if (!IsHexId(tag_id, repo->hex_size)) {
      return Fail("unexpected output of git mktag: " + made->stdout_text);
    }
    PassOn(*made);
  } else if (std::optional<Error> problem = commit_problem()) {
    return Fail(*problem);
  }

  output::LogInfo("creating tag", {{"tag", version.String()}});
  if (!valid) return Fail("invalid reference name");
  if (!presence) return Fail(presence.error());
  if (*presence == RefPresence::kPresent) return Fail("tag already exists");
  if (*presence == RefPresence::kBroken) {
    return Fail("cannot lock ref '" + ref_name + "': unable to resolve reference '" + ref_name +
                "': reference broken");
  }
  // Created only where no reference of the name exists, loose or packed (the
  // empty old value), and never through a symbolic one.
  Result<sys::ProcessResult> updated =
      RunGit(*repo, {"update-ref", "--no-deref", ref_name, tag_id, ""});
  if (!updated) return Fail(updated.error());
  if (!updated->ok()) return Fail(UpdateFailure(*repo, ref_name, *updated));
  PassOn(*updated);
  output::LogInfo("tag created", {{"tag", tag_id + " " + ref_name}});
  return {};
}

Result<void> PushTag(const TagVersion& version) {
  Result<std::string> run = sys::RunChecked({"git", "push", "origin", version.tagName}, {});
  if (!run) return Fail(run.error());
  return {};
}

}  // namespace tarnwick::git
