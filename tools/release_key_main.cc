// tarnwick-release-key PUBLIC_KEY OUTPUT: writes to the new file OUTPUT the
// release key's binary form, the bytes that scripts/release puts into the
// release program's key section (selfupdate/release_key.h), once the program's
// own parser has accepted PUBLIC_KEY as a signify public key. The end-to-end
// tests give their programs throwaway keys the same way.
// Exit status 0 when it wrote OUTPUT; else 1, with the reason on standard error.
#include <string>
#include <string_view>

#include "output/output.h"
#include "selfupdate/signature.h"
#include "sys/file_io.h"
#include "sys/limits.h"

namespace {

int Refuse(std::string_view message) {
  tarnwick::output::WriteAll(2, "tarnwick-release-key: " + std::string(message) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc != 3) {
    output::WriteAll(2, "usage: tarnwick-release-key PUBLIC_KEY OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  Result<std::string> file = sys::ReadRegularFile(path, sys::kSignifyFileLimit);
  if (!file) return Refuse(file.error().message());
  Result<selfupdate::SignifyPublicKey> key = selfupdate::ParseSignifyPublicKey(*file);
  if (!key) return Refuse(path + " is not a signify public key: " + key.error().message());
  auto blob = selfupdate::PublicKeyBlob(*key);
  Result<void> written = sys::WriteNewFile(
      argv[2], std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()), 0644);
  if (!written) return Refuse(written.error().message());
  return 0;
}
