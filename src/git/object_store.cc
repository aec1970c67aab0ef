#include "git/object_store.h"

#include <dirent.h>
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
#include <vector>

#include "git/shared_permission.h"
#include "sys/file_io.h"
#include "sys/path.h"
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

std::string Hex(const unsigned char* raw, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[raw[i] >> 4];
    hex[2 * i + 1] = kDigits[raw[i] & 15];
  }
  return hex;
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

// An object database directory and those its info/alternates names, nearest
// first, each once.
Result<std::vector<std::string>> ObjectDirectories(const Repo& repo) {
  std::vector<std::string> dirs = {sys::JoinPath({repo.common_dir, "objects"})};
  std::vector<int> depth = {0};
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (depth[i] == kMaxAlternateDepth) continue;
    std::string path = sys::JoinPath({dirs[i], "info", "alternates"});
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Fail(sys::PathError("stat", path, errno));
    }
    // Read only a regular file: opening a FIFO would wait for a writer.
    if (!S_ISREG(st.st_mode)) return Fail("read " + path + ": not a regular file");
    Result<std::string> text = sys::ReadWholeFile(path);
    if (!text) return Fail(text.error());
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      std::string dir = line.front() == '/' ? sys::CleanPath(line) : sys::JoinPath({dirs[i], line});
      if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
      dirs.push_back(std::move(dir));
      depth.push_back(depth[i] + 1);
    }
  }
  return dirs;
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
      for (const std::string& dir : dirs_) {
        Result<std::optional<ObjectType>> loose = LooseType(dir, wanted);
        if (!loose || *loose) return loose;
      }
      Result<void> listed = ListPacks();
      if (!listed) return Fail(listed.error());
      bool packed = false;
      for (const std::string& index : indexes_) {
        Result<std::optional<uint64_t>> offset = FindInIndex(index, wanted);
        if (!offset) return Fail(offset.error());
        if (!*offset) continue;
        std::string pack = index.substr(0, index.size() - 4) + ".pack";
        Result<PackEntry> entry = ReadPackEntry(pack, **offset, id);
        if (!entry) return Fail(entry.error());
        if (entry->type) return entry->type;
        wanted = entry->base;
        packed = true;
        break;
      }
      if (!packed) {
        if (step == 0) return std::optional<ObjectType>();
        return Fail(Corrupt(id, "delta base missing"));
      }
    }
    return Fail(Corrupt(id, "delta chain too long"));
  }

 private:
  Error Corrupt(const RawId& id, std::string_view what) const {
    return Error("corrupt object " + Hex(id.data(), id.size()) + ": " + std::string(what));
  }

  // A loose object's type from the start of its inflated header
  // "<type> <size>\0".
  Result<std::optional<ObjectType>> LooseType(const std::string& dir, const RawId& id) {
    std::string hex = Hex(id.data(), id.size());
    std::string path = dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
    sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<ObjectType>();
      return Fail(sys::PathError("open", path, errno));
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Fail(Corrupt(id, "cannot start inflating"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    unsigned char in[512];
    char header[32];
    z.next_out = reinterpret_cast<Bytef*>(header);
    z.avail_out = sizeof header;
    const char* nul = nullptr;
    while (nul == nullptr && z.avail_out > 0) {
      if (z.avail_in == 0) {
        ssize_t n = read(fd.get(), in, sizeof in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(sys::PathError("read", path, errno));
        if (n == 0) return Fail(Corrupt(id, "truncated loose object"));
        z.next_in = in;
        z.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return Fail(Corrupt(id, "bad loose object data"));
      nul = static_cast<const char*>(memchr(header, '\0', sizeof header - z.avail_out));
      if (rc == Z_STREAM_END) break;
    }
    if (nul == nullptr) return Fail(Corrupt(id, "bad loose object header"));
    std::string_view text(header, static_cast<size_t>(nul - header));
    size_t blank = text.find(' ');
    std::string_view size = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    std::optional<ObjectType> type = TypeFromName(text.substr(0, blank));
    if (!type || size.empty() || size.find_first_not_of("0123456789") != std::string_view::npos) {
      return Fail(Corrupt(id, "bad loose object header"));
    }
    return type;
  }

  // Every "*.idx" below each database's "pack" directory, once.
  Result<void> ListPacks() {
    if (packs_listed_) return {};
    packs_listed_ = true;
    for (const std::string& dir : dirs_) {
      std::string pack_dir = dir + "/pack";
      std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(pack_dir.c_str()), closedir);
      if (listing == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) continue;
        return Fail(sys::PathError("open", pack_dir, errno));
      }
      errno = 0;
      while (struct dirent* entry = readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name.size() > 4 && name.ends_with(".idx"))
          indexes_.push_back(pack_dir + "/" + std::string(name));
      }
      if (errno != 0) return Fail(sys::PathError("readdirent", pack_dir, errno));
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

  // What the pack entry at `offset` says of its type, offset deltas followed to
  // their base within the pack: the type, or the id of the base that a
  // reference delta names.
  struct PackEntry {
    std::optional<ObjectType> type;
    RawId base{};
  };
  Result<PackEntry> ReadPackEntry(const std::string& path, uint64_t offset, const RawId& id) {
    sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Fail(sys::PathError("open", path, errno));
    for (int step = 0; step < kMaxDeltaSteps; ++step) {
      // The header: type and size in a variable-length number, then for an
      // offset delta the distance back to its base, for a reference delta the
      // base's id. Neither takes more than 32 bytes.
      unsigned char head[32] = {};
      ssize_t n = pread(fd.get(), head, sizeof head, static_cast<off_t>(offset));
      if (n < 0) return Fail(sys::PathError("read", path, errno));
      size_t size = static_cast<size_t>(n), at = 0;
      auto next = [&](unsigned char* byte) {
        if (at == size) return false;
        *byte = head[at++];
        return true;
      };
      unsigned char byte;
      if (!next(&byte)) return Fail(Corrupt(id, "pack entry past the end of " + path));
      int type = byte >> 4 & 7;
      while ((byte & 0x80) != 0) {
        if (!next(&byte) || at > 10) return Fail(Corrupt(id, "bad pack entry header"));
      }
      if (type >= 1 && type <= 4) return PackEntry{static_cast<ObjectType>(type), {}};
      if (type == 6) {
        if (!next(&byte)) return Fail(Corrupt(id, "bad delta base offset"));
        uint64_t back = byte & 0x7f;
        while ((byte & 0x80) != 0) {
          if (!next(&byte) || back > (UINT64_MAX >> 8)) {
            return Fail(Corrupt(id, "bad delta base offset"));
          }
          back = ((back + 1) << 7) | (byte & 0x7f);
        }
        if (back == 0 || back > offset) return Fail(Corrupt(id, "bad delta base offset"));
        offset -= back;
        continue;
      }
      if (type == 7) {
        PackEntry entry;
        if (size - at < entry.base.size()) return Fail(Corrupt(id, "bad delta base"));
        std::copy_n(head + at, entry.base.size(), entry.base.begin());
        return entry;
      }
      return Fail(Corrupt(id, "unknown pack entry type " + std::to_string(type)));
    }
    return Fail(Corrupt(id, "delta chain too long"));
  }

  std::vector<std::string> dirs_;
  std::vector<std::string> indexes_;
  bool packs_listed_ = false;
};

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

Result<ObjectType> ReadObjectType(const Repo& repo, std::string_view id) {
  std::optional<RawId> raw = ParseId(id);
  if (!raw) return Fail(kNotFound);
  Result<std::vector<std::string>> dirs = ObjectDirectories(repo);
  if (!dirs) return Fail(dirs.error());
  ObjectFinder finder(std::move(*dirs));
  Result<std::optional<ObjectType>> type = finder.Type(*raw);
  if (!type) return Fail(type.error());
  if (!*type) return Fail(kNotFound);
  return **type;
}

Result<std::string> WriteLooseObject(const Repo& repo, ObjectType type, std::string_view content) {
  std::string object = std::string(ObjectTypeName(type)) + " " + std::to_string(content.size());
  object.push_back('\0');
  object.append(content);

  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, object.size(), reinterpret_cast<const uint8_t*>(object.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  std::string id = Hex(digest, sizeof digest);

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
  sys::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Fail(sys::PathError("open", pattern, errno));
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
