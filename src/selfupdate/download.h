// Downloading the release archive and checking it against its published digest.
#ifndef TARNWICK_SELFUPDATE_DOWNLOAD_H_
#define TARNWICK_SELFUPDATE_DOWNLOAD_H_

#include <optional>
#include <string>
#include <string_view>

#include "selfupdate/signature.h"
#include "sys/error.h"

namespace tarnwick::selfupdate {

// Where the releases' files are published. Built in; nothing changes it.
inline constexpr std::string_view kReleaseBaseUrl =
    "https://github.com/velmora/tarnwick/releases/download";

// "tarnwick_<version>_linux_amd64.tar.gz".
std::string assetName(std::string_view version);

// <base>/v<version>/<asset>: a release is looked up under the tag "v" + version.
std::string ArchiveAddress(std::string_view version, std::string_view asset);
// The archive's address + ".sha256".
std::string ChecksumAddress(std::string_view version, std::string_view asset);

// Compares the published checksum text, without leading and trailing white
// space (sys::TrimSpace), with the line sha256sum writes for the archive:
// "<digest>  <asset>". Fails with the three-line mismatch message, in which
// both texts have their non-printable characters escaped (sys::EscapeNonPrintable).
Result<void> CompareChecksum(std::string_view published, std::string_view digest,
                             std::string_view asset);

// The SHA-256 digest of the file at `path` as 64 lowercase hexadecimal digits,
// read in pieces. Fails when the file cannot be opened or read.
Result<std::string> fileSHA256(const std::string& path);

// Streams the release archive of `version` into `tempDir` and returns its path.
// A version that fails CheckVersionSegment is refused before any request
// ("Error downloading update: <why>"); an archive larger than sys::kMaxArchiveSize
// stops there ("Error writing update: release archive larger than 256 MiB").
// A failure's message is the whole text the user sees: "Error downloading update:
// <cause>", "Error creating temp file: <cause>" or "Error writing update: <cause>",
// each cause with its non-printable characters escaped (it may name the version).
// The archive file, complete or partial, stays in `tempDir`.
Result<std::string> DownloadArchive(const std::string& tempDir, std::string_view version);

// Fetches the checksum file of the archive at `archivePath` (named by its final
// element) and compares it with the archive's digest; succeeds only when they
// agree. The checksum file is fetched before the digest is computed. A failure's
// message is the whole text the user sees: "Error downloading checksum: <cause>",
// "Error verifying checksum: <cause>" (causes escaped as above) or
// CompareChecksum's mismatch message.
// With a `releaseKey`, the checksum file must also carry that key's signature
// and name the archive (VerifyChecksumSignature, signed_checksum.h), which is
// checked right after the checksum file is fetched, with its messages.
Result<void> VerifyChecksum(const std::string& archivePath, std::string_view version,
                            const std::optional<SignifyPublicKey>& releaseKey = std::nullopt);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_DOWNLOAD_H_
