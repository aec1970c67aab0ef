// Reading packed-refs, the file in which git keeps many references at once:
// every record in file order, or one record looked up by bisection when the file
// says it is sorted. Lines git would refuse are refused with git's words.
#ifndef TARNWICK_GIT_PACKED_REFS_H_
#define TARNWICK_GIT_PACKED_REFS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::git {

// Whether `text` is exactly `hex_size` hexadecimal digits of either case;
// `hex_size` is 40 or 64.
bool IsHexId(std::string_view text, size_t hex_size);

// Receives one record: the reference's full name and its id (`hex_size`
// hexadecimal digits, of either case). Views last for the call only; returning
// false ends the reading.
using PackedRecordVisitor = std::function<bool(std::string_view name, std::string_view id)>;

// Calls `visit` for each record of <common_dir>/packed-refs in file order. A
// missing file has no records. Every line up to the end (or to where `visit`
// stopped) must be of a form git reads: the header "# pack-refs with: <traits>"
// as the first line; records "<id> <name>" (a tab for the blank, a carriage
// return at the end dropped); a peeled line "^<id>" after a record; each ended
// by a line end and at most 1 MiB long. Fails with "unexpected line in <path>:
// <line>" or "unterminated line in <path>: <line>" (a line of 80 bytes or more
// shown by its first 75 and "...") at the first that is not, and with the
// file's read error ("open <path>: permission denied", "read <path>: not a
// regular file"). Memory: one 64 KiB buffer, or the longest line.
Result<void> ForEachPackedRecord(const std::string& common_dir, size_t hex_size,
                                 const PackedRecordVisitor& visit);

// The id of the record `name` of <common_dir>/packed-refs; nullopt when there
// is none (or no file). A file whose header declares it sorted is searched by
// bisection, reading only the lines it visits (and the last, which must be
// whole); any other is read through as ForEachPackedRecord does, failing as it
// does.
Result<std::optional<std::string>> FindPackedReference(const std::string& common_dir,
                                                       size_t hex_size, std::string_view name);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_PACKED_REFS_H_
