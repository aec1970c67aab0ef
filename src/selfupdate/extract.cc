#include "selfupdate/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;

// The text of a libzip error code.
std::string ZipCodeText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// --- Shared pieces. ---

bool IsProgramName(std::string_view name) {
  return name.find("/tarnwick") != std::string_view::npos;
}

// Creates the output file for member `name` directly in `tempDir`. O_EXCL: the
// only file the work directory can already hold is the archive being read, which
// must never be written over.
Result<std::pair<sys::UniqueFd, std::string>> CreateOutput(const std::string& tempDir,
                                                           std::string_view name) {
  std::string path = tempDir + "/" + sys::BaseName(name);
  sys::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
  if (!fd) return Fail(sys::PathError("open", path, errno));
  return std::pair<sys::UniqueFd, std::string>(std::move(fd), std::move(path));
}

// Decompresses a gzip file, one member or several in a row, piece by piece.
// Every failure reads "gzip: <reason>".
class GzipReader {
 public:
  explicit GzipReader(int fd) : fd_(fd), in_(kBufferBytes), out_(kBufferBytes) {}
  ~GzipReader() {
    if (initialised_) inflateEnd(&stream_);
  }

  // Reads and checks the first member's header.
  Result<void> Start() {
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) {
      return Fail("gzip: cannot start decompression");
    }
    initialised_ = true;
    inflateGetHeader(&stream_, &header_);
    while (header_.done == 0 && !error_) pending_ = Step();
    // A failure after the header (the step may have gone on into the data) is
    // reported where the data ends, after the pieces read before it.
    // zlib marks a stream without a gzip header with -1.
    if (header_.done != 1) return Fail(error_ ? *error_ : Error("gzip: invalid header"));
    return {};
  }

  // The next piece of decompressed data; empty at the end of the last member.
  // The piece stays valid until the next call.
  Result<std::string_view> Next() {
    if (pending_ > 0) {
      size_t n = pending_;
      pending_ = 0;
      return std::string_view(out_.data(), n);
    }
    while (!finished_ && !error_) {
      if (size_t n = Step(); n > 0) return std::string_view(out_.data(), n);
    }
    if (error_) return Fail(*error_);
    return std::string_view();
  }

 private:
  bool Refill() {
    for (;;) {
      ssize_t n = read(fd_, in_.data(), in_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = Error("gzip: " + sys::SystemReason(errno));
        return false;
      }
      if (n == 0) input_ended_ = true;
      stream_.next_in = reinterpret_cast<Bytef*>(in_.data());
      stream_.avail_in = static_cast<uInt>(n);
      return true;
    }
  }

  // One inflate call into out_; returns the number of bytes it produced, which
  // are good even when the call ends in a failure (then error_ is set).
  size_t Step() {
    if (stream_.avail_in == 0 && !input_ended_ && !Refill()) return 0;
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    int rc = inflate(&stream_, Z_NO_FLUSH);
    size_t produced = out_.size() - stream_.avail_out;
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        // Another member may follow the one that ended.
        if (stream_.avail_in == 0 && !input_ended_ && !Refill()) break;
        if (stream_.avail_in == 0) {
          finished_ = true;
        } else {
          inflateReset(&stream_);
        }
        break;
      case Z_BUF_ERROR:
        if (input_ended_ && stream_.avail_in == 0) error_ = Error("gzip: unexpected end of data");
        break;
      default:
        error_ =
            Error(std::string("gzip: ") + (stream_.msg != nullptr ? stream_.msg : "corrupt data"));
    }
    return produced;
  }

  int fd_;
  z_stream stream_{};
  gz_header header_{};
  bool initialised_ = false;
  bool input_ended_ = false;
  bool finished_ = false;
  std::vector<char> in_;
  std::vector<char> out_;
  size_t pending_ = 0;
  std::optional<Error> error_;  // sticky: nothing is read after a failure
};

// --- tar.gz ---

struct TarSource {
  GzipReader* gzip;
  std::optional<Error> error;  // the decompressor's failure, clearer than libarchive's echo
  uint64_t decompressed = 0;
};

