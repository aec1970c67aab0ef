#include "git/packed_refs.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"

namespace tarnwick::git {
namespace {

// The bytes that are hexadecimal digits, of either case.
constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("0123456789abcdefABCDEF")) table[c] = true;
  return table;
}();

// Takes apart a record "<id> <name>" (a line end already removed; a blank or a
// tab between the two, a carriage return at the end dropped). False for a line
// of any other form.
bool ParseRecord(std::string_view line, size_t hex_size, std::string_view* name,
                 std::string_view* id) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < hex_size + 2 || !IsHexId(line.substr(0, hex_size), hex_size) ||
      (line[hex_size] != ' ' && line[hex_size] != '\t')) {
    return false;
  }
  *id = line.substr(0, hex_size);
  *name = line.substr(hex_size + 1);
  return true;
}

constexpr std::string_view kHeader = "# pack-refs with:";

// The error for a line git refuses, naming the line as git does: whole when
// short, else its first 75 bytes.
Error LineError(std::string_view what, const std::string& path, std::string_view line) {
  std::string shown =
      line.size() < 80 ? std::string(line) : std::string(line.substr(0, 75)) + "...";
  return Error(std::string(what) + " in " + path + ": " + shown);
}

// How much of packed-refs is read at a time. The buffer is reused, so it stays in
// the processor's cache: copying the file through it with read() costs less than
// scanning the file where it is mapped, which pays for mapping every page and
// then reads each one from memory line by line: 2.0 against 4.8 ms of CPU time
// for the 100,000 records of bench/tag_bump.sh's repository, the file in the
// page cache (the mapping read in 1 MiB windows, one madvise each way).
constexpr size_t kChunk = 64 * 1024;

// ForEachPackedRecord on the file open as `fd` at `path`, from its offset.
Result<void> EachRecord(int fd, const std::string& path, size_t hex_size,
                        const PackedRecordVisitor& visit) {
  std::string buffer(kChunk, '\0');
  size_t begin = 0, end = 0;  // the bytes read and not yet taken apart
  bool at_end = false;
  bool first = true, after_record = false;
  while (true) {
    std::string_view rest(buffer.data() + begin, end - begin);
    size_t eol = rest.find('\n');
    if (eol == std::string_view::npos && !at_end) {
      if (rest.size() > sys::kMaxPackedRefsLine)
        return Fail(LineError("unexpected line", path, rest));
      // Keep the unfinished line, at the front, and read more after it.
      memmove(buffer.data(), rest.data(), rest.size());
      begin = 0;
      end = rest.size();
      if (end == buffer.size()) buffer.resize(2 * buffer.size());
      Result<size_t> n = sys::ReadSome(fd, path, buffer.data() + end, buffer.size() - end);
      if (!n) return Fail(n.error());
      if (*n == 0) at_end = true;
      end += *n;
      continue;
    }
    if (rest.empty()) return {};
    if (eol == std::string_view::npos) return Fail(LineError("unterminated line", path, rest));
    std::string_view line = rest.substr(0, eol);
    begin += eol + 1;
    bool header = first && line.starts_with('#');
    first = false;
    if (header) {
      if (!line.starts_with(kHeader)) return Fail(LineError("unexpected line", path, line));
      continue;
    }
    if (after_record && line.starts_with('^') && IsHexId(line.substr(1), hex_size)) {
      after_record = false;
      continue;
    }
    std::string_view name, id;
    if (!ParseRecord(line, hex_size, &name, &id)) {
      return Fail(LineError("unexpected line", path, line));
    }
    after_record = true;
    if (!visit(name, id)) return {};
  }
}

