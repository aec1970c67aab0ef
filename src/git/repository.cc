#include "git/repository.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "sys/file_io.h"
#include "sys/path.h"

namespace tarnwick::git {
namespace {

constexpr const char* kNoRepository = "repository does not exist";
constexpr const char* kRefNotFound = "reference not found";
constexpr std::string_view kTagPrefix = "refs/tags/";
// git stops following symbolic references after this many steps.
constexpr int kMaxSymbolicDepth = 5;

// A ".git" file, HEAD, "commondir" and a loose reference each hold one line;
// none of them comes near this size.
constexpr size_t kMaxSmallFile = 64 * 1024;

// Reads one of those small files. On failure `*err` holds errno, so callers can
// tell a missing file from an unreadable one.
Result<std::string> ReadSmallFile(const std::string& path, int* err = nullptr) {
  return sys::ReadRegularFile(path, kMaxSmallFile, err);
}

// A whole file mapped read-only. packed-refs may hold a hundred thousand lines;
// mapping spares copying them.
class MappedFile {
 public:
  // On failure `*err` holds errno, as for ReadSmallFile; a FIFO or another file
  // that is not regular fails at once (sys::OpenRegularFile).
  static Result<MappedFile> Open(const std::string& path, int* err) {
    Result<sys::RegularFile> opened = sys::OpenRegularFile(path, err);
    if (!opened) return Fail(opened.error());
    MappedFile file;
    if (opened->size > 0) {
      size_t size = static_cast<size_t>(opened->size);
      void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, opened->fd.get(), 0);
      if (data == MAP_FAILED) {
        *err = errno;
        return Fail(sys::PathError("read", path, *err));
      }
      file.data_ = static_cast<const char*>(data);
      file.size_ = size;
    }
    return file;
  }

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }

  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// Splits a packed-refs record "<value> <name>" (a line end already removed).
// False when there is no blank.
bool SplitPackedRecord(std::string_view line, std::string_view* name, std::string_view* value) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The value is 40 hexadecimal digits in nearly every repository.
  size_t blank = line.size() > 40 && line[40] == ' ' ? 40 : line.find(' ');
  if (blank == std::string_view::npos) return false;
  *name = line.substr(blank + 1);
  *value = line.substr(0, blank);
  return true;
}

// Calls `fn(name, value)` for each reference line of packed-refs data, skipping
// comments and peeled lines, until `fn` returns false. Fails on a line without
// a blank between value and name.
template <typename Fn>
Result<void> EachPackedLine(std::string_view rest, Fn fn) {
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (line.empty() || line[0] == '#' || line[0] == '^' || line == "\r") continue;
    std::string_view name, value;
    if (!SplitPackedRecord(line, &name, &value)) {
      return Fail("malformed packed-ref line: " + std::string(line));
    }
    if (!fn(name, value)) break;
  }
  return {};
}

