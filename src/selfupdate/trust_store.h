// Where the certificates that a server's certificate chain must end in are kept.
//
// The TLS library is linked into the program, so it knows nothing of the system
// it runs on: the program looks for the trust store as statically linked programs
// do. A file of concatenated PEM certificates and a directory of certificates
// named by their subject hash (c_rehash) are both trust stores; each of the two
// is chosen on its own:
//   - the file: SSL_CERT_FILE when set, else the first of kBundleFiles that is a
//     file (through links);
//   - the directory: SSL_CERT_DIR when set, else kCertificateDirectory when it
//     is a directory.
// A value taken from the environment is used as it is, unchecked: a wrong one
// fails the TLS handshake with the library's own text.
#ifndef TARNWICK_SELFUPDATE_TRUST_STORE_H_
#define TARNWICK_SELFUPDATE_TRUST_STORE_H_

#include <span>
#include <string>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// The bundle files of the main families of systems, in the order they are tried:
// Debian, Ubuntu and Alpine; Fedora and RHEL (two); openSUSE; others (BSDs, macOS,
// Arch's link).
inline constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
inline constexpr const char kCertificateDirectory[] = "/etc/ssl/certs";

struct TrustStore {
  std::string file;  // empty: none
  std::string dir;   // empty: none
};

// The trust store, with `env_file` and `env_dir` the values of SSL_CERT_FILE and
// SSL_CERT_DIR (empty: unset), and the system's places given by `bundle_files`
// and `directory` (the defaults above; tests pass their own). Fails when it finds
// neither a file nor a directory, with a text that names every place it looked.
Result<TrustStore> FindTrustStore(const std::string& env_file, const std::string& env_dir,
                                  std::span<const char* const> bundle_files = kBundleFiles,
                                  const char* directory = kCertificateDirectory);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_TRUST_STORE_H_
