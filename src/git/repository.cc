#include "git/repository.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "git/ownership.h"
#include "git/repository_format.h"
#include "git/shared_permission.h"
#include "sys/file_io.h"
#include "sys/path.h"
#include "sys/remove_on_signal.h"
#include "sys/trim.h"
#include "sys/unique_fd.h"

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

// Reads one of those small files. A missing file's error is of the kNotFound
// kind (kNotDirectory when a component of the path is a file).
Result<std::string> ReadSmallFile(const std::string& path) {
  return sys::ReadRegularFile(path, kMaxSmallFile);
}

// True when `error` says there is no file at the path: none of that name, or a
// component of the path that is no directory.
bool IsMissing(const Error& error) {
  sys::FileErrorKind kind = sys::FileErrorKindOf(error);
  return kind == sys::FileErrorKind::kNotFound || kind == sys::FileErrorKind::kNotDirectory;
}

// Whether all eight bytes of `word` are hexadecimal digits, of either case.
// Every packed record's id is checked, so eight bytes are tested at once,
// without branches: adding and subtracting the bounds below each byte's high
// bit leaves that bit set exactly where the byte lies between them.
bool AllHexDigits(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;
  if ((word & kHigh) != 0) return false;
  // The bytes of x (each below 0x80) that lie strictly between low and high.
  auto between = [](uint64_t x, uint64_t low, uint64_t high) {
    return (kOnes * (127 + high) - x) & ~x & (x + kOnes * (127 - low)) & kHigh;
  };
  uint64_t digits = between(word, '0' - 1, '9' + 1);
  // Setting the 0x20 bit turns A-F into a-f and nothing else into a-f.
  uint64_t letters = between(word | kOnes * 0x20, 'a' - 1, 'f' + 1);
  return (digits | letters) == kHigh;
}

bool IsHexId(std::string_view text) {
  if (text.size() != 40) return false;
  bool all = true;
  for (size_t at = 0; at < 40; at += 8) {
    uint64_t word;
    memcpy(&word, text.data() + at, sizeof word);
    all &= AllHexDigits(word);
  }
  return all;
}

// Takes apart a packed-refs record "<40 hexadecimal digits> <name>" (a line end
// already removed; a blank or a tab between the two, a carriage return at the
// end dropped). False for a line of any other form.
bool ParsePackedRecord(std::string_view line, std::string_view* name, std::string_view* value) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 42 || !IsHexId(line.substr(0, 40)) || (line[40] != ' ' && line[40] != '\t')) {
    return false;
  }
  *value = line.substr(0, 40);
  *name = line.substr(41);
  return true;
}

// A peeled line "^<40 hexadecimal digits>", the object an annotated tag record
// just above it finally names.
bool IsPeeledLine(std::string_view line) {
  return line.starts_with('^') && IsHexId(line.substr(1));
}

constexpr std::string_view kPackedHeader = "# pack-refs with:";

// The error for a line of packed-refs that git refuses, naming the line as git
// does: whole when short, else its first 75 bytes.
Error PackedLineError(std::string_view what, const std::string& path, std::string_view line) {
  std::string shown =
      line.size() < 80 ? std::string(line) : std::string(line.substr(0, 75)) + "...";
  return Error(std::string(what) + " in " + path + ": " + shown);
}

// No reference name comes near this; a longer line is damage, and reading stops
// there rather than holding it in memory.
constexpr size_t kMaxPackedLine = 1 << 20;

// How much of packed-refs is read at a time. The buffer is reused, so it stays in
// the processor's cache: copying the file through it with read() costs less than
// scanning the file where it is mapped, which pays for mapping every page and
// then reads each one from memory line by line (2.0 against 4.8 ms for 100,000
// records).
constexpr size_t kPackedChunk = 64 * 1024;

