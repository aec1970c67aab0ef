// Reading one loose reference, the file git keeps a single reference in, as
// git reads it, and where git keeps the file of a given name.
#ifndef TARNWICK_GIT_LOOSE_REFS_H_
#define TARNWICK_GIT_LOOSE_REFS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "git/repository.h"
#include "sys/error.h"

namespace tarnwick::git {

// What a reference holds as stored.
struct RawReference {
  enum Kind { kId, kSymbolic, kBroken } kind;
  // The id in lower case; the name a symbolic reference names; or the stored
  // text of a broken one.
  std::string value;
};

// Reads a loose reference's content the way git does: white space at the end
// dropped; "ref:" and white space before a name; else an id of `hex_size`
// digits, either case, followed by nothing or white space. `whole` is false
// when the file went beyond sys::kMaxLooseRef.
RawReference ParseLoose(std::string_view text, size_t hex_size, bool whole);

// The loose reference at `path`: nullopt when there is no such file. A link
// whose target text is a valid name below refs/ is symbolic, as git reads it;
// any other is followed. `known_regular` takes the type on trust from a
// directory listing. Fails for a FIFO, socket or device with "read <path>: not
// a regular file", never waiting on it, and with the file system's error.
Result<std::optional<RawReference>> ReadLoose(const std::string& path, size_t hex_size,
                                              bool known_regular);

// Whether `id` is the all-zero id, which git takes for no object at all.
bool IsZeroId(std::string_view id);

// Where git keeps the loose reference `name`: HEAD, pseudo references and a
// worktree's own references in its git directory, the rest in the common one.
std::string LoosePath(const Repo& repo, std::string_view name);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_LOOSE_REFS_H_
