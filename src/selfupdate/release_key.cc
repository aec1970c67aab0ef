#include "selfupdate/release_key.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarnwick::selfupdate {
namespace {

// The section's name is given again as a literal: the attribute takes no constant.
[[gnu::section(".tarnwick_release_key"),
  gnu::used]] const uint8_t kKeySection[kPublicKeyBlobSize] = {};

}  // namespace

Result<std::optional<SignifyPublicKey>> BuiltInReleaseKey() {
  // The compiler knows the zeros the section was linked with; the bytes that count
  // are those in the file, written after linking, so it must not assume them.
  const uint8_t* section = kKeySection;
  asm("" : "+r"(section));
  std::array<uint8_t, kPublicKeyBlobSize> blob;
  std::copy_n(section, blob.size(), blob.begin());
  if (std::all_of(blob.begin(), blob.end(), [](uint8_t byte) { return byte == 0; })) {
    return std::nullopt;
  }
  Result<SignifyPublicKey> key = PublicKeyFromBlob(blob);
  if (!key) return Fail(key.error());
  return *key;
}

}  // namespace tarnwick::selfupdate
