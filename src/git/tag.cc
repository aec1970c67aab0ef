#include "git/tag.h"

#include <git2.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "git/repository.h"
#include "output/output.h"
#include "sys/dynamic_library.h"
#include "sys/subprocess.h"

namespace tarnwick::git {
namespace {

// The few libgit2 entry points tag creation uses, resolved from the shared
// library at run time: the program never links libgit2, so commands that do not
// write tags do not pay for loading it.
class Libgit2 {
 public:
  static Result<std::unique_ptr<Libgit2>> Load();
  ~Libgit2() {
    if (initialized_) libgit2_shutdown();
  }

  decltype(&git_libgit2_init) libgit2_init = nullptr;
  decltype(&git_libgit2_shutdown) libgit2_shutdown = nullptr;
  decltype(&git_error_last) error_last = nullptr;
  decltype(&git_repository_open) repository_open = nullptr;
  decltype(&git_repository_free) repository_free = nullptr;
  decltype(&git_oid_fromstr) oid_fromstr = nullptr;
  decltype(&git_oid_tostr) oid_tostr = nullptr;
  decltype(&git_object_lookup) object_lookup = nullptr;
  decltype(&git_object_free) object_free = nullptr;
  decltype(&git_signature_now) signature_now = nullptr;
  decltype(&git_signature_free) signature_free = nullptr;
  decltype(&git_tag_annotation_create) tag_annotation_create = nullptr;

  // The library's message for a failed call.
  Error LastError(int code) const {
    const git_error* e = error_last();
    if (e != nullptr && e->message != nullptr) return Error(e->message);
    return Error("libgit2 error " + std::to_string(code));
  }

 private:
  explicit Libgit2(sys::DynamicLibrary lib) : lib_(std::move(lib)) {}

