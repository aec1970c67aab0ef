/*
 * Fetches a release archive into a directory and decides whether its content matches the checksum
 * published beside it. DownloadArchive derives name and address from the version, and the HTTP
 * client feeds the response body through ArchiveWriter to disk. VerifyChecksum is a separate,
 * later step that needs the finished file: it fetches the checksum text, checks its signature when
 * a key is given, hashes the file and leaves the verdict to CompareChecksum. Failures come back as
 * values already worded for the user.
 */
#include "selfupdate/download.h"

#include <errno.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include "selfupdate/http_client.h"
#include "selfupdate/release.h"
#include "selfupdate/signed_checksum.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/quote.h"
#include "sys/trim.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

// Writes the final response's body into the archive file, which it creates when
// the response arrives.
class ArchiveWriter : public BodyReceiver {
 public:
  explicit ArchiveWriter(std::string path) : path_(std::move(path)) {}

  // O_TRUNC empties a file left under the same name. The flag set on failure lets DownloadArchive
  // tell a file that could not be created from a write that failed.
  Result<void> Begin() override {
    fd_.reset(open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_) {
      create_failed_ = true;
      return Fail(sys::PathError("open", path_, errno));
    }
    return {};
  }

  Result<void> Write(std::string_view piece) override {
    // Comparing with the room left avoids a sum that could wrap, and written_ stays within the
    // limit, so the subtraction cannot wrap either. With 255 of 256 MiB written, a 2 MiB piece is
    // refused whole.
    if (piece.size() > sys::kMaxArchiveSize - written_) {
      return Fail("release archive larger than " + std::to_string(sys::kMaxArchiveSize >> 20) +
                  " MiB");
    }
    written_ += piece.size();
    return sys::WriteFully(fd_.get(), piece, path_);
  }

  Result<void> Close() { return sys::CloseFile(std::move(fd_), path_); }

  bool create_failed() const { return create_failed_; }

 private:
  std::string path_;
  sys::UniqueFd fd_;
  uint64_t written_ = 0;
  bool create_failed_ = false;
};

// `error` as shown to the user: its text names the archive, whose name holds the
// version from the network, or is the transfer's cause.
Error Shown(const Error& error) {
  // The kind is passed on, so only the wording changes.
  return Error(sys::EscapeNonPrintable(error.message()), error.kind());
}

}  // namespace

std::string assetName(std::string_view version) {
  return "tarnwick_" + std::string(version) + "_linux_amd64.tar.gz";
}

std::string ArchiveAddress(std::string_view version, std::string_view asset) {
  std::string address(kReleaseBaseUrl);
  address += "/v";
  address += version;
  address += "/";
  address += asset;
  return address;
}

std::string ChecksumAddress(std::string_view version, std::string_view asset) {
  return ArchiveAddress(version, asset) + ".sha256";
}

Result<void> CompareChecksum(std::string_view published, std::string_view digest,
                             std::string_view asset) {
  // Only the published text is trimmed. The comparison is byte for byte, so one blank instead of
  // two, or uppercase digits, is a mismatch.
  std::string_view expected = sys::TrimSpace(published);
  std::string actual = std::string(digest) + "  " + std::string(asset);
  if (expected != actual) {
    return Fail("Checksum mismatch!\nExpected: " + sys::EscapeNonPrintable(expected) +
                "\nActual:   " + sys::EscapeNonPrintable(actual));
  }
  return {};
}

Result<std::string> fileSHA256(const std::string& path) {
  sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(sys::PathError("open", path, errno));

  struct sha256_ctx ctx;
  sha256_init(&ctx);
  // The callback returns success for each piece, so a failure here comes from reading. One context
  // runs through all pieces.
  Result<void> read = sys::ReadPieces(fd.get(), path, [&](std::string_view piece) {
    sha256_update(&ctx, piece.size(), reinterpret_cast<const uint8_t*>(piece.data()));
    return Result<void>();
  });
  if (!read) return Fail(read.error());
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return sys::LowerHex(digest, sizeof digest);
}

Result<std::string> DownloadArchive(const std::string& tempDir, std::string_view version) {
  std::string asset = assetName(version);
  std::string address = ArchiveAddress(version, asset);
  std::string path = tempDir + "/" + asset;
  // Until the version passes, the strings above are only text: no file is opened and no request
  // made with them.
  if (Result<void> segment = CheckVersionSegment(version); !segment) {
    return Fail(segment.error().Wrap("Error downloading update"));
  }

  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error downloading update"));
  ArchiveWriter writer(path);
  Result<Response> response = (*client)->Get(address, writer);
  if (!response) return Fail(response.error().Wrap("Error downloading update"));
  // Relies on the client having put Begin's error into body_error, which is dereferenced without a
  // test. It must come before the general check below, which would call the same error a failed
  // write.
  if (writer.create_failed()) {
    return Fail(Shown(*response->body_error).Wrap("Error creating temp file"));
  }
  if (response->body_error) return Fail(Shown(*response->body_error).Wrap("Error writing update"));
  // An error that shows up only on closing must fail the step too, or the path of an incomplete
  // file could be returned.
  if (Result<void> closed = writer.Close(); !closed) {
    return Fail(Shown(closed.error()).Wrap("Error writing update"));
  }
  return path;
}

Result<void> VerifyChecksum(const std::string& archivePath, std::string_view version,
                            const std::optional<SignifyPublicKey>& releaseKey) {
  // The name comes from the path, not the version: /tmp/archive.tar.gz with 1.4.0 asks for
  // v1.4.0/archive.tar.gz.sha256.
  std::string asset = sys::BaseName(archivePath);
  std::string address = ChecksumAddress(version, asset);
  if (Result<void> segment = CheckVersionSegment(version); !segment) {
    return Fail(segment.error().Wrap("Error downloading checksum"));
  }

  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error downloading checksum"));
  Result<std::string> published = (*client)->GetText(address);
  if (!published) return Fail(published.error().Wrap("Error downloading checksum"));
  // Comes before hashing, so a failed signature ends the step without reading the archive; its
  // error is returned without a prefix. Without a key, the digest comparison alone decides.
  if (releaseKey) {
    Result<void> signed_by_key = VerifyChecksumSignature(address, *published, asset, *releaseKey);
    if (!signed_by_key) return signed_by_key;
  }

  Result<std::string> digest = fileSHA256(archivePath);
  if (!digest) return Fail(Shown(digest.error()).Wrap("Error verifying checksum"));
  return CompareChecksum(*published, *digest, asset);
}

}  // namespace tarnwick::selfupdate