// Calls `fn(name, value)` for each record of the packed-refs file open as `fd`
// at `path`, in file order, until `fn` returns false. Every line up to there
// must be of a form git reads: the header "# pack-refs with: <traits>" as the
// first line, records, and a peeled line after a record; each ends with a line
// end. Fails with "unexpected line in <path>: <line>" or "unterminated line in
// <path>: <line>" at the first that is not. The views last for the call only.
// Memory: one chunk, or the longest line up to kMaxPackedLine.
template <typename Fn>
Result<void> EachPackedLine(int fd, const std::string& path, Fn fn) {
  std::string buffer(kPackedChunk, '\0');
  size_t begin = 0, end = 0;  // the bytes read and not yet taken apart
  bool at_end = false;
  bool first = true, after_record = false;
  while (true) {
    std::string_view rest(buffer.data() + begin, end - begin);
    size_t eol = rest.find('\n');
    if (eol == std::string_view::npos && !at_end) {
      if (rest.size() > kMaxPackedLine) {
        return Fail(PackedLineError("unexpected line", path, rest));
      }
      // Keep the unfinished line, at the front, and read more after it.
      memmove(buffer.data(), rest.data(), rest.size());
      begin = 0;
      end = rest.size();
      if (end == buffer.size()) buffer.resize(2 * buffer.size());
      ssize_t n = read(fd, buffer.data() + end, buffer.size() - end);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(sys::PathError("read", path, errno));
      if (n == 0) at_end = true;
      end += static_cast<size_t>(n > 0 ? n : 0);
      continue;
    }
    if (rest.empty()) return {};
    if (eol == std::string_view::npos) {
      return Fail(PackedLineError("unterminated line", path, rest));
    }
    std::string_view line = rest.substr(0, eol);
    begin += eol + 1;
    bool header = first && line.starts_with('#');
    first = false;
    if (header) {
      if (!line.starts_with(kPackedHeader)) {
        return Fail(PackedLineError("unexpected line", path, line));
      }
      continue;
    }
    if (after_record && IsPeeledLine(line)) {
      after_record = false;
      continue;
    }
    std::string_view name, value;
    if (!ParsePackedRecord(line, &name, &value)) {
      return Fail(PackedLineError("unexpected line", path, line));
    }
    after_record = true;
    if (!fn(name, value)) return {};
  }
}

// Reads single lines of a file at chosen offsets, with pread into one reused
// buffer: for a lookup that touches a few records of a large packed-refs. Nothing
// is mapped, so no fault maps in a large block of the file, and nothing has to be
// unmapped again.
class LineReader {
 public:
  LineReader(int fd, const std::string& path, uint64_t size) : fd_(fd), path_(path), size_(size) {}

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  struct Line {
    uint64_t begin;         // offset of its first byte
    uint64_t next;          // offset just past its '\n' (the file's size for the last)
    std::string_view text;  // without the '\n'; valid until the next At
    bool terminated;        // whether a '\n' ends it
  };

  // The line holding byte `pos` (< size()); `floor` (<= pos) is known to begin
  // a line, so the search back stops there. A line longer than kMaxPackedLine
  // fails with "unexpected line in <path>: " and a part of it.
  Result<Line> At(uint64_t floor, uint64_t pos) {
    for (uint64_t reach = 256;; reach *= 2) {
      if (reach > 2 * kMaxPackedLine) {
        return Fail(PackedLineError("unexpected line", path_, buffer_));
      }
      uint64_t begin = pos - std::min(pos - floor, reach);
      uint64_t end = std::min(size_, pos + reach);
      buffer_.resize(end - begin);
      Result<bool> got = sys::ReadFullyAt(fd_, path_, begin, buffer_.data(), buffer_.size());
      if (!got) return Fail(got.error());
      if (!*got) return Fail(sys::PathError("read", path_, EIO));  // cut short meanwhile
      std::string_view data = buffer_;
      size_t at = pos - begin;
      size_t newline = at == 0 ? std::string_view::npos : data.rfind('\n', at - 1);
      size_t eol = data.find('\n', at);
      bool start_known = newline != std::string_view::npos || begin == floor;
      bool end_known = eol != std::string_view::npos || end == size_;
      if (!start_known || !end_known) continue;
      size_t first = newline == std::string_view::npos ? 0 : newline + 1;
      size_t last = eol == std::string_view::npos ? data.size() : eol;
      return Line{begin + first, eol == std::string_view::npos ? size_ : begin + eol + 1,
                  data.substr(first, last - first), eol != std::string_view::npos};
    }
  }

 private:
  int fd_;
  const std::string& path_;
  uint64_t size_;
  std::string buffer_;
};

// What a bisection of packed-refs found: the value of the name looked up, or
// nullopt when it is not there; or, when `unsorted`, nothing, as the data is
// unsorted or not understood and every line has to be read.
struct SortedLookup {
  bool unsorted = false;
  std::optional<std::string> value;
};
const SortedLookup kUnsorted{true, std::nullopt};

