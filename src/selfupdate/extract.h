// Taking the program out of the release archive.
//
// The program is the first member, in the archive's own order, whose name holds
// "/tarnwick" and that is a regular file: its name does not end in "/", and its
// recorded type is not a directory, a symbolic or hard link, a device or a FIFO
// (zip: as far as the member's recorded mode tells). Other members are passed
// over as if their names did not match. The program is written into the work
// directory under the final element of its name only, so nothing is ever
// written outside the work directory whatever the name holds.
#ifndef TARNWICK_SELFUPDATE_EXTRACT_H_
#define TARNWICK_SELFUPDATE_EXTRACT_H_

#include <string>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// Writes the program held by the archive at `archivePath` (".tar.gz" or ".zip",
// case-sensitive) into `tempDir` and returns the written file's path. The output
// file is created with mode 0755 (before the umask) and never replaces an existing
// file. A failure's message is the whole text the user sees, for example
// "No binary found in archive" or "Error reading tar: <cause>"; what was written
// before the failure stays in `tempDir`. A program larger than sys::kMaxProgramSize
// fails with "Error extracting file: program larger than 256 MiB" (for a tar
// member whose recorded size says so, before anything is written), and a
// gzip stream that decompresses to more than sys::kMaxDecompressedSize with "Error
// reading tar: gzip: decompressed data larger than 512 MiB" (or "Error
// extracting file: ..." when that happens within the program).
Result<std::string> ExtractBinary(const std::string& tempDir, const std::string& archivePath);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_EXTRACT_H_
