// The limits of the update command: how much a release service can make it
// read, store, decompress or hold, each with the reason for its number. Every one
// ends the update with a clear error through the step's own message, and the
// work directory is removed with what it holds.
#ifndef TARNWICK_SELFUPDATE_LIMITS_H_
#define TARNWICK_SELFUPDATE_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace tarnwick::selfupdate {

// A body read whole into memory: the release document (a few KiB, up to a few
// hundred with long release notes) and the checksum file (one line).
inline constexpr size_t kMaxTextBody = size_t{16} << 20;

// The largest signify file read (the checksum file's signature, the release
// key): the two lines of a signature or a key with a comment of up to 1024
// bytes (signify's own limit) fit well within it, and nothing larger is a file
// signify wrote.
inline constexpr size_t kSignifyFileLimit = 2048;

// Nesting of arrays and objects in the release document. The document nests
// three levels; the decoder keeps a stack entry per level, so memory stays in
// proportion to this number, not to the body. The same as the YAML reader's.
inline constexpr int kMaxJsonDepth = 10000;

// The body of a redirect, which is never used (a short note at most): one
// longer than this fails the request.
inline constexpr size_t kMaxRedirectBody = size_t{64} << 10;

// The release archive as stored in the work directory. The release program is
// about 10 MiB, the archive holding it a few; this leaves room for growth.
inline constexpr uint64_t kMaxArchiveSize = uint64_t{256} << 20;

// The program as extracted from the archive (a member's recorded size, holes
// included, and the bytes written).
inline constexpr uint64_t kMaxProgramSize = uint64_t{256} << 20;

// What the archive may decompress to in all, members passed over included, so
// that a small archive cannot keep the update decompressing for hours: the
// largest program and twice as much again for the rest (a manual page,
// completion scripts, the licence and the README take kilobytes).
inline constexpr uint64_t kMaxDecompressedSize = uint64_t{512} << 20;

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_LIMITS_H_