// Looks `target` up in packed-refs by bisection, which git allows when the
// header line declares the "sorted" trait: records in byte order of their names,
// each followed by its peeled ("^") line if any.
Result<SortedLookup> FindSortedPacked(LineReader& file, std::string_view target) {
  if (file.size() == 0) return SortedLookup{};
  Result<LineReader::Line> header = file.At(0, 0);
  if (!header) return Fail(header.error());
  if (!header->text.starts_with(kPackedHeader)) return kUnsorted;
  std::string traits = " " + std::string(header->text.substr(kPackedHeader.size())) + " ";
  for (char& c : traits) {
    if (c == '\r') c = ' ';
  }
  if (traits.find(" sorted ") == std::string::npos) return kUnsorted;
  // As git, take only a file whose last line is whole: one cut short while
  // being written is never searched. (The header's text is gone from here on.)
  Result<LineReader::Line> last = file.At(0, file.size() - 1);
  if (!last) return Fail(last.error());
  if (!last->terminated) return Fail(PackedLineError("unterminated line", file.path(), last->text));

  uint64_t lo = header->next, hi = file.size();
  while (lo < hi) {
    // The record holding the middle byte; a peeled line belongs to the record
    // before it.
    Result<LineReader::Line> record = file.At(lo, lo + (hi - lo) / 2);
    while (record && record->begin > lo && record->text.starts_with('^')) {
      record = file.At(lo, record->begin - 1);
    }
    if (!record) return Fail(record.error());
    if (record->text.starts_with('^') || record->text.starts_with('#')) return kUnsorted;
    std::string_view name, found_value;
    // A damaged record: the whole file is read, which reports it.
    if (!ParsePackedRecord(record->text, &name, &found_value)) return kUnsorted;
    int cmp = name.compare(target);
    if (cmp == 0) return SortedLookup{false, std::string(found_value)};
    if (cmp > 0) {
      hi = record->begin;
      continue;
    }
    uint64_t next = record->next;
    while (next < hi) {
      Result<LineReader::Line> peeled = file.At(next, next);
      if (!peeled) return Fail(peeled.error());
      if (!peeled->text.starts_with('^')) break;
      next = peeled->next;
    }
    lo = next;
  }
  return SortedLookup{};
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
    std::string_view named =
        sys::TrimAsciiSpace(FirstLine(std::string_view(*content).substr(kPrefix.size())));
    git_dir = named.starts_with('/') ? sys::CleanPath(named) : sys::JoinPath({dir, named});
  }
  if (!IsDirectory(git_dir)) return Fail(kNoRepository);

  // The owners of the ".git" file, the work tree and the git directory (the
  // place a ".git" file names, as the system resolves it) must be this user.
  if (kind == DotGit::kFile) {
    char* real = realpath(git_dir.c_str(), nullptr);
    std::string resolved = real != nullptr ? real : git_dir;
    free(real);
    Result<void> owned = CheckOwnership(dot_git, dir, resolved);
    if (!owned) return Fail(owned.error());
  } else if (Result<void> owned = CheckOwnership("", dir, dot_git); !owned) {
    return Fail(owned.error());
  }

  // A linked worktree keeps only its HEAD (and a few private references) in its
  // own directory; branches, tags and objects live in the common directory, as
  // git itself reads them.
  Repo repo{git_dir, git_dir, std::nullopt};
  Result<std::string> common = ReadSmallFile(sys::JoinPath({git_dir, "commondir"}));
  if (common) {
    std::string_view named = sys::TrimAsciiSpace(FirstLine(*common));
    if (!named.empty()) {
      repo.common_dir =
          named.starts_with('/') ? sys::CleanPath(named) : sys::JoinPath({git_dir, named});
    }
  } else if (!sys::IsNotFound(common.error())) {
    return Fail(common.error());
  }

  Result<std::string> head = ReadSmallFile(sys::JoinPath({git_dir, "HEAD"}));
  if (!head) {
    if (IsMissing(head.error())) return Fail(kNoRepository);
    return Fail(head.error());
  }
  Result<RepositorySettings> settings = ReadRepositorySettings(repo.common_dir, repo.git_dir);
  if (!settings) return Fail(settings.error());
  repo.shared_repository = std::move(settings->shared_repository);
  return repo;
}

// A loose reference file holds one short line; a first line longer than this is
// no reference, and is not read on.
constexpr size_t kMaxLooseLine = 4096;

