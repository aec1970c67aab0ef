#include "git/refs.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "git/loose_refs.h"
#include "git/packed_refs.h"
#include "git/ref_name.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"

namespace tarnwick::git {
namespace {

constexpr const char kBrokenRef[] = "ignoring broken ref";
constexpr const char kBrokenName[] = "ignoring ref with broken name";

// The reference `name` as stored, loose or else packed; nullopt when neither.
Result<std::optional<RawReference>> ReadReference(const Repo& repo, std::string_view name) {
  std::string path = LoosePath(repo, name);
  struct stat st;
  // A directory in its place may still leave a packed record of the name.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Result<std::optional<RawReference>> loose = ReadLoose(path, repo.hex_size, false);
    if (!loose || *loose) return loose;
  }
  Result<std::optional<std::string>> packed =
      FindPackedReference(repo.common_dir, repo.hex_size, name);
  if (!packed) return Fail(packed.error());
  if (!*packed) return std::nullopt;
  return ParseLoose(**packed, repo.hex_size, true);
}

// Follows `name` to the id it finally names, reading at most `reads`
// references (see ResolveHead).
Result<std::string> Resolve(const Repo& repo, std::string name, int reads = sys::kMaxRefReads) {
  for (int read = 0; read < reads; ++read) {
    Result<std::optional<RawReference>> raw = ReadReference(repo, name);
    if (!raw) return Fail(raw.error());
    if (!*raw) return Fail("reference not found");
    RawReference& ref = **raw;
    if (ref.kind == RawReference::kId) return std::move(ref.value);
    if (ref.kind == RawReference::kBroken) {
      return Fail("invalid reference " + name + ": " + ref.value);
    }
    if (!IsValidReferenceName(ref.value, true)) {
      return Fail("invalid reference " + name + ": ref: " + ref.value);
    }
    name = std::move(ref.value);
  }
  return Fail("symbolic reference chain too deep at " + name);
}

// The names of the loose tags, sorted, to tell which packed records they hide.
// packed-refs is normally sorted, so each lookup starts where the last one
// ended and mostly costs one comparison.
class HiddenNames {
 public:
  // `names`: each name followed by a '\0'; must outlive this object.
  explicit HiddenNames(std::string_view names) {
    for (size_t end; (end = names.find('\0')) != std::string_view::npos;) {
      names_.push_back(names.substr(0, end));
      names.remove_prefix(end + 1);
    }
    std::sort(names_.begin(), names_.end());
  }

  bool Contains(std::string_view name) {
    if (names_.empty()) return false;
    // Keeps cursor_ at the first name not below `name`.
    if (cursor_ > 0 && !(names_[cursor_ - 1] < name)) cursor_ = 0;
    if (cursor_ < names_.size() && names_[cursor_] < name) {
      cursor_ = static_cast<size_t>(
          std::lower_bound(names_.begin() + static_cast<ptrdiff_t>(cursor_), names_.end(), name) -
          names_.begin());
    }
    return cursor_ < names_.size() && names_[cursor_] == name;
  }