Error TooLarge(std::string_view what, uint64_t limit) {
  return Error(std::string(what) + " larger than " + std::to_string(limit >> 20) + " MiB");
}

// Feeds libarchive the decompressed stream. A decompression failure is kept and
// shown to libarchive as the end of the data: libarchive drops what it has
// buffered once a read fails, and the pieces before the failure are good.
la_ssize_t ReadDecompressed(struct archive* archive, void* data, const void** buffer) {
  TarSource& source = *static_cast<TarSource*>(data);
  Result<std::string_view> piece = source.gzip->Next();
  if (!piece) {
    source.error = piece.error();
    return 0;
  }
  source.decompressed += piece->size();
  if (source.decompressed > sys::kMaxDecompressedSize) {
    source.error = TooLarge("gzip: decompressed data", sys::kMaxDecompressedSize);
    return 0;
  }
  *buffer = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

std::string ArchiveErrorText(struct archive* archive, const TarSource& source) {
  if (source.error) return source.error->message();
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "unknown error";
}

// Writes zeros up to `target`, for the holes of a sparse member.
Result<void> FillTo(int fd, la_int64_t& position, la_int64_t target, const std::string& path) {
  static const char kZeros[64 * 1024] = {};
  while (position < target) {
    size_t n = static_cast<size_t>(std::min<la_int64_t>(target - position, sizeof kZeros));
    if (Result<void> written = sys::WriteFully(fd, std::string_view(kZeros, n), path); !written) {
      return written;
    }
    position += static_cast<la_int64_t>(n);
  }
  return {};
}

// Writes the member at which `archive` stands, `entry`, under the final element
// of `filename`. The blocks are taken as libarchive holds them (no copy), which
// also hands over every good byte before a failure in the data.
Result<std::string> extractFileFromArchive(struct archive* archive, struct archive_entry* entry,
                                           const TarSource& source, const std::string& tempDir,
                                           std::string_view filename) {
  const Error too_large = TooLarge("program", sys::kMaxProgramSize);
  if (archive_entry_size_is_set(entry) &&
      static_cast<uint64_t>(archive_entry_size(entry)) > sys::kMaxProgramSize) {
    return Fail(too_large.Wrap("Error extracting file"));
  }
  Result<std::pair<sys::UniqueFd, std::string>> output = CreateOutput(tempDir, filename);
  if (!output) return Fail("Error creating file: " + output.error().message());
  auto& [fd, path] = *output;
  la_int64_t position = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(archive, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return Fail("Error extracting file: " + ArchiveErrorText(archive, source));
    }
    if (offset < 0 || static_cast<uint64_t>(offset) > sys::kMaxProgramSize ||
        size > sys::kMaxProgramSize - static_cast<uint64_t>(offset)) {
      return Fail(too_large.Wrap("Error extracting file"));
    }
    Result<void> written = FillTo(fd.get(), position, offset, path);
    if (written) {
      written =
          sys::WriteFully(fd.get(), std::string_view(static_cast<const char*>(block), size), path);
    }
    if (!written) return Fail("Error extracting file: " + written.error().message());
    position += static_cast<la_int64_t>(size);
  }
  if (archive_entry_size_is_set(entry)) {
    if (Result<void> written = FillTo(fd.get(), position, archive_entry_size(entry), path);
        !written) {
      return Fail("Error extracting file: " + written.error().message());
    }
  }
  if (Result<void> closed = sys::CloseFile(std::move(fd), path); !closed) {
    return Fail("Error extracting file: " + closed.error().message());
  }
  return path;
}

// Only a regular file can be the program. A symbolic link, a device, a FIFO or a
// directory has no content to install, and a hard link's content belongs to the
// member it names. libarchive gives a hard link the file type that its header's
// mode field carries, which may say regular file, so the link target decides.
// The old regular and the contiguous type flags read as regular files.
bool IsRegularTarMember(struct archive_entry* entry, std::string_view name) {
  return !name.ends_with('/') && archive_entry_filetype(entry) == AE_IFREG &&
         archive_entry_hardlink(entry) == nullptr;
}