// The first line of the loose reference file at `path`, trimmed. The view points
// into `*buffer`, which is reused from call to call. Only a regular file is read,
// opened as sys::OpenRegularFile does (and fails); `listed_regular` takes the
// type on trust for a file its directory listing gave as regular
// (sys::OpenListedRegularFile).
Result<std::string_view> ReadLooseValue(const std::string& path, std::string* buffer,
                                        bool listed_regular = false) {
  sys::UniqueFd fd;
  if (listed_regular) {
    Result<sys::UniqueFd> listed = sys::OpenListedRegularFile(path);
    if (!listed) return Fail(listed.error());
    fd = std::move(*listed);
  } else {
    Result<sys::RegularFile> file = sys::OpenRegularFile(path);
    if (!file) return Fail(file.error());
    fd = std::move(file->fd);
  }
  // Only the first line counts: reading stops at its end, which in a reference
  // file is nearly always in the first read.
  if (buffer->size() < kMaxLooseLine) buffer->resize(kMaxLooseLine);
  size_t size = 0;
  while (true) {
    ssize_t n = read(fd.get(), buffer->data() + size, kMaxLooseLine - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sys::PathError("read", path, errno));
    if (n == 0) break;
    std::string_view added(buffer->data() + size, static_cast<size_t>(n));
    size += static_cast<size_t>(n);
    if (added.find('\n') != std::string_view::npos) break;
    if (size == kMaxLooseLine) return Fail(sys::PathError("read", path, EFBIG));
  }
  return sys::TrimAsciiSpace(FirstLine(std::string_view(buffer->data(), size)));
}

// Calls `visit(name, value)` for each loose reference below <common_dir>/refs in
// listing order: each directory's entries in byte order of their names, a
// subdirectory walked where its name falls. The views last for the call only.
// Appends each name and a '\0' to `*names`.
template <typename Visit>
Result<void> WalkLoose(const std::string& common_dir, std::string* names, Visit visit) {
  // The entries of every directory still being walked share one buffer (each a
  // d_type byte, the name and a '\0'), and their offsets one stack: a directory's
  // entries sit above its parent's, sorted, and go when it is done.
  struct Dir {
    size_t arena_begin;  // its entries' place in `arena`
    size_t first;        // and in `entries`, which end at the stack's top
    size_t next;
    size_t path_size;  // `path` holds the directory's own path up to here
    dev_t device;      // which directory it is, to catch a link back to one
    ino_t inode;       // that is being walked already
  };
  std::string path = sys::JoinPath({common_dir, "refs"});
  const size_t name_begin = path.size() - 4;  // "refs/..." is the reference name
  std::string arena;
  std::vector<size_t> entries;
  std::vector<Dir> dirs;
  std::string buffer;

  auto enter = [&]() -> Result<void> {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      if (errno == ENOENT) return {};
      return Fail(sys::PathError("open", path, errno));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    struct stat st;
    if (fstat(dirfd(dir), &st) != 0) return Fail(sys::PathError("stat", path, errno));
    for (const Dir& outer : dirs) {
      if (outer.device == st.st_dev && outer.inode == st.st_ino) {
        return Fail(sys::PathError("open", path, ELOOP));
      }
    }
    Dir walked{arena.size(), entries.size(), entries.size(), path.size(), st.st_dev, st.st_ino};
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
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
    bool is_dir = entry[0] == DT_DIR;
    if (entry[0] != DT_DIR && entry[0] != DT_REG) is_dir = IsDirectory(path);
    if (is_dir) {
      entered = enter();
      if (!entered) return entered;
      continue;
    }
    // A ".lock" file is a reference being written by git at this moment, never a
    // reference itself.
    if (path.ends_with(".lock")) continue;
    Result<std::string_view> value = ReadLooseValue(path, &buffer, entry[0] == DT_REG);
    if (!value) return Fail(value.error());
    std::string_view name = std::string_view(path).substr(name_begin);
    names->append(name).push_back('\0');
    visit(name, *value);
  }
  return {};
}

// The names of the loose references, sorted, to tell which packed entries they
// hide. packed-refs is normally sorted, so each lookup starts where the last
// one ended and mostly costs one comparison.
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