// Looks `target` up in packed-refs data by bisection, which git allows when the
// header line declares the "sorted" trait: records in byte order of their names,
// each followed by its peeled ("^") line if any. Returns 1 and sets *value when
// found, 0 when not, and -1 when the data is unsorted or not understood (the
// caller then reads every line).
int FindSortedPacked(std::string_view data, std::string_view target, std::string_view* value) {
  constexpr std::string_view kHeader = "# pack-refs with:";
  if (!data.starts_with(kHeader)) return -1;
  size_t header_end = data.find('\n');
  if (header_end == std::string_view::npos) return 0;
  std::string traits = std::string(data.substr(kHeader.size(), header_end - kHeader.size()));
  for (char& c : traits) {
    if (c == '\r') c = ' ';
  }
  if ((" " + traits + " ").find(" sorted ") == std::string::npos) return -1;

  const size_t begin = header_end + 1;
  auto line_start = [&](size_t pos) {
    while (pos > begin && data[pos - 1] != '\n') --pos;
    return pos;
  };
  auto line_end = [&](size_t pos) {  // just past the line's '\n'
    size_t eol = data.find('\n', pos);
    return eol == std::string_view::npos ? data.size() : eol + 1;
  };
  size_t lo = begin, hi = data.size();
  while (lo < hi) {
    // The record holding the middle byte; a peeled line belongs to the record
    // before it.
    size_t rec = line_start(lo + (hi - lo) / 2);
    while (rec > lo && data[rec] == '^') rec = line_start(rec - 1);
    if (data[rec] == '^' || data[rec] == '#') return -1;
    size_t next = line_end(rec);
    std::string_view line = data.substr(rec, next - rec);
    if (line.ends_with('\n')) line.remove_suffix(1);
    std::string_view name, found_value;
    if (!SplitPackedRecord(line, &name, &found_value)) return -1;
    int cmp = name.compare(target);
    if (cmp == 0) {
      *value = found_value;
      return 1;
    }
    if (cmp > 0) {
      hi = rec;
    } else {
      while (next < hi && data[next] == '^') next = line_end(next);
      lo = next;
    }
  }
  return 0;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view FirstLine(std::string_view s) { return s.substr(0, s.find('\n')); }

// What a ".git" entry is, by the type of what it finally names. Only a directory
// or a regular file can name a repository; anything else (a FIFO, a socket, a
// device, a dangling link) counts as no entry at all, so discovery passes it
// over and never opens something that could block.
enum class DotGit { kNone, kDirectory, kFile };

DotGit DotGitKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DotGit::kNone;
  if (S_ISDIR(st.st_mode)) return DotGit::kDirectory;
  if (S_ISREG(st.st_mode)) return DotGit::kFile;
  return DotGit::kNone;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the repository named by the ".git" entry `dot_git` in `dir`, of the
// given kind.
Result<Repo> openRepoAt(const std::string& dir, const std::string& dot_git, DotGit kind) {
  std::string git_dir;
  if (kind == DotGit::kDirectory) {
    git_dir = dot_git;
  } else {
    // Read with a bound and without blocking: the entry may have been replaced
    // since its type was looked at.
    Result<std::string> content = ReadSmallFile(dot_git);
    if (!content) return Fail(content.error());
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!content->starts_with(kPrefix)) {
      return Fail(".git file has no " + std::string(kPrefix) + " prefix");
    }
    std::string_view named = Trim(FirstLine(std::string_view(*content).substr(kPrefix.size())));
    git_dir = named.starts_with('/') ? sys::CleanPath(named) : sys::JoinPath({dir, named});
  }
  if (!IsDirectory(git_dir)) return Fail(kNoRepository);

  // A linked worktree keeps only its HEAD (and a few private references) in its
  // own directory; branches, tags and objects live in the common directory, as
  // git itself reads them.
  Repo repo{git_dir, git_dir};
  int err = 0;
  Result<std::string> common = ReadSmallFile(sys::JoinPath({git_dir, "commondir"}), &err);
  if (common) {
    std::string_view named = Trim(FirstLine(*common));
    if (!named.empty()) {
      repo.common_dir =
          named.starts_with('/') ? sys::CleanPath(named) : sys::JoinPath({git_dir, named});
    }
  } else if (err != ENOENT) {
    return Fail(common.error());
  }

  Result<std::string> head = ReadSmallFile(sys::JoinPath({git_dir, "HEAD"}), &err);
  if (!head) {
    if (err == ENOENT || err == ENOTDIR) return Fail(kNoRepository);
    return Fail(head.error());
  }
  return repo;
}

// The references of a repository as views into storage the list owns.
struct RefList {
  struct Entry {
    std::string_view name;
    std::string_view target;
  };
  MappedFile packed;
  std::deque<std::string> strings;  // loose names and values (stable addresses)
  std::vector<Entry> entries;
};

// Appends the loose references below `rel` (a directory relative to `base`,
// such as "refs"), each directory's entries in name order.
Result<void> WalkLoose(const std::string& base, const std::string& rel, RefList* list,
                       std::unordered_set<std::string_view>* seen) {
  std::string path = sys::JoinPath({base, rel});
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return {};
    return Fail(sys::PathError("open", path, errno));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Fail(sys::PathError("readdirent", path, errno));
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string child_rel = rel + "/" + name;
    std::string child = path + "/" + name;
    if (IsDirectory(child)) {
      Result<void> sub = WalkLoose(base, child_rel, list, seen);
      if (!sub) return sub;
      continue;
    }
    // A ".lock" file is a reference being written by git at this moment, never a
    // reference itself.
    if (name.ends_with(".lock")) continue;
    Result<std::string> content = ReadSmallFile(child);
    if (!content) return Fail(content.error());
    const std::string& stored_name = list->strings.emplace_back(std::move(child_rel));
    const std::string& stored_value = list->strings.emplace_back(Trim(FirstLine(*content)));
    list->entries.push_back({stored_name, stored_value});
    seen->insert(stored_name);
  }
  return {};
}