// Reads single lines of a file at chosen offsets, with pread into one reused
// buffer: for a lookup that touches a few records of a large packed-refs.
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
  // a line, so the search back stops there. A line longer than sys::kMaxPackedRefsLine fails
  // with "unexpected line in <path>: " and a part of it.
  Result<Line> At(uint64_t floor, uint64_t pos) {
    for (uint64_t reach = 256;; reach *= 2) {
      if (reach > 2 * sys::kMaxPackedRefsLine)
        return Fail(LineError("unexpected line", path_, buffer_));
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

// What a bisection found: the id of the name looked up, or nullopt when it is
// not there; or, when `unsorted`, nothing, as the data is unsorted or not
// understood and every line has to be read.
struct SortedLookup {
  bool unsorted = false;
  std::optional<std::string> id;
};
const SortedLookup kUnsorted{true, std::nullopt};

// Looks `target` up by bisection, which git allows when the header line
// declares the "sorted" trait: records in byte order of their names, each
// followed by its peeled ("^") line if any.
Result<SortedLookup> FindSorted(LineReader& file, size_t hex_size, std::string_view target) {
  if (file.size() == 0) return SortedLookup{};
  Result<LineReader::Line> header = file.At(0, 0);
  if (!header) return Fail(header.error());
  if (!header->text.starts_with(kHeader)) return kUnsorted;
  std::string traits(" ");
  traits.append(header->text.substr(kHeader.size())).append(" ");
  for (char& c : traits) {
    if (c == '\r') c = ' ';
  }
  if (traits.find(" sorted ") == std::string::npos) return kUnsorted;
  // As git, take only a file whose last line is whole: one cut short while
  // being written is never searched. (The header's text is gone from here on.)
  Result<LineReader::Line> last = file.At(0, file.size() - 1);
  if (!last) return Fail(last.error());
  if (!last->terminated) return Fail(LineError("unterminated line", file.path(), last->text));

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
    std::string_view name, id;
    // A damaged record: the whole file is read, which reports it.
    if (!ParseRecord(record->text, hex_size, &name, &id)) return kUnsorted;
    int cmp = name.compare(target);
    if (cmp == 0) return SortedLookup{false, std::string(id)};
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

// Opens <common_dir>/packed-refs; nullopt when there is none.
Result<std::optional<sys::RegularFile>> OpenPacked(const std::string& path) {
  Result<sys::RegularFile> file = sys::OpenRegularFile(path);
  if (file) return std::optional<sys::RegularFile>(std::move(*file));
  if (sys::IsNotFound(file.error())) return std::optional<sys::RegularFile>();
  return Fail(file.error());
}

}  // namespace

bool IsHexId(std::string_view text, size_t hex_size) {
  return text.size() == hex_size && std::all_of(text.begin(), text.end(), [](char c) {
           return kHexDigits[static_cast<unsigned char>(c)];
         });
}

Result<void> ForEachPackedRecord(const std::string& common_dir, size_t hex_size,
                                 const PackedRecordVisitor& visit) {
  std::string path = sys::JoinPath({common_dir, "packed-refs"});
  Result<std::optional<sys::RegularFile>> file = OpenPacked(path);
  if (!file) return Fail(file.error());
  if (!*file) return {};
  return EachRecord((*file)->fd.get(), path, hex_size, visit);
}

Result<std::optional<std::string>> FindPackedReference(const std::string& common_dir,
                                                       size_t hex_size, std::string_view name) {
  std::string path = sys::JoinPath({common_dir, "packed-refs"});
  Result<std::optional<sys::RegularFile>> file = OpenPacked(path);
  if (!file) return Fail(file.error());
  if (!*file) return std::nullopt;
  LineReader reader((*file)->fd.get(), path, (*file)->size);
  Result<SortedLookup> sorted = FindSorted(reader, hex_size, name);
  if (!sorted) return Fail(sorted.error());
  if (!sorted->unsorted) return std::move(sorted->id);
  // LineReader reads with pread, so the file is still at its start.
  std::optional<std::string> found;
  Result<void> scan =
      EachRecord((*file)->fd.get(), path, hex_size, [&](std::string_view n, std::string_view id) {
        if (n != name) return true;
        found = std::string(id);
        return false;
      });
  if (!scan) return Fail(scan.error());
  return found;
}

}  // namespace tarnwick::git
