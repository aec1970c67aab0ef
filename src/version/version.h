// Build metadata, fixed when the program is built and only read afterwards.
#ifndef TARNWICK_VERSION_VERSION_H_
#define TARNWICK_VERSION_VERSION_H_

namespace tarnwick::version {

// The release number without a leading "v" (`git describe --tags`), or
// "0.0.0-dev" for a build outside a git checkout.
extern const char* const Version;
// The full commit id, or "unknown".
extern const char* const Commit;
// The UTC build time, RFC 3339 with whole seconds.
extern const char* const Date;

}  // namespace tarnwick::version

#endif  // TARNWICK_VERSION_VERSION_H_
