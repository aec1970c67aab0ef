// Ed25519 signatures in the file format of OpenBSD's signify, by which the
// releases' checksum files are signed.
//
// A signify file is two lines, each ended by a line feed:
//   untrusted comment: <any text>
//   <base64 of the binary form>
// The binary form of a public key is the algorithm "Ed", an 8-byte key number and
// the 32-byte Ed25519 key; that of a signature is "Ed", the key number of the key
// that made it and the 64-byte Ed25519 signature of the whole message. The
// comment is not covered by anything and means nothing here.
#ifndef TARNWICK_SELFUPDATE_SIGNATURE_H_
#define TARNWICK_SELFUPDATE_SIGNATURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/limits.h"

namespace tarnwick::selfupdate {

using KeyNumber = std::array<uint8_t, 8>;

struct SignifyPublicKey {
  KeyNumber key_number{};
  std::array<uint8_t, 32> key{};
};

struct SignifySignature {
  KeyNumber key_number{};
  std::array<uint8_t, 64> signature{};
};

// Sizes of the binary forms: "Ed", key number, then the key or the signature.
inline constexpr size_t kPublicKeyBlobSize = 2 + 8 + 32;
inline constexpr size_t kSignatureBlobSize = 2 + 8 + 64;

// The key or signature held in `file`, which must be exactly the two lines
// above: no more than sys::kSignifyFileLimit bytes, the first line beginning with
// "untrusted comment: ", the second the canonical base64 (with "=" padding, no
// white space) of exactly the binary form, algorithm "Ed"; nothing after the
// second line feed. A failure's message says which rule the file broke, in lower
// case, for the caller to put after its own words.
Result<SignifyPublicKey> ParseSignifyPublicKey(std::string_view file);
Result<SignifySignature> ParseSignifySignature(std::string_view file);

// The public key in its binary form (kPublicKeyBlobSize bytes); fails unless
// `blob` has that size and begins with "Ed".
Result<SignifyPublicKey> PublicKeyFromBlob(std::span<const uint8_t> blob);
// The binary form of `key`, the inverse of PublicKeyFromBlob.
std::array<uint8_t, kPublicKeyBlobSize> PublicKeyBlob(const SignifyPublicKey& key);

// What VerifySignature found. A refusal is an answer, not a failure of the
// check: the caller words it, since only the caller knows what was signed.
enum class SignatureCheck {
  kValid,     // the key's signature over exactly the message
  kOtherKey,  // the signature names another key number than the key's
  kInvalid,   // the key number is the key's, but the signature is not the key's
              // signature of the message (a damaged signature or a changed message)
};

// Whether `signature` is `key`'s Ed25519 signature over exactly the bytes of
// `message`. The key numbers are compared first, so that a file signed with
// another key is told apart from a damaged one.
SignatureCheck VerifySignature(const SignifyPublicKey& key, const SignifySignature& signature,
                               std::string_view message);

// A key number as 16 lower-case hexadecimal digits.
std::string KeyNumberText(const KeyNumber& number);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_SIGNATURE_H_
