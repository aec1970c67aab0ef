#include "selfupdate/download.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "selfupdate/http_client.h"
#include "sys/file_io.h"
#include "sys/path.h"
#include "sys/quote.h"
#include "sys/symbol_binder.h"
#include "sys/trim.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

// The libcrypto functions the digest needs.
#define CRYPTO_FUNCTIONS(X)    \
  X(ctx_new, EVP_MD_CTX_new)   \
  X(ctx_free, EVP_MD_CTX_free) \
  X(sha256, EVP_sha256)        \
  X(init, EVP_DigestInit_ex)   \
  X(update, EVP_DigestUpdate)  \
  X(finish, EVP_DigestFinal_ex)
struct CryptoFunctions {
  TARNWICK_LIBRARY_FUNCTIONS(CRYPTO_FUNCTIONS)
};
using Crypto = sys::Loaded<CryptoFunctions>;

// Writes the final response's body into the archive file, which it creates when
// the response arrives.
class ArchiveWriter : public BodyReceiver {
 public:
  explicit ArchiveWriter(std::string path) : path_(std::move(path)) {}

  Result<void> Begin() override {
    fd_.reset(open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_) {
      create_failed_ = true;
      return Fail(sys::PathError("open", path_, errno));
    }
    return {};
  }

  Result<void> Write(std::string_view piece) override {
    return sys::WriteFully(fd_.get(), piece, path_);
  }

  Result<void> Close() { return sys::CloseFile(std::move(fd_), path_); }

  bool create_failed() const { return create_failed_; }

 private:
  std::string path_;
  sys::UniqueFd fd_;
  bool create_failed_ = false;
};

// `error` as shown to the user: its text names the archive, whose name holds the
// version from the network, or is the transfer's cause.
Error Shown(const Error& error) {
  return Error(sys::EscapeNonPrintable(error.message()), error.kind());
}

}  // namespace

std::string assetName(std::string_view version) {
  return "tarnwick_" + std::string(version) + "_linux_amd64.tar.gz";
}

std::string archiveAddress(std::string_view version, std::string_view asset) {
  std::string address(kReleaseBaseUrl);
  address += "/v";
  address += version;
  address += "/";
  address += asset;
  return address;
}

std::string checksumAddress(std::string_view version, std::string_view asset) {
  return archiveAddress(version, asset) + ".sha256";
}

Result<void> CompareChecksum(std::string_view published, std::string_view digest,
                             std::string_view asset) {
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

  Result<Crypto> crypto = sys::LoadFunctions<CryptoFunctions>({"libcrypto.so.3"});
  if (!crypto) return Fail(crypto.error());
  auto free_ctx = [&](EVP_MD_CTX* ctx) { crypto->ctx_free(ctx); };
  std::unique_ptr<EVP_MD_CTX, decltype(free_ctx)> ctx(crypto->ctx_new(), free_ctx);
  if (!ctx || crypto->init(ctx.get(), crypto->sha256(), nullptr) != 1) {
    return Fail("libcrypto: cannot start a SHA-256 digest");
  }
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sys::PathError("read", path, errno));
    }
    if (n == 0) break;
    if (crypto->update(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
      return Fail("libcrypto: SHA-256 update failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto->finish(ctx.get(), digest, &length) != 1) return Fail("libcrypto: SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

Result<std::string> DownloadArchive(const std::string& tempDir, std::string_view version) {
  std::string asset = assetName(version);
  std::string address = archiveAddress(version, asset);
  std::string path = tempDir + "/" + asset;

  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error downloading update"));
  ArchiveWriter writer(path);
  Result<Response> response = (*client)->Get(address, writer);
  if (!response) return Fail(response.error().Wrap("Error downloading update"));
  if (writer.create_failed()) {
    return Fail(Shown(*response->body_error).Wrap("Error creating temp file"));
  }
  if (response->body_error) return Fail(Shown(*response->body_error).Wrap("Error writing update"));
  if (Result<void> closed = writer.Close(); !closed) {
    return Fail(Shown(closed.error()).Wrap("Error writing update"));
  }
  return path;
}

Result<void> VerifyChecksum(const std::string& archivePath, std::string_view version) {
  std::string asset = sys::BaseName(archivePath);
  std::string address = checksumAddress(version, asset);

  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error downloading checksum"));
  Result<std::string> published = (*client)->GetText(address);
  if (!published) return Fail(published.error().Wrap("Error downloading checksum"));

  Result<std::string> digest = fileSHA256(archivePath);
  if (!digest) return Fail(Shown(digest.error()).Wrap("Error verifying checksum"));
  return CompareChecksum(*published, *digest, asset);
}

}  // namespace tarnwick::selfupdate