  sys::DynamicLibrary lib_;
  bool initialized_ = false;
};

// Resolves one symbol into `slot`; after the first failure, records nothing more.
template <typename F>
void Resolve(const sys::DynamicLibrary& lib, const char* name, F* slot, Error* error) {
  if (!error->message().empty()) return;
  Result<F> fn = lib.Symbol<std::remove_pointer_t<F>>(name);
  if (!fn) {
    *error = fn.error();
    return;
  }
  *slot = *fn;
}

Result<std::unique_ptr<Libgit2>> Libgit2::Load() {
  Result<sys::DynamicLibrary> lib = sys::DynamicLibrary::Open({"libgit2.so.1.5"});
  if (!lib) return Fail(lib.error());
  std::unique_ptr<Libgit2> git(new Libgit2(std::move(*lib)));
  Error error;
  const sys::DynamicLibrary& l = git->lib_;
  Resolve(l, "git_libgit2_init", &git->libgit2_init, &error);
  Resolve(l, "git_libgit2_shutdown", &git->libgit2_shutdown, &error);
  Resolve(l, "git_error_last", &git->error_last, &error);
  Resolve(l, "git_repository_open", &git->repository_open, &error);
  Resolve(l, "git_repository_free", &git->repository_free, &error);
  Resolve(l, "git_oid_fromstr", &git->oid_fromstr, &error);
  Resolve(l, "git_oid_tostr", &git->oid_tostr, &error);
  Resolve(l, "git_object_lookup", &git->object_lookup, &error);
  Resolve(l, "git_object_free", &git->object_free, &error);
  Resolve(l, "git_signature_now", &git->signature_now, &error);
  Resolve(l, "git_signature_free", &git->signature_free, &error);
  Resolve(l, "git_tag_annotation_create", &git->tag_annotation_create, &error);
  if (!error.message().empty()) return Fail(error);
  int rc = git->libgit2_init();
  if (rc < 0) return Fail(git->LastError(rc));
  git->initialized_ = true;
  return git;
}

// Owns one libgit2 handle; `free` is the library's matching release function.
template <typename T>
using Handle = std::unique_ptr<T, void (*)(T*)>;

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

}  // namespace

bool IsValidReferenceName(std::string_view name) {
  if (name.empty() || name.back() == '.') return false;
  size_t components = 0;
  std::string_view rest = name;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    ++components;
    if (part.empty() || part.front() == '.' || part == "@" || part.ends_with(".lock")) {
      return false;
    }
    if (part.find("..") != std::string_view::npos || part.find("@{") != std::string_view::npos) {
      return false;
    }
    for (char c : part) {
      if (IsControl(c)) return false;
      if (std::string_view("~^:?*[ \t\n\\").find(c) != std::string_view::npos) return false;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (components < 2) return false;
  constexpr std::string_view kTags = "refs/tags/";
  if (name.starts_with(kTags) && name.size() > kTags.size() && name[kTags.size()] == '-') {
    return false;
  }
  return true;
}

Result<std::string> gitConfigValue(std::string_view key) {
  sys::SpawnOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  Result<std::string> out = sys::RunChecked({"git", "config", std::string(key)}, options);
  if (!out) return out;
  size_t begin = out->find_first_not_of(" \t\n\r\v\f");
  if (begin == std::string::npos) return std::string();
  size_t end = out->find_last_not_of(" \t\n\r\v\f");
  return out->substr(begin, end - begin + 1);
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

  Result<std::unique_ptr<Libgit2>> loaded = Libgit2::Load();
  if (!loaded) return Fail(loaded.error());
  const Libgit2& git = **loaded;

  git_repository* raw_repo = nullptr;
  if (int rc = git.repository_open(&raw_repo, repo->git_dir.c_str()); rc < 0) {
    return Fail(git.LastError(rc));
  }
  Handle<git_repository> lg_repo(raw_repo, git.repository_free);

  git_oid commit_id;
  if (int rc = git.oid_fromstr(&commit_id, head->c_str()); rc < 0) return Fail(git.LastError(rc));
  git_object* raw_commit = nullptr;
  if (int rc = git.object_lookup(&raw_commit, lg_repo.get(), &commit_id, GIT_OBJECT_COMMIT);
      rc < 0) {
    if (rc == GIT_ENOTFOUND) return Fail("object not found");
    return Fail(git.LastError(rc));
  }
  Handle<git_object> commit(raw_commit, git.object_free);

  Result<std::pair<std::string, std::string>> user = getGitUser();
  if (!user) return Fail(user.error());

  output::LogInfo("creating tag", {{"tag", version.String()}});

  const std::string ref_name = "refs/tags/" + version.tagName;
  if (!IsValidReferenceName(ref_name)) return Fail("invalid reference name");
  Result<bool> exists = ReferenceExists(*repo, ref_name);
  if (!exists) return Fail(exists.error());
  if (*exists) return Fail("tag already exists");

  git_signature* raw_sig = nullptr;
  if (int rc = git.signature_now(&raw_sig, user->first.c_str(), user->second.c_str()); rc < 0) {
    return Fail(git.LastError(rc));
  }
  Handle<git_signature> tagger(raw_sig, git.signature_free);

  std::string_view name = version.tagName;
  size_t begin = name.find_first_not_of(" \t\n\r\v\f");
  name = begin == std::string_view::npos ? "" : name.substr(begin);
  name = name.substr(0, name.find_last_not_of(" \t\n\r\v\f") + 1);
  std::string message = std::string(name) + "\n";

  git_oid tag_id;
  if (int rc = git.tag_annotation_create(&tag_id, lg_repo.get(), version.tagName.c_str(),
                                         commit.get(), tagger.get(), message.c_str());
      rc < 0) {
    return Fail(git.LastError(rc));
  }
  // The reference is written by our own code, not libgit2's: libgit2 reads and
  // sorts every packed reference before it writes one (about 30 ms with a
  // hundred thousand tags), where an exclusive lock file and a no-replace rename
  // give the same guarantee: a tag another process made meanwhile is kept.
  char hex[GIT_OID_HEXSZ + 1];
  git.oid_tostr(hex, sizeof hex, &tag_id);
  Result<void> written = CreateReference(*repo, ref_name, hex);
  if (!written) {
    if (written.error().Is(ErrReferenceExists)) return Fail("tag already exists");
    return Fail(written.error());
  }
  output::LogInfo("tag created", {{"tag", std::string(hex) + " " + ref_name}});
  return {};
}

Result<void> PushTag(const TagVersion& version) {
  Result<std::string> run = sys::RunChecked({"git", "push", "origin", version.tagName}, {});
  if (!run) return Fail(run.error());
  return {};
}

}  // namespace tarnwick::git