 private:
  std::vector<std::string_view> names_;
  size_t cursor_ = 0;
};

// The loose part of ForEachTag. Appends the name of each loose file that hides
// a packed record, and a '\0', to `*names`.
Result<void> WalkLooseTags(const Repo& repo, const TagVisitor& visit, const WarningVisitor& warn,
                           std::string* names) {
  // The entries of every directory still being walked share one buffer (each a
  // d_type byte, the name and a '\0'), and their offsets one stack: a directory's
  // entries sit above its parent's, sorted, and go when it is done. Against a
  // std::vector of std::string per open directory (sorting moves 32-byte strings
  // where this sorts offsets, and every name is copied once more), the whole
  // `tag bump --patch` ran 2.16 M instructions instead of 2.64 M on the 1,000
  // loose tags of `bench/tag_bump.sh <program> loose` (`valgrind
  // --tool=callgrind`), and 19.2 M instead of 24.6 M on 10,000.
  struct Dir {
    size_t arena_begin;  // its entries' place in `arena`
    size_t first;        // and in `entries`, which end at the stack's top
    size_t next;
    size_t path_size;  // `path` holds the directory's own path up to here
    dev_t device;      // which directory it is, to catch a link back to one
    ino_t inode;       // that is being walked already
  };
  std::string path = sys::JoinPath({repo.common_dir, "refs", "tags"});
  const size_t name_begin = path.size() - (kTagsPrefix.size() - 1);  // "refs/tags/..."
  std::string arena;
  std::vector<size_t> entries;
  std::vector<Dir> dirs;

  auto enter = [&]() -> Result<void> {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (dir == nullptr) {
      // Gone meanwhile, as git gc removes directories it has emptied.
      if (errno == ENOENT) return {};
      return Fail(sys::PathError("open", path, errno));
    }
    struct stat st;
    if (fstat(dirfd(dir.get()), &st) != 0) return Fail(sys::PathError("stat", path, errno));
    for (const Dir& outer : dirs) {
      if (outer.device == st.st_dev && outer.inode == st.st_ino) {
        return Fail(sys::PathError("open", path, ELOOP));
      }
    }
    Dir walked{arena.size(), entries.size(), entries.size(), path.size(), st.st_dev, st.st_ino};
    errno = 0;
    while (struct dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      // As git: hidden entries, "." and ".." among them, and locks of
      // references being written are no references.
      if (name.starts_with('.') || name.ends_with(".lock")) continue;
      entries.push_back(arena.size());
      arena.push_back(static_cast<char>(entry->d_type));
      arena.append(name).push_back('\0');
    }
    if (errno != 0) return Fail(sys::PathError("readdirent", path, errno));
    // strcmp orders by unsigned bytes, as names are compared everywhere else.
    std::sort(entries.begin() + walked.first, entries.end(), [&](size_t a, size_t b) {
      return strcmp(arena.data() + a + 1, arena.data() + b + 1) < 0;
    });
    dirs.push_back(walked);
    return {};
  };

  Result<void> entered = enter();
  if (!entered) return entered;
  while (!dirs.empty()) {
    Dir& dir = dirs.back();
    if (dir.next == entries.size()) {
      arena.resize(dir.arena_begin);
      entries.resize(dir.first);
      dirs.pop_back();
      continue;
    }
    const char* entry = arena.data() + entries[dir.next++];
    path.resize(dir.path_size);
    path.append("/").append(entry + 1);
    unsigned char type = static_cast<unsigned char>(entry[0]);
    if (type != DT_DIR && type != DT_REG) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;  // a link leading nowhere
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) {
      entered = enter();
      if (!entered) return entered;
      continue;
    }
    std::string_view name = std::string_view(path).substr(name_begin);
    if (!IsValidTagName(name)) {
      names->append(name).push_back('\0');
      warn(kBrokenName, name);
      continue;
    }
    Result<std::optional<RawReference>> raw = ReadLoose(path, repo.hex_size, type == DT_REG);
    if (!raw) {
      if (raw.error().kind() == ErrorKind::kNotRegular) return Fail(raw.error());
      names->append(name).push_back('\0');
      warn(kBrokenRef, name);
      continue;
    }
    if (!*raw) continue;  // packed by git gc meanwhile
    names->append(name).push_back('\0');
    switch ((*raw)->kind) {
      case RawReference::kId:
        if (IsZeroId((*raw)->value)) {
          warn(kBrokenRef, name);
        } else {
          visit(name, (*raw)->value);
        }
        break;
      case RawReference::kBroken:
        warn(kBrokenRef, name);
        break;
      case RawReference::kSymbolic: {
        if (!IsValidReferenceName((*raw)->value, true)) break;
        // One read spent: the rest of git's allowance for the chain.
        Result<std::string> id = Resolve(repo, std::move((*raw)->value), sys::kMaxRefReads - 1);
        if (id && !IsZeroId(*id)) visit(name, *id);
        break;
      }
    }
  }
  return {};
}

}  // namespace

Result<void> ForEachTag(const Repo& repo, const TagVisitor& visit, const WarningVisitor& warn) {
  std::string loose_names;
  Result<void> loose = WalkLooseTags(repo, visit, warn, &loose_names);
  if (!loose) return loose;
  HiddenNames hidden(loose_names);
  std::optional<Error> dangerous;
  Result<void> packed = ForEachPackedRecord(
      repo.common_dir, repo.hex_size, [&](std::string_view name, std::string_view id) {
        if (!name.starts_with(kTagsPrefix) || hidden.Contains(name)) return true;
        if (!IsValidTagName(name)) {
          if (!IsSafeReferenceName(name)) {
            dangerous = Error("packed refname is dangerous: " + std::string(name));
            return false;
          }
          warn(kBrokenName, name);
          return true;
        }
        visit(name, id);
        return true;
      });
  if (!packed) return packed;
  if (dangerous) return Fail(*dangerous);
  return {};
}

Result<std::string> ResolveHead(const Repo& repo) { return Resolve(repo, "HEAD"); }

Result<RefPresence> LookupReference(const Repo& repo, std::string_view name) {
  Result<std::optional<RawReference>> raw = ReadReference(repo, name);
  if (!raw) return Fail(raw.error());
  if (!*raw || ((*raw)->kind == RawReference::kId && IsZeroId((*raw)->value))) {
    return RefPresence::kAbsent;
  }
  return (*raw)->kind == RawReference::kBroken ? RefPresence::kBroken : RefPresence::kPresent;
}

}  // namespace tarnwick::git