Result<std::string> extractTarGz(const std::string& archivePath, const std::string& tempDir) {
  sys::UniqueFd file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Fail(sys::PathError("open", archivePath, errno).Wrap("Error opening archive"));

  GzipReader gzip(file.get());
  if (Result<void> started = gzip.Start(); !started) {
    return Fail("Error reading gzip: " + started.error().message());
  }

  auto free_archive = [&](struct archive* a) { archive_read_free(a); };
  std::unique_ptr<struct archive, decltype(free_archive)> archive(archive_read_new(), free_archive);
  if (!archive) return Fail("Error reading tar: cannot create a tar reader");
  archive_read_support_format_tar(archive.get());
  archive_read_support_format_empty(
      archive.get());  // a stream with no bytes is a tar without members
  TarSource source{&gzip, std::nullopt};
  if (archive_read_open(archive.get(), &source, nullptr, &ReadDecompressed, nullptr) !=
      ARCHIVE_OK) {
    return Fail("Error reading tar: " + ArchiveErrorText(archive.get(), source));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(archive.get(), &entry);
    // The end of the data is the end of the archive only when nothing failed.
    if (rc == ARCHIVE_EOF && !source.error) return Fail("No binary found in archive");
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return Fail("Error reading tar: " + ArchiveErrorText(archive.get(), source));
    }
    const char* pathname = archive_entry_pathname(entry);
    std::string_view name = pathname != nullptr ? pathname : "";
    if (IsProgramName(name) && IsRegularTarMember(entry, name)) {
      return extractFileFromArchive(archive.get(), entry, source, tempDir, name);
    }
  }
}

// --- zip ---

// Whether the member is a regular file, the only kind that can be the program:
// its name does not end in "/" and its recorded type says nothing else. Members
// made on Unix or macOS carry their whole st_mode in the upper half of the
// external attributes (a mode without type bits is a plain file); FAT, NTFS and
// VFAT members have only the MS-DOS directory attribute; other systems record no
// type.
bool IsZipRegularFile(zip_t* archive, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/')) return false;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  switch (system) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      zip_uint32_t type = (attributes >> 16) & S_IFMT;
      return type == 0 || type == S_IFREG;
    }
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attributes & 0x10) == 0;
    default:
      return true;
  }
}

