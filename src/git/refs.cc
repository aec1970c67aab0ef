#include "git/refs.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "git/packed_refs.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/trim.h"
#include "sys/unique_fd.h"

namespace tarnwick::git {
namespace {

constexpr const char kBrokenRef[] = "ignoring broken ref";
constexpr const char kBrokenName[] = "ignoring ref with broken name";

// isspace in the C locale, as git tests what follows an id.
bool IsSpace(char c) { return sys::kAsciiSpace.find(c) != std::string_view::npos; }

// What a reference holds as stored.
struct RawReference {
  enum Kind { kId, kSymbolic, kBroken } kind;
  // The id in lower case; the name a symbolic reference names; or the stored
  // text of a broken one.
  std::string value;
};

// Reads a loose reference's content the way git does: white space at the end
// dropped; "ref:" and white space before a name; else an id of `hex_size`
// digits, either case, followed by nothing or white space. `whole` is false
// when the file went beyond sys::kMaxLooseRef.
RawReference ParseLoose(std::string_view text, size_t hex_size, bool whole) {
  text = sys::TrimRight(text, sys::kAsciiSpace);
  if (text.starts_with("ref:")) {
    std::string_view target = sys::TrimLeft(text.substr(4), sys::kAsciiSpace);
    if (!whole) return {RawReference::kBroken, std::string(text)};
    return {RawReference::kSymbolic, std::string(target)};
  }
  if (text.size() < hex_size || !IsHexId(text.substr(0, hex_size), hex_size) ||
      (text.size() > hex_size && !IsSpace(text[hex_size]))) {
    return {RawReference::kBroken, std::string(text)};
  }
  std::string id(text.substr(0, hex_size));
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return {RawReference::kId, std::move(id)};
}

// The loose reference at `path`: nullopt when there is no such file. A link
// whose target text is a valid name below refs/ is symbolic, as git reads it;
// any other is followed. `known_regular` takes the type on trust from a
// directory listing. Fails for a FIFO, socket or device with "read <path>: not
// a regular file", never waiting on it, and with the file system's error.
Result<std::optional<RawReference>> ReadLoose(const std::string& path, size_t hex_size,
                                              bool known_regular) {
  sys::UniqueFd fd;
  if (known_regular) {
    Result<sys::UniqueFd> listed = sys::OpenListedRegularFile(path);
    if (!listed) {
      if (sys::IsNotFound(listed.error())) return std::nullopt;
      return Fail(listed.error());
    }
    fd = std::move(*listed);
  } else {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return Fail(sys::PathError("stat", path, errno));
    }
    if (S_ISLNK(st.st_mode)) {
      char target[sys::kMaxLooseRef];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n > 0) {
        std::string_view name(target, static_cast<size_t>(n));
        if (name.starts_with("refs/") && IsValidReferenceName(name)) {
          return RawReference{RawReference::kSymbolic, std::string(name)};
        }
      }
    }
    Result<sys::RegularFile> file = sys::OpenRegularFile(path);
    if (!file) {
      if (sys::IsNotFound(file.error())) return std::nullopt;
      return Fail(file.error());
    }
    fd = std::move(file->fd);
  }
  char buffer[sys::kMaxLooseRef];
  size_t size = 0;
  while (size < sizeof buffer) {
    Result<size_t> n = sys::ReadSome(fd.get(), path, buffer + size, sizeof buffer - size);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    size += *n;
  }
  bool whole = size < sizeof buffer;
  return ParseLoose(std::string_view(buffer, size), hex_size, whole);
}

// Whether `id` is the all-zero id, which git takes for no object at all.
bool IsZeroId(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

// Whether `name` is in the form of a pseudo reference (HEAD, ORIG_HEAD, ...).
bool IsPseudoRefName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

// Where git keeps the loose reference `name`: HEAD, pseudo references and a
// worktree's own references in its git directory, the rest in the common one.
std::string LoosePath(const Repo& repo, std::string_view name) {
  constexpr std::string_view kMain = "main-worktree/";
  if (name.starts_with(kMain)) return sys::JoinPath({repo.common_dir, name.substr(kMain.size())});
  bool own = IsPseudoRefName(name) || name.starts_with("refs/worktree/") ||
             name.starts_with("refs/bisect/") || name.starts_with("refs/rewritten/");
  return sys::JoinPath({own ? repo.git_dir : repo.common_dir, name});
}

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

// Whether git may read a reference of this name from a file at all: below
// refs/ without an empty, "." or ".." component, or a pseudo reference's name.
bool IsSafeReferenceName(std::string_view name) {
  if (!name.starts_with("refs/")) return IsPseudoRefName(name);
  std::string_view rest = name.substr(5);
  if (rest.empty()) return false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// The number of "/"-separated components of `name` when each is one git
// accepts in a reference name and the whole does not end with "."; -1 when not.
int ComponentCount(std::string_view name) {
  // What each byte is within a name, as git's own table says: 0 an ordinary
  // byte, 1 the end of a component, 2 a dot (".." is refused), 3 "{" ("@{" is
  // refused), 4 a byte that is never allowed.
  static constexpr auto kKind = [] {
    std::array<unsigned char, 256> kind{};
    for (int c = 0; c < 32; ++c) kind[c] = 4;
    for (unsigned char c : std::string_view("~^:?*[\\ \x7f")) kind[c] = 4;
    kind['/'] = 1;
    kind['.'] = 2;
    kind['{'] = 3;
    return kind;
  }();
  if (name.empty() || name.back() == '.') return -1;
  // A component may not be empty, begin with "." or end with ".lock".
  auto component_ok = [](const char* begin, const char* end) {
    return begin != end && *begin != '.' && (end - begin < 5 || memcmp(end - 5, ".lock", 5) != 0);
  };
  int components = 1;
  const char* const begin = name.data();
  const char* const end = begin + name.size();
  const char* component = begin;
  for (const char* p = begin; p != end; ++p) {
    unsigned char kind = kKind[static_cast<unsigned char>(*p)];
    if (kind == 0) continue;
    if (kind == 1) {
      if (!component_ok(component, p)) return -1;
      ++components;
      component = p + 1;
    } else if (kind == 4 || (p != begin && p[-1] == (kind == 2 ? '.' : '@'))) {
      return -1;
    }
  }
  return component_ok(component, end) ? components : -1;
}

// IsValidReferenceName for a name that begins with "refs/tags/": only what
// follows is looked at, as a listing of many tags checks every name.
bool IsValidTagName(std::string_view name) {
  return ComponentCount(name.substr(kTagsPrefix.size())) >= 1;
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
        // One read spent: the rest of git's allowance for the chain.
        std::string full(name);
        Result<std::string> id =
            IsValidReferenceName((*raw)->value, true)
                ? Resolve(repo, std::move((*raw)->value), sys::kMaxRefReads - 1)
                : Fail("");
        if (id && !IsZeroId(*id)) visit(full, *id);
        break;
      }
    }
  }
  return {};
}

}  // namespace

bool IsValidReferenceName(std::string_view name, bool allow_one_level) {
  if (name == "@") return false;
  int components = ComponentCount(name);
  return components >= (allow_one_level ? 1 : 2);
}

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
