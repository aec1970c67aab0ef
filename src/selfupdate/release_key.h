// The release key: the signify public key whose signature `update` requires on
// a release's checksum file. A program holds one only when its release put it in.
//
// The key lives in the section kReleaseKeySection of the program file, which the
// build links as zeros (no key). scripts/release writes the key's binary form
// (signature.h) into that section of the release program after linking
// (objcopy --update-section), so the release build itself, its tests and every
// other build are the same program bytes apart from those 42; a build that was
// never given a key checks checksums only.
#ifndef TARNWICK_SELFUPDATE_RELEASE_KEY_H_
#define TARNWICK_SELFUPDATE_RELEASE_KEY_H_

#include <optional>
#include <string_view>

#include "selfupdate/signature.h"
#include "sys/error.h"

namespace tarnwick::selfupdate {

// The name of the section that holds the key, kPublicKeyBlobSize bytes.
inline constexpr std::string_view kReleaseKeySection = ".tarnwick_release_key";

// The key this program holds: none when its section is all zeros. Fails when the
// section holds anything but zeros or a key's binary form (a program whose key
// was written wrongly), with the cause in lower case.
Result<std::optional<SignifyPublicKey>> BuiltInReleaseKey();

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_RELEASE_KEY_H_
