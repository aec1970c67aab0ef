#include "git/object_store.h"

#include <errno.h>
#include <fcntl.h>
#include <nettle/sha1.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "git/shared_permission.h"
#include "sys/file_io.h"
#include "sys/path.h"
#include "sys/quote.h"
#include "sys/remove_on_signal.h"
#include "sys/unique_fd.h"

namespace tarnwick::git {
namespace {

using RawId = std::array<unsigned char, 20>;

constexpr const char* kNotFound = "object not found";
// git follows alternates this deep, and no deeper.
constexpr int kMaxAlternateDepth = 5;
// Far beyond any delta chain git writes (its limit is 4095); a longer one is a
// loop in a damaged pack.
constexpr int kMaxDeltaSteps = 10000;
// Reading an object through its delta chain inflates and builds at most this
// many times the object's size limit in all: a chain of small commits is far
// below it, a long chain of deltas that each copy the most they may is not.
constexpr uint64_t kMaxChainWork = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<RawId> ParseId(std::string_view hex) {
  if (hex.size() != 40) return std::nullopt;
  RawId raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    raw[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return raw;
}

std::optional<ObjectType> TypeFromName(std::string_view name) {
  for (ObjectType type :
       {ObjectType::kCommit, ObjectType::kTree, ObjectType::kBlob, ObjectType::kTag}) {
    if (ObjectTypeName(type) == name) return type;
  }
  return std::nullopt;
}

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The kinds of the failures that the helpers below word only partly: damage
// and a size beyond the limit, which the caller words for its object.
const char kDamageKind = 0;
const char kTooLargeKind = 0;

Error Damage(std::string what) { return Error(std::move(what), &kDamageKind); }

// The alternates file of a database is read whole, up to this size; a line is a
// path, so even ten thousand alternates fit.
constexpr size_t kMaxAlternatesFile = size_t{1} << 20;
// A path from an alternates file is shown in the log up to this many bytes.
constexpr size_t kShownPathBytes = 256;

std::string Shown(std::string_view path) {
  if (path.size() <= kShownPathBytes) return std::string(path);
  return std::string(path.substr(0, kShownPathBytes)) + "...";
}

// A line of an alternates file that begins with a double quote, unquoted as a C
// string (\a \b \f \n \r \t \v \\ \" and three octal digits); nullopt when it is
// not such a string, and the line is then taken as it is. What follows the
// closing quote is ignored.
std::optional<std::string> UnquoteC(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  static constexpr std::string_view kEscapes = "abfnrtv\\\"", kMeanings = "\a\b\f\n\r\t\v\\\"";
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t at = 1; at < line.size();) {
    char c = line[at++];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at == line.size()) return std::nullopt;
    char escape = line[at++];
    if (size_t found = kEscapes.find(escape); found != std::string_view::npos) {
      out.push_back(kMeanings[found]);
    } else if (escape >= '0' && escape <= '3' && line.size() - at >= 2 && octal(line[at]) &&
               octal(line[at + 1])) {
      out.push_back(
          static_cast<char>((escape - '0') << 6 | (line[at] - '0') << 3 | (line[at + 1] - '0')));
      at += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> ObjectDatabases(const Repo& repo, SkippedAlternates* skipped) {
  auto skip = [&](std::string_view path, std::string reason) {
    if (skipped != nullptr) skipped->push_back({Shown(path), std::move(reason)});
  };
  std::vector<std::string> dirs = {sys::JoinPath({repo.common_dir, "objects"})};
  std::vector<int> depth = {0};
  std::unordered_set<std::string> seen;
  {
    std::unique_ptr<char, decltype(&free)> own(realpath(dirs[0].c_str(), nullptr), free);
    seen.insert(own ? std::string(own.get()) : dirs[0]);
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string path = dirs[i] + "/info/alternates";
    Result<std::string> text = sys::ReadRegularFile(path, kMaxAlternatesFile);
    if (!text) {
      sys::FileErrorKind kind = sys::FileErrorKindOf(text.error());
      if (kind == sys::FileErrorKind::kNotFound || kind == sys::FileErrorKind::kNotDirectory) {
        continue;
      }
      return Fail(text.error());
    }
    if (depth[i] > kMaxAlternateDepth) {
      skip(dirs[i], "alternates nested too deep");
      continue;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.empty() || line.front() == '#') continue;
      std::optional<std::string> unquoted = UnquoteC(line);
      std::string_view entry = unquoted ? std::string_view(*unquoted) : line;
      if (entry.empty()) continue;
      if (entry.find('\0') != std::string_view::npos) {
        skip(line, "not a directory");
        continue;
      }
      std::string named =
          entry.front() == '/' ? std::string(entry) : dirs[i] + "/" + std::string(entry);
      std::unique_ptr<char, decltype(&free)> real(realpath(named.c_str(), nullptr), free);
      if (!real) {
        skip(line, sys::SystemReason(errno));
        continue;
      }
      struct stat st;
      if (stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        skip(line, "not a directory");
        continue;
      }
      if (!seen.insert(real.get()).second) continue;
      dirs.emplace_back(real.get());
      depth.push_back(depth[i] + 1);
    }
  }
  return dirs;
}

namespace {

// Inflates one zlib stream that begins at `offset` of a file, a piece at a time.
class Inflater {
 public:
  Inflater(int fd, const std::string& path, uint64_t offset)
      : fd_(fd), path_(path), offset_(offset) {}
  ~Inflater() {
    if (started_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into `out` until it is full or the stream ends; the number of bytes
  // written. Fails with damage ("bad zlib data", "truncated zlib data") or the
  // file system's error.
  Result<size_t> Read(char* out, size_t size) {
    if (!started_) {
      if (inflateInit(&z_) != Z_OK) return Fail(Damage("cannot start inflating"));
      started_ = true;
    }
    z_.next_out = reinterpret_cast<Bytef*>(out);
    size_t left = size;  // beyond what avail_out, an unsigned int, can say
    z_.avail_out = 0;
    while (!ended_ && (z_.avail_out > 0 || left > 0)) {
      if (z_.avail_out == 0) {
        z_.avail_out = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        left -= z_.avail_out;
      }
      if (z_.avail_in == 0) {
        ssize_t n = pread(fd_, in_, sizeof in_, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(sys::PathError("read", path_, errno));
        if (n == 0) return Fail(Damage("truncated zlib data"));
        offset_ += static_cast<uint64_t>(n);
        z_.next_in = in_;
        z_.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK) {
        return Fail(Damage("bad zlib data"));
      }
    }
    return size - left - z_.avail_out;
  }

  // Fills `out` whole and requires the stream to end right there.
  Result<void> ReadExactly(char* out, size_t size) {
    Result<size_t> got = Read(out, size);
    if (!got) return Fail(got.error());
    if (*got != size) return Fail(Damage("shorter than its declared size"));
    if (!ended_) {
      char extra;
      got = Read(&extra, 1);
      if (!got) return Fail(got.error());
      if (*got != 0) return Fail(Damage("longer than its declared size"));
    }
    return {};
  }

  // Whether anything follows the end of the stream in the file.
  Result<bool> TrailingData() {
    if (z_.avail_in > 0) return true;
    char byte;
    ssize_t n;
    do {
      n = pread(fd_, &byte, 1, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(sys::PathError("read", path_, errno));
    return n > 0;
  }

  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string path_;
  uint64_t offset_;
  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;
  unsigned char in_[16384];
};

// The header of a pack entry: its type and size, and where its zlib data begins;
// for an offset delta where its base begins, for a reference delta its base's id.
struct PackEntryHeader {
  uint64_t at = 0;
  int type = 0;
  uint64_t size = 0;
  uint64_t data_at = 0;
  uint64_t base_at = 0;
  RawId base_id{};
};

// Where an object is stored: a loose file, or an entry of a pack.
struct Location {
  std::string path;
  bool packed = false;
  uint64_t offset = 0;
};

// An object read whole: its type and content.
struct Object {
  ObjectType type;
  std::string content;
};

// Applies the git delta `delta` to `base`. Fails with the damage found, or when
// the result would be more than `limit` bytes with an error of kTooLargeKind.
Result<std::string> ApplyDelta(std::string_view base, std::string_view delta, size_t limit) {
  size_t at = 0;
  auto varint = [&](uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at == delta.size()) return false;
      unsigned char byte = static_cast<unsigned char>(delta[at++]);
      *value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  uint64_t base_size, size;
  if (!varint(&base_size) || !varint(&size)) return Fail(Damage("bad delta header"));
  if (base_size != base.size()) return Fail(Damage("delta for a base of another size"));
  if (size > limit) return Fail(Error("", &kTooLargeKind));
  std::string out;
  out.reserve(size);
  while (at < delta.size()) {
    unsigned char op = static_cast<unsigned char>(delta[at++]);
    if ((op & 0x80) != 0) {
      uint64_t copy_at = 0, length = 0;
      for (int i = 0; i < 7; ++i) {
        if ((op & (1u << i)) == 0) continue;
        if (at == delta.size()) return Fail(Damage("bad delta copy"));
        uint64_t byte = static_cast<unsigned char>(delta[at++]);
        if (i < 4) {
          copy_at |= byte << (8 * i);
        } else {
          length |= byte << (8 * (i - 4));
        }
      }
      if (length == 0) length = 0x10000;
      if (copy_at + length > base.size() || length > size - out.size()) {
        return Fail(Damage("bad delta copy"));
      }
      out.append(base.substr(copy_at, length));
    } else if (op != 0) {
      if (op > delta.size() - at || op > size - out.size()) return Fail(Damage("bad delta insert"));
      out.append(delta.substr(at, op));
      at += op;
    } else {
      return Fail(Damage("bad delta opcode"));
    }
  }
  if (out.size() != size) return Fail(Damage("delta result of another size"));
  return out;
}

// Looks objects up by id across the loose objects and packs of every database.
class ObjectFinder {
 public:
  explicit ObjectFinder(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}

  // The type of `id`, following deltas to their base; nullopt when absent.
  Result<std::optional<ObjectType>> Type(const RawId& id) {
    // Each turn looks one id up: `id` itself, then the base that a reference
    // delta names, and so on down the chain.
    RawId wanted = id;
    for (int step = 0; step < kMaxDeltaSteps; ++step) {
      Result<std::optional<Location>> where = Locate(wanted);
      if (!where) return Fail(where.error());
      if (!*where) {
        if (step == 0) return std::optional<ObjectType>();
        return Fail(Corrupt(id, "delta base missing"));
      }
      if (!(*where)->packed) {
        Result<LooseObject> loose = OpenLoose(**where, id);
        if (!loose) return Fail(loose.error());
        return std::optional<ObjectType>(loose->type);
      }
      Result<PackEnd> end = FollowOffsetDeltas(**where, id, nullptr);
      if (!end) return Fail(end.error());
      if (end->base.type != 7) {
        return std::optional<ObjectType>(static_cast<ObjectType>(end->base.type));
      }
      wanted = end->base.base_id;
    }
    return Fail(Corrupt(id, "delta chain too long"));
  }

  // The whole object `id` when it is a commit: nullopt when it is absent or of
  // another type. Every object of its delta chain is at most `limit` bytes.
  Result<std::optional<std::string>> Commit(const RawId& id, size_t limit) {
    // The deltas from `id` down to the base, each as its pack and entry header.
    std::vector<std::pair<std::string, PackEntryHeader>> deltas;
    RawId wanted = id;
    std::string base;
    for (int step = 0;; ++step) {
      if (step == kMaxDeltaSteps) return Fail(Corrupt(id, "delta chain too long"));
      Result<std::optional<Location>> where = Locate(wanted);
      if (!where) return Fail(where.error());
      if (!*where) {
        if (step == 0) return std::optional<std::string>();
        return Fail(Corrupt(id, "delta base missing"));
      }
      if (!(*where)->packed) {
        Result<LooseObject> loose = OpenLoose(**where, id);
        if (!loose) return Fail(loose.error());
        if (loose->type != ObjectType::kCommit) return std::optional<std::string>();
        Result<std::string> content = LooseContent(*loose, id, limit);
        if (!content) return Fail(content.error());
        base = std::move(*content);
        break;
      }
      Result<PackEnd> end = FollowOffsetDeltas(**where, id, &deltas);
      if (!end) return Fail(end.error());
      if (end->base.type == 7) {
        deltas.emplace_back(end->pack, end->base);
        wanted = end->base.base_id;
        continue;
      }
      if (end->base.type != static_cast<int>(ObjectType::kCommit)) {
        return std::optional<std::string>();
      }
      Result<std::string> data = InflateEntry(end->pack, end->base, id, limit);
      if (!data) return Fail(data.error());
      base = std::move(*data);
      break;
    }
    // The deltas apply from the base up; each result is the next one's base.
    // Each step may make `limit` bytes out of a few; the whole chain may make
    // no more than kMaxChainWork times that.
    uint64_t work = base.size();
    for (auto delta = deltas.rbegin(); delta != deltas.rend(); ++delta) {
      Result<std::string> data = InflateEntry(delta->first, delta->second, id, limit);
      if (!data) return Fail(data.error());
      Result<std::string> applied = ApplyDelta(base, *data, limit);
      if (!applied) return Fail(Worded(applied.error(), id, limit));
      base = std::move(*applied);
      work += data->size() + base.size();
      if (work > kMaxChainWork * uint64_t{limit}) return Fail(Corrupt(id, "delta chain too long"));
    }
    return std::optional<std::string>(std::move(base));
  }

 private:
  Error Corrupt(const RawId& id, std::string_view what) const {
    return Error("corrupt object " + sys::LowerHex(id.data(), id.size()) + ": " +
                 std::string(what));
  }
  Error TooLarge(const RawId& id, size_t limit) const {
    return Error("commit " + sys::LowerHex(id.data(), id.size()) + " too large (more than " +
                 std::to_string(limit) + " bytes)");
  }
  // A helper's failure in the words of the object `id`.
  Error Worded(const Error& error, const RawId& id, size_t limit, std::string_view where = "") {
    if (error.kind() == &kTooLargeKind) return TooLarge(id, limit);
    if (error.kind() == &kDamageKind) return Corrupt(id, error.message() + std::string(where));
    return error;
  }

  // Where `id` is stored: a loose file in any database first, then the packs.
  Result<std::optional<Location>> Locate(const RawId& id) {
    std::string hex = sys::LowerHex(id.data(), id.size());
    for (const std::string& dir : dirs_) {
      std::string path = dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
      if (access(path.c_str(), F_OK) == 0) return std::optional<Location>(Location{path});
      if (errno != ENOENT && errno != ENOTDIR) return Fail(sys::PathError("stat", path, errno));
    }
    Result<void> listed = ListPacks();
    if (!listed) return Fail(listed.error());
    for (const std::string& index : indexes_) {
      Result<std::optional<uint64_t>> offset = FindInIndex(index, id);
      if (!offset) return Fail(offset.error());
      if (!*offset) continue;
      return std::optional<Location>(
          Location{index.substr(0, index.size() - 4) + ".pack", true, **offset});
    }
    return std::optional<Location>();
  }

  // An open loose object past its header "<type> <size>\0": what its first
  // inflated piece held after the header, and the stream to read the rest.
  struct LooseObject {
    ObjectType type;
    uint64_t size = 0;
    std::string head_rest;
    sys::UniqueFd fd;
    std::unique_ptr<Inflater> inflater;  // held by pointer: a z_stream may not move
  };
  Result<LooseObject> OpenLoose(const Location& where, const RawId& id) {
    LooseObject loose;
    loose.fd.reset(open(where.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!loose.fd) {
      if (errno == ENOENT || errno == ENOTDIR) return Fail(Error(kNotFound));
      return Fail(sys::PathError("open", where.path, errno));
    }
    loose.inflater = std::make_unique<Inflater>(loose.fd.get(), where.path, 0);
    char header[32];
    Result<size_t> got = loose.inflater->Read(header, sizeof header);
    if (!got) {
      if (got.error().kind() != &kDamageKind) return Fail(got.error());
      bool truncated = got.error().message() == "truncated zlib data";
      return Fail(Corrupt(id, truncated ? "truncated loose object" : "bad loose object data"));
    }
    const char* nul = static_cast<const char*>(memchr(header, '\0', *got));
    if (nul == nullptr) return Fail(Corrupt(id, "bad loose object header"));
    std::string_view text(header, static_cast<size_t>(nul - header));
    size_t blank = text.find(' ');
    std::string_view size = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    std::optional<ObjectType> type = TypeFromName(text.substr(0, blank));
    if (!type || size.empty() || size.size() > 19 ||
        size.find_first_not_of("0123456789") != std::string_view::npos) {
      return Fail(Corrupt(id, "bad loose object header"));
    }
    loose.type = *type;
    for (char c : size) loose.size = loose.size * 10 + static_cast<uint64_t>(c - '0');
    loose.head_rest.assign(nul + 1, static_cast<const char*>(header) + *got);
    return loose;
  }

  // The rest of the loose object `loose`: exactly its declared size, the zlib
  // stream ending there and nothing after it in the file.
  Result<std::string> LooseContent(LooseObject& loose, const RawId& id, size_t limit) {
    if (loose.size > limit) return Fail(TooLarge(id, limit));
    if (loose.head_rest.size() > loose.size) {
      return Fail(Corrupt(id, "longer than its declared size"));
    }
    std::string content = std::move(loose.head_rest);
    size_t have = content.size();
    content.resize(loose.size);
    Result<void> read = loose.inflater->ReadExactly(content.data() + have, content.size() - have);
    if (!read) return Fail(Worded(read.error(), id, limit));
    Result<bool> trailing = loose.inflater->TrailingData();
    if (!trailing) return Fail(trailing.error());
    if (*trailing) return Fail(Corrupt(id, "garbage after the zlib data"));
    return content;
  }

  // Every "*.idx" below each database's "pack" directory, once.
  Result<void> ListPacks() {
    if (packs_listed_) return {};
    packs_listed_ = true;
    for (const std::string& dir : dirs_) {
      std::string pack_dir = dir + "/pack";
      Result<std::vector<std::string>> names = sys::ListDirectory(pack_dir);
      if (!names) {
        const sys::FileErrorKind kind = sys::FileErrorKindOf(names.error());
        if (kind == sys::FileErrorKind::kNotFound || kind == sys::FileErrorKind::kNotDirectory)
          continue;
        return Fail(names.error());
      }
      for (const std::string& name : *names) {
        if (name.size() > 4 && name.ends_with(".idx")) indexes_.push_back(pack_dir + "/" + name);
      }
    }
    return {};
  }
  // The offset of `id` in the pack of the index at `path` (version 2, or the
  // original format), by bisection between its fan-out bounds.
  Result<std::optional<uint64_t>> FindInIndex(const std::string& path, const RawId& id) {
    sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Fail(sys::PathError("open", path, errno));
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return Fail(sys::PathError("stat", path, errno));
    auto corrupt = [&] { return Fail(Error("corrupt pack index " + path)); };
    unsigned char magic[8];
    Result<bool> got = sys::ReadFullyAt(fd.get(), path, 0, magic, sizeof magic);
    if (!got) return Fail(got.error());
    const bool v2 = *got && memcmp(magic, "\377tOc\0\0\0\2", 8) == 0;
    const uint64_t fanout_at = v2 ? 8 : 0;
    unsigned char fanout[256 * 4];
    got = sys::ReadFullyAt(fd.get(), path, fanout_at, fanout, sizeof fanout);
    if (!got) return Fail(got.error());
    if (!*got) return corrupt();
    const uint64_t count = BigEndian32(fanout + 255 * 4);
    const uint64_t names_at = fanout_at + sizeof fanout;
    const uint64_t stride = v2 ? 20 : 24;
    if (names_at + count * (v2 ? 28 : 24) > static_cast<uint64_t>(st.st_size)) return corrupt();
    uint64_t lo = id[0] == 0 ? 0 : BigEndian32(fanout + (id[0] - 1) * 4);
    uint64_t hi = BigEndian32(fanout + id[0] * 4);
    if (lo > hi || hi > count) return corrupt();
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      unsigned char name[20];
      got = sys::ReadFullyAt(fd.get(), path, names_at + mid * stride + (v2 ? 0 : 4), name,
                             sizeof name);
      if (!got) return Fail(got.error());
      if (!*got) return corrupt();
      int cmp = memcmp(name, id.data(), sizeof name);
      if (cmp < 0) {
        lo = mid + 1;
      } else if (cmp > 0) {
        hi = mid;
      } else {
        unsigned char word[8];
        uint64_t at = v2 ? names_at + count * 24 + mid * 4 : names_at + mid * 24;
        got = sys::ReadFullyAt(fd.get(), path, at, word, 4);
        if (!got) return Fail(got.error());
        if (!*got) return corrupt();
        uint64_t offset = BigEndian32(word);
        if (v2 && (offset & 0x80000000u) != 0) {
          // A pack beyond 2 GiB: the offset is in the table of 64-bit ones.
          at = names_at + count * 28 + (offset & 0x7fffffffu) * 8;
          got = sys::ReadFullyAt(fd.get(), path, at, word, 8);
          if (!got) return Fail(got.error());
          if (!*got) return corrupt();
          offset = uint64_t{BigEndian32(word)} << 32 | BigEndian32(word + 4);
        }
        return std::optional<uint64_t>(offset);
      }
    }
    return std::optional<uint64_t>();
  }

  // The header of the pack entry at `offset` of `fd`.
  Result<PackEntryHeader> ReadEntryHeader(int fd, const std::string& path, uint64_t offset,
                                          const RawId& id) {
    // Type and size in a variable-length number, then for an offset delta the
    // distance back to its base, for a reference delta the base's id. Neither
    // takes more than 32 bytes.
    unsigned char head[32] = {};
    ssize_t n;
    do {
      n = pread(fd, head, sizeof head, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(sys::PathError("read", path, errno));
    size_t size = static_cast<size_t>(n), at = 0;
    auto next = [&](unsigned char* byte) {
      if (at == size) return false;
      *byte = head[at++];
      return true;
    };
    PackEntryHeader entry;
    entry.at = offset;
    unsigned char byte;
    if (!next(&byte)) return Fail(Corrupt(id, "pack entry past the end of " + path));
    entry.type = byte >> 4 & 7;
    entry.size = byte & 15;
    for (int shift = 4; (byte & 0x80) != 0; shift += 7) {
      if (!next(&byte) || shift > 60) return Fail(Corrupt(id, "bad pack entry header"));
      entry.size |= uint64_t{byte & 0x7fu} << shift;
    }
    if (entry.type == 6) {
      if (!next(&byte)) return Fail(Corrupt(id, "bad delta base offset"));
      uint64_t back = byte & 0x7f;
      while ((byte & 0x80) != 0) {
        if (!next(&byte) || back > (UINT64_MAX >> 8)) {
          return Fail(Corrupt(id, "bad delta base offset"));
        }
        back = ((back + 1) << 7) | (byte & 0x7f);
      }
      if (back == 0 || back > offset) return Fail(Corrupt(id, "bad delta base offset"));
      entry.base_at = offset - back;
    } else if (entry.type == 7) {
      if (size - at < entry.base_id.size()) return Fail(Corrupt(id, "bad delta base"));
      std::copy_n(head + at, entry.base_id.size(), entry.base_id.begin());
      at += entry.base_id.size();
    } else if (entry.type < 1 || entry.type > 4) {
      return Fail(Corrupt(id, "unknown pack entry type " + std::to_string(entry.type)));
    }
    entry.data_at = offset + at;
    return entry;
  }

  // Where the entry at `where` leads within its pack: offset deltas are followed
  // to their base (and added to `deltas` when given), so the end is an object of
  // its own or a reference delta.
  struct PackEnd {
    std::string pack;
    PackEntryHeader base;
  };
  Result<PackEnd> FollowOffsetDeltas(const Location& where, const RawId& id,
                                     std::vector<std::pair<std::string, PackEntryHeader>>* deltas) {
    sys::UniqueFd fd(open(where.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Fail(sys::PathError("open", where.path, errno));
    uint64_t offset = where.offset;
    for (int step = 0; step < kMaxDeltaSteps; ++step) {
      Result<PackEntryHeader> entry = ReadEntryHeader(fd.get(), where.path, offset, id);
      if (!entry) return Fail(entry.error());
      if (entry->type != 6) return PackEnd{where.path, *entry};
      if (deltas != nullptr) {
        if (deltas->size() == kMaxDeltaSteps) return Fail(Corrupt(id, "delta chain too long"));
        deltas->emplace_back(where.path, *entry);
      }
      offset = entry->base_at;
    }
    return Fail(Corrupt(id, "delta chain too long"));
  }

  // The zlib data of the pack entry `entry` of `pack`, inflated whole: exactly
  // its declared size, at most `limit` bytes.
  Result<std::string> InflateEntry(const std::string& pack, const PackEntryHeader& entry,
                                   const RawId& id, size_t limit) {
    if (entry.size > limit) return Fail(TooLarge(id, limit));
    sys::UniqueFd fd(open(pack.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Fail(sys::PathError("open", pack, errno));
    Inflater inflater(fd.get(), pack, entry.data_at);
    std::string data(entry.size, '\0');
    Result<void> read = inflater.ReadExactly(data.data(), data.size());
    if (!read) {
      return Fail(Worded(read.error(), id, limit,
                         " at offset " + std::to_string(entry.at) + " of " + pack));
    }
    return data;
  }

  std::vector<std::string> dirs_;
  std::vector<std::string> indexes_;
  bool packs_listed_ = false;
};

// "<type> <size>\0", the header an object's id is computed over.
std::string ObjectHeader(ObjectType type, size_t size) {
  std::string header = std::string(ObjectTypeName(type)) + " " + std::to_string(size);
  header.push_back('\0');
  return header;
}

// The id of an object of `type` with `content`: 40 lowercase hexadecimal digits.
std::string ObjectId(ObjectType type, std::string_view content) {
  std::string header = ObjectHeader(type, content.size());
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, header.size(), reinterpret_cast<const uint8_t*>(header.data()));
  sha1_update(&sha, content.size(), reinterpret_cast<const uint8_t*>(content.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  return sys::LowerHex(digest, sizeof digest);
}

// Writes `data` into the new file `fd` at `path`, makes it read-only and closes
// it; the descriptor is closed on every path.
Result<void> WriteTempObject(const Repo& repo, sys::UniqueFd fd, const std::string& path,
                             std::string_view data) {
  if (Result<void> written = sys::WriteFully(fd.get(), data, path); !written) return written;
  // Objects never change once written: read-only, as git makes them (created
  // 0444 less the file-creation mask, then shared as the repository asks).
  if (fchmod(fd.get(), 0444 & ~sys::FileCreationMask()) != 0) {
    return Fail(sys::PathError("chmod", path, errno));
  }
  Result<void> shared = AdjustSharedPermission(repo.shared_repository, path, fd.get());
  if (!shared) return shared;
  return sys::CloseFile(std::move(fd), path);
}

}  // namespace

std::string_view ObjectTypeName(ObjectType type) {
  switch (type) {
    case ObjectType::kCommit:
      return "commit";
    case ObjectType::kTree:
      return "tree";
    case ObjectType::kBlob:
      return "blob";
    case ObjectType::kTag:
      return "tag";
  }
  return "";
}

Result<ObjectType> ReadObjectType(const Repo& repo, std::string_view id,
                                  SkippedAlternates* skipped) {
  std::optional<RawId> raw = ParseId(id);
  if (!raw) return Fail(kNotFound);
  Result<std::vector<std::string>> dirs = ObjectDatabases(repo, skipped);
  if (!dirs) return Fail(dirs.error());
  ObjectFinder finder(std::move(*dirs));
  Result<std::optional<ObjectType>> type = finder.Type(*raw);
  if (!type) return Fail(type.error());
  if (!*type) return Fail(kNotFound);
  return **type;
}

Result<std::string> ReadCommit(const Repo& repo, std::string_view id, SkippedAlternates* skipped,
                               size_t limit) {
  std::optional<RawId> raw = ParseId(id);
  if (!raw) return Fail(kNotFound);
  Result<std::vector<std::string>> dirs = ObjectDatabases(repo, skipped);
  if (!dirs) return Fail(dirs.error());
  ObjectFinder finder(std::move(*dirs));
  Result<std::optional<std::string>> content = finder.Commit(*raw, limit);
  if (!content) return Fail(content.error());
  if (!*content) return Fail(kNotFound);
  const std::string& text = **content;
  const std::string lower_id = sys::LowerHex(raw->data(), raw->size());
  if (ObjectId(ObjectType::kCommit, text) != lower_id) {
    return Fail("corrupt object " + lower_id + ": hash mismatch");
  }
  constexpr std::string_view kTree = "tree ";
  if (!text.starts_with(kTree) || text.size() < kTree.size() + 41 ||
      !ParseId(std::string_view(text).substr(kTree.size(), 40)) ||
      text[kTree.size() + 40] != '\n') {
    return Fail("corrupt object " + lower_id + ": no tree line");
  }
  return std::move(**content);
}

Result<std::string> WriteLooseObject(const Repo& repo, ObjectType type, std::string_view content) {
  std::string object = ObjectHeader(type, content.size());
  object.append(content);
  std::string id = ObjectId(type, content);

  // A core.sharedRepository that cannot be read stops the write before any
  // file or directory is made.
  if (Result<int> shared = ParseSharedRepository(repo.shared_repository); !shared) {
    return Fail(shared.error());
  }
  std::string dir = sys::JoinPath({repo.common_dir, "objects", id.substr(0, 2)});
  std::string path = dir + "/" + id.substr(2);
  if (access(path.c_str(), F_OK) == 0) {
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return id;
  }

  // Loose objects are deflated at zlib's fastest level, as git does by default.
  uLongf packed_size = compressBound(static_cast<uLong>(object.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(object.data()), static_cast<uLong>(object.size()),
                Z_BEST_SPEED) != Z_OK) {
    return Fail("cannot deflate object " + id);
  }
  packed.resize(packed_size);

  if (mkdir(dir.c_str(), 0777) == 0) {
    Result<void> shared = AdjustSharedPermission(repo.shared_repository, dir);
    if (!shared) return Fail(shared.error());
  } else if (errno != EEXIST) {
    return Fail(sys::PathError("mkdir", dir, errno));
  }
  const std::string pattern = dir + "/tmp_obj_XXXXXX";
  std::string temp = pattern;
  sys::UniqueFd fd;
  std::optional<sys::RemoveOnSignal> remove_temp;  // a signal leaves no temporary file
  int open_error = 0;
  {
    sys::SignalBlock hold_signals;
    fd.reset(mkostemp(temp.data(), O_CLOEXEC));
    open_error = errno;
    if (fd) remove_temp.emplace(temp);
  }
  if (!fd) return Fail(sys::PathError("open", pattern, open_error));
  Result<void> written = WriteTempObject(repo, std::move(fd), temp, packed);
  if (!written) {
    unlink(temp.c_str());
    return Fail(written.error());
  }
  // A link fails on an existing name, where a rename would replace it; the same
  // id is the same content, so an object that appeared meanwhile is as good.
  if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    if (rename(temp.c_str(), path.c_str()) == 0) return id;
    Error error = sys::PathError("rename", temp, errno);
    unlink(temp.c_str());
    return Fail(error);
  }
  unlink(temp.c_str());
  return id;
}

}  // namespace tarnwick::git