// Reads the packed-refs file (absent: no packed references) and appends the
// entries that no loose reference hides.
Result<void> ReadPacked(const std::string& common_dir, RefList* list,
                        const std::unordered_set<std::string_view>& seen) {
  int err = 0;
  std::string path = sys::JoinPath({common_dir, "packed-refs"});
  Result<MappedFile> data = MappedFile::Open(path, &err);
  if (!data) {
    if (err == ENOENT) return {};
    return Fail(data.error());
  }
  list->packed = std::move(*data);
  bool check_seen = !seen.empty();
  return EachPackedLine(list->packed.view(), [&](std::string_view name, std::string_view value) {
    if (!check_seen || !seen.contains(name)) list->entries.push_back({name, value});
    return true;
  });
}

Result<RefList> ReadReferences(const Repo& repo) {
  RefList list;
  std::unordered_set<std::string_view> seen;
  Result<void> loose = WalkLoose(repo.common_dir, "refs", &list, &seen);
  if (!loose) return Fail(loose.error());
  Result<void> packed = ReadPacked(repo.common_dir, &list, seen);
  if (!packed) return Fail(packed.error());
  return list;
}

// Where a reference of this name is stored as a loose file: HEAD and the
// worktree's private references in its own directory, the rest in the common one.
std::string LoosePath(const Repo& repo, std::string_view name) {
  bool private_ref = !name.starts_with("refs/") || name.starts_with("refs/worktree/") ||
                     name.starts_with("refs/bisect/") || name.starts_with("refs/rewritten/");
  return sys::JoinPath({private_ref ? repo.git_dir : repo.common_dir, name});
}

// The stored value of one reference, or an empty optional-like "" with
// *found=false when it exists neither loose nor packed.
Result<std::string> ReadReference(const Repo& repo, std::string_view name, bool* found) {
  *found = false;
  std::string path = LoosePath(repo, name);
  int err = 0;
  if (!IsDirectory(path)) {
    Result<std::string> content = ReadSmallFile(path, &err);
    if (content) {
      *found = true;
      return std::string(Trim(FirstLine(*content)));
    }
    if (err != ENOENT && err != ENOTDIR) return Fail(content.error());
  }
  std::string packed_path = sys::JoinPath({repo.common_dir, "packed-refs"});
  Result<MappedFile> packed = MappedFile::Open(packed_path, &err);
  if (!packed) {
    if (err == ENOENT) return std::string();
    return Fail(packed.error());
  }
  std::string_view sorted_value;
  switch (FindSortedPacked(packed->view(), name, &sorted_value)) {
    case 1:
      *found = true;
      return std::string(sorted_value);
    case 0:
      return std::string();
  }
  std::string value;
  Result<void> scan = EachPackedLine(packed->view(), [&](std::string_view n, std::string_view v) {
    if (n != name) return true;
    *found = true;
    value = v;
    return false;
  });
  if (!scan) return Fail(scan.error());
  return value;
}

bool IsObjectId(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Creates every missing directory of `path` (its last component excluded).
Result<void> MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      return Fail(sys::PathError("mkdir", dir, errno));
  }
  return {};
}

// Moves `from` to `to` unless `to` exists. rename(2) would replace it.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails the same way on an
  // existing name.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

const char kReferenceExistsKind = 0;

}  // namespace

const Error ErrReferenceExists("reference already exists", &kReferenceExistsKind);

