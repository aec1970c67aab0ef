/*
 * Chooses a certificate file and a certificate directory independently: a non-empty value from the
 * caller wins, and the given places are probed only for the half still empty. Either half is
 * enough for success, and the error text is built only when both stay empty.
 */
#include "selfupdate/trust_store.h"

#include <sys/stat.h>

namespace tarnwick::selfupdate {
namespace {

// stat follows links, so a link counts as what it points to; a dangling link, like any other stat
// failure, counts as absent.
bool IsKind(const char* path, mode_t kind) {
  struct stat st;
  return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

Result<TrustStore> FindTrustStore(const std::string& env_file, const std::string& env_dir,
                                  std::span<const char* const> bundle_files,
                                  const char* directory) {
  TrustStore store{env_file, env_dir};
  if (store.file.empty()) {
    for (const char* candidate : bundle_files) {
      if (IsKind(candidate, S_IFREG)) {
        store.file = candidate;
        break;
      }
    }
  }
  if (store.dir.empty() && IsKind(directory, S_IFDIR)) store.dir = directory;
  if (!store.file.empty() || !store.dir.empty()) return store;

  std::string places;
  for (const char* candidate : bundle_files) {
    places += candidate;
    places += ", ";
  }
  return Fail("no trusted certificates: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of " +
              places + "or the directory " + directory + " exists");
}

}  // namespace tarnwick::selfupdate
