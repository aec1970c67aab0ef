// Signature and public-key files through the signify parser, as `update` reads a
// release's signature.
//
// Beyond "never crashes": a file is accepted only when it is exactly
// "untrusted comment: <text>\n<base64>\n", no larger than the limit, where the
// base64 line is the canonical encoding of "Ed", the parsed key number and the
// parsed signature or key; an accepted signature is checked against a fixed key.
#include <nettle/base64.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selfupdate/signature.h"
#include "sys/limits.h"

namespace {

std::string Base64(const std::string& bytes) {
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(text.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return text;
}

template <typename Parsed>
void CheckRoundTrip(std::string_view file, const Parsed& parsed, std::string_view body) {
  std::string blob = "Ed";
  blob.append(parsed.key_number.begin(), parsed.key_number.end());
  blob.append(body);
  const std::string line = Base64(blob) + "\n";
  const std::string_view header = "untrusted comment: ";
  const bool same =
      file.size() <= tarnwick::sys::kSignifyFileLimit && file.starts_with(header) &&
      file.ends_with(line) && file.size() >= header.size() + line.size() + 1 &&
      file[file.size() - line.size() - 1] == '\n' &&
      file.substr(header.size(), file.size() - header.size() - line.size() - 1).find('\n') ==
          std::string_view::npos;
  if (!same) {
    std::fprintf(stderr, "contract broken: accepted a file that is not its own two lines\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::selfupdate;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  if (auto signature = ParseSignifySignature(file)) {
    CheckRoundTrip(file, *signature,
                   std::string_view(reinterpret_cast<const char*>(signature->signature.data()),
                                    signature->signature.size()));
    SignifyPublicKey key;
    key.key_number = signature->key_number;
    key.key.fill(0x5a);
    (void)VerifySignature(key, *signature, file);
  }
  if (auto key = ParseSignifyPublicKey(file)) {
    CheckRoundTrip(
        file, *key,
        std::string_view(reinterpret_cast<const char*>(key->key.data()), key->key.size()));
  }
  return 0;
}