// Calls `visit(name, value)` for every reference of `repo` in listing order:
// the loose ones, then the packed ones that no loose one hides. Nothing is
// gathered: the views last for the call only.
template <typename Visit>
Result<void> ForEachReference(const Repo& repo, Visit visit) {
  std::string loose_names;
  Result<void> loose = WalkLoose(repo.common_dir, &loose_names, visit);
  if (!loose) return loose;
  std::string path = sys::JoinPath({repo.common_dir, "packed-refs"});
  Result<sys::RegularFile> packed = sys::OpenRegularFile(path);
  if (!packed) {
    if (sys::IsNotFound(packed.error())) return {};
    return Fail(packed.error());
  }
  HiddenNames hidden(loose_names);
  return EachPackedLine(packed->fd.get(), path, [&](std::string_view name, std::string_view value) {
    if (!hidden.Contains(name)) visit(name, value);
    return true;
  });
}

// The references whose full name begins with `prefix`, in listing order.
Result<std::vector<Reference>> CollectReferences(const Repo& repo, std::string_view prefix) {
  std::vector<Reference> refs;
  Result<void> walk = ForEachReference(repo, [&](std::string_view name, std::string_view value) {
    if (name.starts_with(prefix)) refs.push_back({std::string(name), std::string(value)});
  });
  if (!walk) return Fail(walk.error());
  return refs;
}

// Where a reference of this name is stored as a loose file: HEAD and the
// worktree's private references in its own directory, the rest in the common one.
std::string LoosePath(const Repo& repo, std::string_view name) {
  bool private_ref = !name.starts_with("refs/") || name.starts_with("refs/worktree/") ||
                     name.starts_with("refs/bisect/") || name.starts_with("refs/rewritten/");
  return sys::JoinPath({private_ref ? repo.git_dir : repo.common_dir, name});
}

// The stored value of one reference; nullopt when it exists neither loose nor
// packed.
Result<std::optional<std::string>> ReadReference(const Repo& repo, std::string_view name) {
  std::string path = LoosePath(repo, name);
  if (!IsDirectory(path)) {
    std::string buffer;
    Result<std::string_view> content = ReadLooseValue(path, &buffer);
    if (content) return std::string(*content);
    if (!IsMissing(content.error())) return Fail(content.error());
  }
  std::string packed_path = sys::JoinPath({repo.common_dir, "packed-refs"});
  Result<sys::RegularFile> packed = sys::OpenRegularFile(packed_path);
  if (!packed) {
    if (sys::IsNotFound(packed.error())) return std::nullopt;
    return Fail(packed.error());
  }
  LineReader reader(packed->fd.get(), packed_path, packed->size);
  Result<SortedLookup> sorted = FindSortedPacked(reader, name);
  if (!sorted) return Fail(sorted.error());
  if (!sorted->unsorted) return std::move(sorted->value);
  // LineReader reads with pread, so the file is still at its start.
  std::optional<std::string> found;
  Result<void> scan =
      EachPackedLine(packed->fd.get(), packed_path, [&](std::string_view n, std::string_view v) {
        if (n != name) return true;
        found = std::string(v);
        return false;
      });
  if (!scan) return Fail(scan.error());
  return found;
}

bool IsObjectId(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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
const char kReferenceLockedKind = 0;

// The longest single pause while waiting for a lock, in milliseconds.
constexpr long kMaxLockPause = 1000;

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

}  // namespace

const Error ErrReferenceExists("reference already exists", &kReferenceExistsKind);
const Error ErrReferenceLocked("reference locked", &kReferenceLockedKind);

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

