// The release key's signature over a release's checksum file: what `update`
// requires, beyond the checksum, of a program that holds a release key
// (release_key.h).
#ifndef TARNWICK_SELFUPDATE_SIGNED_CHECKSUM_H_
#define TARNWICK_SELFUPDATE_SIGNED_CHECKSUM_H_

#include <string>
#include <string_view>

#include "selfupdate/signature.h"
#include "sys/error.h"

namespace tarnwick::selfupdate {

// The address of the signature of the checksum file at `checksumAddress`: that
// address + ".sig", as signify names a signature beside its file.
std::string SignatureAddress(std::string_view checksumAddress);

// Checks that `checksum`, the exact bytes of the checksum file published for
// `asset` at `checksumAddress`, carries `key`'s signature and names `asset`:
//   1. fetches the signature file (at most sys::kSignifyFileLimit bytes) and parses it
//      strictly (signature.h);
//   2. verifies it over `checksum` with `key`;
//   3. when the checksum file, without leading and trailing white space (as
//      CompareChecksum reads it), is a digest of 64 characters, two spaces and a
//      file name, that name must be `asset`, so that a signed checksum of another
//      release is not taken for this one's. Any other text is left to
//      CompareChecksum, which cannot match it.
// A failure's message is the whole text the user sees, texts from the network
// with their non-printable characters escaped:
//   "Error downloading signature: <cause>"     transport failure, body cut short
//   "No signature published: <asset>.sha256.sig answered with status <n>"
//                                              a final status other than 200
//   "Signature is not in signify's format: <cause>"
//   "Signature made with another key: key number <hex>, this program trusts <hex>"
//   "Signature verification failed: the checksum file is not what the release key signed"
//   "Signed checksum is for another archive: <name>, not <asset>"
Result<void> VerifyChecksumSignature(const std::string& checksumAddress, std::string_view checksum,
                                     std::string_view asset, const SignifyPublicKey& key);

// Step 3 alone.
Result<void> CheckChecksumNamesAsset(std::string_view checksum, std::string_view asset);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_SIGNED_CHECKSUM_H_