// libzip reads a member's local header only when the member's data is first
// read, so a damaged one would look like a failed copy. This reads it from the
// file first: the central directory gives its place, and it must carry its
// signature and fit in the file. Archives in the 64-bit format are left to
// libzip.
Result<void> CheckLocalHeader(const std::string& archivePath, zip_uint64_t index) {
  sys::UniqueFd file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Fail(sys::PathError("open", archivePath, errno));
  struct stat st;
  if (fstat(file.get(), &st) != 0) return Fail(sys::PathError("stat", archivePath, errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto read_at = [&](uint64_t offset, size_t length, std::string& out) {
    out.assign(length, '\0');
    return offset + length <= size &&
           sys::ReadFullyAt(file.get(), archivePath, offset, out.data(), length).value_or(false);
  };
  auto u16 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };

  // The end record: the last signature whose comment reaches the end of the file.
  std::string tail;
  uint64_t tail_start = size > 65557 ? size - 65557 : 0;
  if (!read_at(tail_start, static_cast<size_t>(size - tail_start), tail)) return {};
  uint64_t end_record = UINT64_MAX;
  for (size_t at = tail.size() >= 22 ? tail.size() - 22 : 0; at + 22 <= tail.size(); --at) {
    if (u32(tail, at) == 0x06054b50 && at + 22 + u16(tail, at + 20) == tail.size()) {
      end_record = tail_start + at;
      break;
    }
    if (at == 0) break;
  }
  if (end_record == UINT64_MAX) return {};
  std::string record = tail.substr(static_cast<size_t>(end_record - tail_start), 22);
  uint32_t directory_size = u32(record, 12), directory_offset = u32(record, 16);
  if (u16(record, 10) == 0xFFFF || directory_offset == 0xFFFFFFFF) return {};
  if (uint64_t{directory_offset} + directory_size > end_record) return {};

  uint64_t at = directory_offset;
  std::string entry;
  for (zip_uint64_t i = 0;; ++i) {
    if (!read_at(at, 46, entry) || u32(entry, 0) != 0x02014b50) return {};
    if (i == index) break;
    at += 46 + u16(entry, 28) + u16(entry, 30) + u16(entry, 32);
  }
  uint32_t local = u32(entry, 42);
  if (local == 0xFFFFFFFF) return {};
  std::string header;
  if (!read_at(local, 30, header) || u32(header, 0) != 0x04034b50 ||
      uint64_t{local} + 30 + u16(header, 26) + u16(header, 28) > size) {
    return Fail("zip: damaged local file header");
  }
  return {};
}

Result<std::string> extractFileFromZip(zip_t* archive, const std::string& archivePath,
                                       zip_uint64_t index, std::string_view name,
                                       const std::string& tempDir) {
  Result<std::pair<sys::UniqueFd, std::string>> output = CreateOutput(tempDir, name);
  if (!output) return Fail("Error creating file: " + output.error().message());
  auto& [fd, path] = *output;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return Fail(std::string("Error opening zip file: ") + zip_strerror(archive));
  }
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    return Fail("Error opening zip file: zip: unsupported compression method " +
                std::to_string(stat.comp_method));
  }
  if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > sys::kMaxProgramSize) {
    return Fail(TooLarge("program", sys::kMaxProgramSize).Wrap("Error extracting file"));
  }
  if (Result<void> checked = CheckLocalHeader(archivePath, index); !checked) {
    return Fail("Error opening zip file: " + checked.error().message());
  }
  zip_file_t* member = zip_fopen_index(archive, index, 0);
  if (member == nullptr) {
    return Fail(std::string("Error opening zip file: ") + zip_strerror(archive));
  }
  auto close_member = [&](zip_file_t* f) { zip_fclose(f); };
  std::unique_ptr<zip_file_t, decltype(close_member)> open_member(member, close_member);

  std::vector<char> buffer(kBufferBytes);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(member, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) return Fail(std::string("Error extracting file: ") + zip_file_strerror(member));
    total += static_cast<uint64_t>(n);
    if (total > sys::kMaxProgramSize) {
      return Fail(TooLarge("program", sys::kMaxProgramSize).Wrap("Error extracting file"));
    }
    Result<void> written =
        sys::WriteFully(fd.get(), std::string_view(buffer.data(), static_cast<size_t>(n)), path);
    if (!written) return Fail("Error extracting file: " + written.error().message());
  }
  if (int code = zip_fclose(open_member.release()); code != 0) {
    return Fail("Error extracting file: " + ZipCodeText(code));
  }
  if (Result<void> closed = sys::CloseFile(std::move(fd), path); !closed) {
    return Fail("Error extracting file: " + closed.error().message());
  }
  return path;
}

Result<std::string> extractZip(const std::string& archivePath, const std::string& tempDir) {
  int code = 0;
  zip_t* opened = zip_open(archivePath.c_str(), ZIP_RDONLY, &code);
  if (opened == nullptr) return Fail("Error opening zip: " + ZipCodeText(code));
  auto discard = [&](zip_t* z) { zip_discard(z); };
  std::unique_ptr<zip_t, decltype(discard)> archive(opened, discard);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    std::string_view name = raw_name != nullptr ? raw_name : "";
    if (IsProgramName(name) && IsZipRegularFile(archive.get(), index, name)) {
      return extractFileFromZip(archive.get(), archivePath, index, name, tempDir);
    }
  }
  return Fail("No binary found in zip archive");
}

// The text from the last "." of the path's final element, or "".
std::string Extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

}  // namespace

Result<std::string> ExtractBinary(const std::string& tempDir, const std::string& archivePath) {
  if (archivePath.ends_with(".tar.gz")) return extractTarGz(archivePath, tempDir);
  if (archivePath.ends_with(".zip")) return extractZip(archivePath, tempDir);
  return Fail("Unsupported archive format: " + Extension(archivePath));
}

}  // namespace tarnwick::selfupdate