void SleepMilliseconds(long milliseconds) {
  struct timespec left = {milliseconds / 1000, milliseconds % 1000 * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Result<void> CreateReference(const Repo& repo, std::string_view name, std::string_view id,
                             const LockWait& wait) {
  std::string path = LoosePath(repo, name);
  std::string lock = path + ".lock";
  Result<void> parents = MakeSharedDirs(repo.shared_repository, sys::DirName(path));
  if (!parents) return parents;
  sys::UniqueFd fd;
  // Registered for removal by a signal the moment it is created, and no sooner:
  // a lock that another process holds is never ours to remove.
  std::optional<sys::RemoveOnSignal> remove_lock;
  std::optional<long> timeout;
  long waited = 0;
  for (long round = 1;; ++round) {
    int open_error = 0;
    {
      sys::SignalBlock hold_signals;
      fd.reset(open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      open_error = errno;
      if (fd) remove_lock.emplace(lock);
    }
    if (fd) break;
    if (open_error != EEXIST) return Fail(sys::PathError("open", lock, open_error));
    if (!timeout) {
      Result<long> asked = wait.timeout_ms();
      if (!asked) return Fail(asked.error());
      timeout = *asked;
    }
    if (*timeout >= 0 && waited >= *timeout) {
      // The other process may have finished the same reference meanwhile.
      Result<bool> exists = ReferenceExists(repo, name);
      if (!exists) return Fail(exists.error());
      if (*exists) return Fail(ErrReferenceExists);
      return Fail(Error(lock + " exists", &kReferenceLockedKind));
    }
    long pause = std::min(round * round, kMaxLockPause);
    if (*timeout >= 0) pause = std::min(pause, *timeout - waited);
    wait.sleep(pause);
    waited += pause;
  }
  // From here on the lock is ours; every path out removes it.
  auto unlock = [&](Error error) {
    unlink(lock.c_str());
    return Fail(std::move(error));
  };
  Result<void> shared = AdjustSharedPermission(repo.shared_repository, lock, fd.get());
  if (!shared) return unlock(shared.error());
  Result<void> written = sys::WriteFully(fd.get(), std::string(id) + "\n", lock);
  if (!written) return unlock(written.error());
  // A write-back failure may surface only here; it is the write's.
  if (close(fd.release()) != 0) return unlock(sys::PathError("write", lock, errno));
  // A packed reference of that name counts as existing too.
  Result<bool> exists = ReferenceExists(repo, name);
  if (!exists) return unlock(exists.error());
  if (*exists) return unlock(ErrReferenceExists);
  if (int err = RenameNoReplace(lock, path); err != 0) {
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
  // The physical path, as git takes it: PWD may name the place through a link.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), free);
  if (cwd == nullptr) return Fail(Error("getwd: " + sys::SystemReason(errno)));
  return openRepoFromHere(cwd.get());
}

Result<std::vector<Reference>> ListReferences(const Repo& repo) {
  return CollectReferences(repo, "");
}

Result<TagVersion> GetLatestTag() {
  // One pass in listing order, keeping only the best so far: a repository may
  // hold a hundred thousand tags.
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  std::string latest_name;  // a copy: the walk's views last for one call
  VersionView latest;       // views into latest_name
  bool found = false;
  // The first name that is no version. The walk still goes on to its end, as a
  // failure to read the references counts before any name.
  std::optional<Error> invalid;
  Result<void> walk = ForEachReference(*repo, [&](std::string_view name, std::string_view) {
    if (invalid || !name.starts_with(kTagPrefix)) return;
    name.remove_prefix(kTagPrefix.size());
    Result<VersionView> version = ParseVersionView(name);
    if (!version) {
      invalid = version.error();
      return;
    }
    // Of equal versions the later listed wins.
    if (found && ComparePrecedence(*version, latest) < 0) return;
    latest_name.assign(name);
    auto moved = [&](std::string_view part) {
      if (part.empty()) return std::string_view();
      return std::string_view(latest_name)
          .substr(static_cast<size_t>(part.data() - name.data()), part.size());
    };
    latest = *version;
    latest.prerelease = moved(version->prerelease);
    latest.metadata = moved(version->metadata);
    found = true;
  });
  if (!walk) return Fail(walk.error());
  if (invalid) return Fail(*invalid);
  if (!found) return Fail("no tags found in repository");
  return ParseTagVersion(latest_name);
}

Result<std::string> ResolveHead(const Repo& repo) {
  std::string name = "HEAD";
  for (int depth = 0; depth <= kMaxSymbolicDepth; ++depth) {
    Result<std::optional<std::string>> value = ReadReference(repo, name);
    if (!value) return Fail(value.error());
    if (!*value) return Fail(kRefNotFound);
    const std::string& stored = **value;
    if (stored.starts_with("ref:")) {
      // Only a reference below refs/ is followed: any other name could lead
      // to a file elsewhere in the repository, or outside it.
      std::string_view target = sys::TrimAsciiSpace(std::string_view(stored).substr(4));
      if (!target.starts_with("refs/") || !IsValidReferenceName(target)) {
        return Fail("invalid reference " + name + ": " + stored);
      }
      name = target;
      continue;
    }
    if (!IsObjectId(stored)) return Fail("invalid reference " + name + ": " + stored);
    return stored;
  }
  return Fail("symbolic reference chain too deep at " + name);
}

Result<bool> ReferenceExists(const Repo& repo, std::string_view name) {
  Result<std::optional<std::string>> value = ReadReference(repo, name);
  if (!value) return Fail(value.error());
  return value->has_value();
}

}  // namespace tarnwick::git
