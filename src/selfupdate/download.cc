#include "selfupdate/download.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "selfupdate/exit_error.h"
#include "selfupdate/file_util.h"
#include "selfupdate/http_client.h"
#include "sys/file_io.h"
#include "sys/path.h"
#include "sys/symbol_binder.h"

namespace tarnwick::selfupdate {
namespace {

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the well-formed UTF-8 sequence of `length` bytes at `p`, or returns
// U+FFFF (never white space) when it is not one.
char32_t DecodeRune(const unsigned char* p, size_t length) {
  constexpr char32_t kNone = 0xFFFF;
  if (length == 1) return p[0] < 0x80 ? p[0] : kNone;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kNone;
  }
  if (length == 2 && (p[0] & 0xE0) == 0xC0) {
    char32_t c = (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    return c >= 0x80 ? c : kNone;
  }
  if (length == 3 && (p[0] & 0xF0) == 0xE0) {
    char32_t c = (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    return c >= 0x800 ? c : kNone;
  }
  return kNone;  // four-byte characters are never white space
}

// Length of the white-space character at the start of `text`, or 0.
size_t LeadingSpace(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (IsSpaceRune(DecodeRune(p, length))) return length;
  }
  return 0;
}

// Length of the white-space character at the end of `text`, or 0.
size_t TrailingSpace(std::string_view text) {
  auto end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (IsSpaceRune(DecodeRune(end - length, length))) return length;
  }
  return 0;
}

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
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      create_failed_ = true;
      return Fail(sys::PathError("open", path_, errno));
    }
    fd_ = UniqueFd(fd);
    return {};
  }

  Result<void> Write(std::string_view piece) override {
    return WriteFully(fd_.get(), piece, path_);
  }

  Result<void> Close() { return fd_.Close(path_); }

  bool create_failed() const { return create_failed_; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool create_failed_ = false;
};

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

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

Result<void> CompareChecksum(std::string_view published, std::string_view digest,
                             std::string_view asset) {
  std::string_view expected = TrimSpace(published);
  std::string actual = std::string(digest) + "  " + std::string(asset);
  if (expected != actual) {
    return Fail("Checksum mismatch!\nExpected: " + std::string(expected) + "\nActual:   " + actual);
  }
  return {};
}

Result<std::string> fileSHA256(const std::string& path) {
  int raw = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Fail(sys::PathError("open", path, errno));
  UniqueFd fd(raw);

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

std::string downloadArchive(const std::string& tempDir, std::string_view version) {
  std::string asset = assetName(version);
  std::string address = archiveAddress(version, asset);
  std::string path = tempDir + "/" + asset;

  Result<HttpClient*> client = HttpClient::ForProcess();
  if (!client) {
    exitError("Error downloading update: Get \"" + address + "\": " + client.error().message());
  }
  ArchiveWriter writer(path);
  Result<Response> response = (*client)->Get(address, writer);
  if (!response) exitError("Error downloading update: " + response.error().message());
  if (writer.create_failed()) {
    exitError("Error creating temp file: " + response->body_error->message());
  }
  if (response->body_error) exitError("Error writing update: " + response->body_error->message());
  if (Result<void> closed = writer.Close(); !closed) {
    exitError("Error writing update: " + closed.error().message());
  }
  return path;
}

void verifyChecksum(const std::string& archivePath, std::string_view version) {
  std::string asset = sys::BaseName(archivePath);
  std::string address = checksumAddress(version, asset);

  Result<HttpClient*> client = HttpClient::ForProcess();
  if (!client) {
    exitError("Error downloading checksum: Get \"" + address + "\": " + client.error().message());
  }
  Result<std::string> published = (*client)->GetText(address);
  if (!published) exitError("Error downloading checksum: " + published.error().message());

  Result<std::string> digest = fileSHA256(archivePath);
  if (!digest) exitError("Error verifying checksum: " + digest.error().message());
  if (Result<void> same = CompareChecksum(*published, *digest, asset); !same) {
    exitError(same.error().message());
  }
}

}  // namespace tarnwick::selfupdate
