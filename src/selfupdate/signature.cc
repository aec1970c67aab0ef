/*
 * Reads signify key and signature files into fixed-size structs, converts public keys to and from
 * their binary form, and checks Ed25519 signatures with nettle. Both file parsers go through
 * ParseSignifyFile, which checks the two-line shape and hands back a blob of exactly the size
 * asked for that begins with "Ed"; the fields are then cut out at fixed offsets. A file that
 * parses is merely well formed: whether a signature belongs to a key and a message is answered by
 * VerifySignature.
 */
#include "selfupdate/signature.h"

#include <nettle/base64.h>
#include <nettle/eddsa.h>

#include <algorithm>
#include <optional>

#include "sys/limits.h"
#include "sys/quote.h"

namespace tarnwick::selfupdate {
namespace {

// The space at the end is part of the header, so "untrusted comment:x" is refused.
constexpr std::string_view kCommentHeader = "untrusted comment: ";
// Its two bytes also set the offset at which the key number starts in both binary forms.
constexpr std::string_view kAlgorithm = "Ed";

// nettle takes the key and the signature as bare pointers without a length, so the arrays must
// have exactly its sizes.
static_assert(ED25519_KEY_SIZE == sizeof(SignifyPublicKey::key));
static_assert(ED25519_SIGNATURE_SIZE == sizeof(SignifySignature::signature));

// The failure of a binary form whose first two bytes, `algorithm`, are not "Ed".
std::unexpected<Error> NotEd25519(std::string_view algorithm) {
  // Only the two algorithm bytes go into the message. Both callers have checked the blob's size
  // before, so the bytes are there.
  return Fail("the algorithm is " + sys::Quote(algorithm.substr(0, kAlgorithm.size())) +
              ", not Ed25519 (\"Ed\")");
}

// `text` decoded, when it is the canonical base64 of exactly `size` bytes: the
// length that encoding gives, and the same text when the bytes are encoded again
// (which refuses white space, stray padding and non-zero unused bits).
std::optional<std::string> DecodeCanonicalBase64(std::string_view text, size_t size) {
  // 42 bytes take 56 characters and 74 bytes take 100; any other length is refused before
  // decoding.
  if (text.size() != BASE64_ENCODE_RAW_LENGTH(size)) return std::nullopt;
  // An upper bound, not the exact size: 100 characters give room for 75 bytes where 74 are
  // expected. The length the decoder reports is therefore checked, and the string cut to it.
  std::string decoded(BASE64_DECODE_LENGTH(text.size()), '\0');
  struct base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  size_t length = decoded.size();
  if (base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(decoded.data()), text.size(),
                           text.data()) != 1 ||
      base64_decode_final(&ctx) != 1 || length != size) {
    return std::nullopt;
  }
  decoded.resize(length);
  std::string again(BASE64_ENCODE_RAW_LENGTH(size), '\0');
  base64_encode_raw(again.data(), size, reinterpret_cast<const uint8_t*>(decoded.data()));
  // Leaves one accepted text for each blob. 74 bytes end in a group of two, 16 bits in three
  // characters of 6, so two bits are spare; the encoder writes them as zero, and a text that sets
  // them cannot compare equal.
  if (again != text) return std::nullopt;
  return decoded;
}

// The binary form in a signify file of `size` bytes whose algorithm is "Ed".
Result<std::string> ParseSignifyFile(std::string_view file, size_t size) {
  if (file.size() > sys::kSignifyFileLimit) {
    return Fail("larger than " + std::to_string(sys::kSignifyFileLimit) + " bytes");
  }
  if (!file.starts_with(kCommentHeader)) {
    return Fail("the first line does not begin with " + sys::Quote(kCommentHeader));
  }
  size_t comment_end = file.find('\n');
  if (comment_end == std::string_view::npos) return Fail("the first line has no line end");
  std::string_view rest = file.substr(comment_end + 1);
  size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return Fail("the second line has no line end");
  // The second line feed must be the last byte, so a blank line at the end or base64 wrapped over
  // several lines is refused here.
  if (line_end + 1 != rest.size()) return Fail("text follows the second line");
  // A carriage return before the line feed is still in this text and makes it one character too
  // long.
  std::optional<std::string> blob = DecodeCanonicalBase64(rest.substr(0, line_end), size);
  if (!blob) {
    return Fail("the second line is not base64 of " + std::to_string(size) + " bytes");
  }
  if (!blob->starts_with(kAlgorithm)) return NotEd25519(*blob);
  return std::move(*blob);
}

// N comes from the destination. The caller must make sure that `from` holds at least `at` + N
// bytes, as nothing is checked here.
template <size_t N>
void CopyOut(std::string_view from, size_t at, std::array<uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const uint8_t*>(from.data()) + at, N, to.begin());
}

}  // namespace

Result<SignifyPublicKey> ParseSignifyPublicKey(std::string_view file) {
  Result<std::string> blob = ParseSignifyFile(file, kPublicKeyBlobSize);
  if (!blob) return Fail(blob.error());
  return PublicKeyFromBlob(std::span(reinterpret_cast<const uint8_t*>(blob->data()), blob->size()));
}

Result<SignifySignature> ParseSignifySignature(std::string_view file) {
  Result<std::string> blob = ParseSignifyFile(file, kSignatureBlobSize);
  if (!blob) return Fail(blob.error());
  SignifySignature signature;
  // The key number takes bytes 2 to 9 and the signature bytes 10 to 73, which uses up the 74 bytes
  // that ParseSignifyFile guarantees.
  CopyOut(*blob, kAlgorithm.size(), signature.key_number);
  CopyOut(*blob, kAlgorithm.size() + signature.key_number.size(), signature.signature);
  return signature;
}

Result<SignifyPublicKey> PublicKeyFromBlob(std::span<const uint8_t> blob) {
  std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  // Has to come before the copies below, which read up to byte 41 unchecked.
  if (bytes.size() != kPublicKeyBlobSize) {
    return Fail(std::to_string(bytes.size()) + " bytes, not " + std::to_string(kPublicKeyBlobSize));
  }
  if (!bytes.starts_with(kAlgorithm)) return NotEd25519(bytes);
  SignifyPublicKey key;
  CopyOut(bytes, kAlgorithm.size(), key.key_number);
  CopyOut(bytes, kAlgorithm.size() + key.key_number.size(), key.key);
  return key;
}

std::array<uint8_t, kPublicKeyBlobSize> PublicKeyBlob(const SignifyPublicKey& key) {
  std::array<uint8_t, kPublicKeyBlobSize> blob{};
  auto at = std::copy(kAlgorithm.begin(), kAlgorithm.end(), blob.begin());
  at = std::copy(key.key_number.begin(), key.key_number.end(), at);
  std::copy(key.key.begin(), key.key.end(), at);
  return blob;
}

SignatureCheck VerifySignature(const SignifyPublicKey& key, const SignifySignature& signature,
                               std::string_view message) {
  // The key number is only a label that a signer can set at will; a match proves nothing and leads
  // on to the real check.
  if (signature.key_number != key.key_number) return SignatureCheck::kOtherKey;
  if (ed25519_sha512_verify(key.key.data(), message.size(),
                            reinterpret_cast<const uint8_t*>(message.data()),
                            signature.signature.data()) != 1) {
    return SignatureCheck::kInvalid;
  }
  return SignatureCheck::kValid;
}

std::string KeyNumberText(const KeyNumber& number) {
  return sys::LowerHex(number.data(), number.size());
}

}  // namespace tarnwick::selfupdate
