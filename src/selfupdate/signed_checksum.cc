/*
 * Fetches the signature published beside a checksum file, verifies it over the checksum's bytes as
 * given, and only then compares the file name inside the checksum. VerifyChecksumSignature drives
 * the whole path and returns at the first step that fails, so its name check runs on text the key
 * has signed. The receiver, the response and the parsed signature live within one call; nothing is
 * kept between calls.
 */
#include "selfupdate/signed_checksum.h"

#include "selfupdate/http_client.h"
#include "sys/limits.h"
#include "sys/quote.h"
#include "sys/trim.h"

namespace tarnwick::selfupdate {
namespace {

// A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits. Only the length is relied on
// here, not which characters they are.
constexpr size_t kDigestLength = 64;
constexpr std::string_view kSeparator = "  ";

}  // namespace

std::string SignatureAddress(std::string_view checksumAddress) {
  return std::string(checksumAddress) + ".sig";
}

Result<void> CheckChecksumNamesAsset(std::string_view checksum, std::string_view asset) {
  std::string_view line = sys::TrimSpace(checksum);
  // Digest and separator take 66 characters, so a trimmed line needs at least 67 to hold a name.
  // Testing the size first also keeps both substr calls in range, as substr throws when it starts
  // past the end.
  if (line.size() <= kDigestLength + kSeparator.size() ||
      line.substr(kDigestLength, kSeparator.size()) != kSeparator) {
    return {};
  }
  // Everything after the separator is the name, inner line breaks included, so a second checksum
  // line makes the comparison fail.
  std::string_view name = line.substr(kDigestLength + kSeparator.size());
  if (name != asset) {
    return Fail("Signed checksum is for another archive: " + sys::EscapeNonPrintable(name) +
                ", not " + sys::EscapeNonPrintable(asset));
  }
  return {};
}

Result<void> VerifyChecksumSignature(const std::string& checksumAddress, std::string_view checksum,
                                     std::string_view asset, const SignifyPublicKey& key) {
  const std::string address = SignatureAddress(checksumAddress);
  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error downloading signature"));
  // Refused when larger than any signature file signify writes.
  TextReceiver receiver(sys::kSignifyFileLimit,
                        "larger than " + std::to_string(sys::kSignifyFileLimit) + " bytes");
  Result<Response> response = (*client)->Get(address, receiver);
  if (!response) return Fail(response.error().Wrap("Error downloading signature"));
  // The status is judged before the body, so an error page too large for the receiver is still
  // reported by its status.
  if (response->status != 200) {
    return Fail("No signature published: " + sys::EscapeNonPrintable(asset) +
                ".sha256.sig answered with status " + std::to_string(response->status));
  }
  // A refusal by the receiver also leaves its message in body_error, so it must be tested first;
  // otherwise an oversized file would be reported as a download error.
  if (response->receiver_failed) {
    return Fail("Signature is not in signify's format: " + response->body_error->message());
  }
  if (response->body_error) {
    return Fail("Error downloading signature: " +
                sys::EscapeNonPrintable(response->body_error->message()));
  }

  Result<SignifySignature> signature = ParseSignifySignature(receiver.text());
  if (!signature) {
    return Fail("Signature is not in signify's format: " +
                sys::EscapeNonPrintable(signature.error().message()));
  }
  if (SignatureCheck verified = VerifySignature(key, *signature, checksum);
      verified != SignatureCheck::kValid) {
    if (verified == SignatureCheck::kOtherKey) {
      return Fail("Signature made with another key: key number " +
                  KeyNumberText(signature->key_number) + ", this program trusts " +
                  KeyNumberText(key.key_number));
    }
    return Fail(
        "Signature verification failed: the checksum file is not what the release key signed");
  }
  return CheckChecksumNamesAsset(checksum, asset);
}

}  // namespace tarnwick::selfupdate