Result<void> CreateReference(const Repo& repo, std::string_view name, std::string_view id) {
  std::string path = LoosePath(repo, name);
  std::string lock = path + ".lock";
  Result<void> parents = MakeParents(path);
  if (!parents) return parents;
  int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Another process holds the lock: it is creating this very reference now,
    // and whichever of us would win, ours cannot be written.
    if (errno == EEXIST) return Fail(ErrReferenceExists);
    return Fail(sys::PathError("open", lock, errno));
  }
  // From here on the lock is ours; every path out removes it.
  auto unlock = [&](Error error) {
    unlink(lock.c_str());
    return Fail(std::move(error));
  };
  std::string line = std::string(id) + "\n";
  ssize_t written = write(fd, line.data(), line.size());
  int err = written < 0 ? errno : EIO;  // a short write of 41 bytes: no space left
  bool complete = written == static_cast<ssize_t>(line.size());
  if (close(fd) != 0 && complete) {
    complete = false;
    err = errno;
  }
  if (!complete) return unlock(sys::PathError("write", lock, err));
  // A packed reference of that name counts as existing too.
  Result<bool> exists = ReferenceExists(repo, name);
  if (!exists) return unlock(exists.error());
  if (*exists) return unlock(ErrReferenceExists);
  if ((err = RenameNoReplace(lock, path)) != 0) {
    if (err == EEXIST) return unlock(ErrReferenceExists);
    return unlock(sys::PathError("rename", lock, err));
  }
  return {};
}

Result<Repo> openRepoFromHere(const std::string& start) {
  std::string dir = sys::CleanPath(start);
  while (true) {
    std::string dot_git = sys::JoinPath({dir, ".git"});
    if (DotGit kind = DotGitKind(dot_git); kind != DotGit::kNone) {
      return openRepoAt(dir, dot_git, kind);
    }
    std::string parent = sys::CleanPath(dir + "/..");
    if (parent == dir) return Fail(kNoRepository);
    dir = std::move(parent);
  }
}

Result<Repo> GetRepo() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return Fail(sys::PathError("getwd", ".", errno));
  std::string start = cwd;
  free(cwd);
  return openRepoFromHere(start);
}

Result<std::vector<Reference>> ListReferences(const Repo& repo) {
  Result<RefList> list = ReadReferences(repo);
  if (!list) return Fail(list.error());
  std::vector<Reference> refs;
  refs.reserve(list->entries.size());
  for (const RefList::Entry& e : list->entries) {
    refs.push_back({std::string(e.name), std::string(e.target)});
  }
  return refs;
}

Result<std::vector<Reference>> GetTagRefs() {
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  Result<std::vector<Reference>> all = ListReferences(*repo);
  if (!all) return all;
  std::erase_if(*all, [](const Reference& r) { return !r.name.starts_with(kTagPrefix); });
  return all;
}

Result<std::vector<std::string>> GetTagShortNames() {
  Result<std::vector<Reference>> refs = GetTagRefs();
  if (!refs) return Fail(refs.error());
  std::vector<std::string> names;
  names.reserve(refs->size());
  for (const Reference& r : *refs) names.push_back(r.name.substr(kTagPrefix.size()));
  return names;
}

Result<TagVersion> GetLatestTag() {
  // Works on the views of the reference list directly: a repository may hold a
  // hundred thousand tags.
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  Result<RefList> list = ReadReferences(*repo);
  if (!list) return Fail(list.error());
  std::optional<VersionView> latest;
  std::string_view latest_name;
  for (const RefList::Entry& e : list->entries) {
    if (!e.name.starts_with(kTagPrefix)) continue;
    std::string_view name = e.name.substr(kTagPrefix.size());
    Result<VersionView> version = ParseVersionView(name);
    if (!version) return Fail(version.error());
    if (!latest || ComparePrecedence(*version, *latest) >= 0) {
      latest = *version;
      latest_name = name;
    }
  }
  if (!latest) return Fail("no tags found in repository");
  return ParseTagVersion(latest_name);
}

Result<std::string> ResolveHead(const Repo& repo) {
  std::string name = "HEAD";
  for (int depth = 0; depth <= kMaxSymbolicDepth; ++depth) {
    bool found = false;
    Result<std::string> value = ReadReference(repo, name, &found);
    if (!value) return value;
    if (!found) return Fail(kRefNotFound);
    if (value->starts_with("ref:")) {
      name = Trim(std::string_view(*value).substr(4));
      continue;
    }
    if (!IsObjectId(*value)) return Fail("invalid reference " + name + ": " + *value);
    return value;
  }
  return Fail("symbolic reference chain too deep at " + name);
}

Result<bool> ReferenceExists(const Repo& repo, std::string_view name) {
  bool found = false;
  Result<std::string> value = ReadReference(repo, name, &found);
  if (!value) return Fail(value.error());
  return found;
}

}  // namespace tarnwick::git
