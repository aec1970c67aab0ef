// The object-database operations tag creation needs, done on git's on-disk
// formats directly: the type of an existing object and a commit's content (loose,
// or in a pack found through its index), and a new loose object. zlib inflates and deflates, Nettle
// hashes. Nothing is loaded at run time, so a tag costs no library start-up.
#ifndef TARNWICK_GIT_OBJECT_STORE_H_
#define TARNWICK_GIT_OBJECT_STORE_H_

#include <string>
#include <string_view>
#include <vector>

#include "git/repository.h"
#include "sys/error.h"

namespace tarnwick::git {

// The object types of git's formats, numbered as in a pack.
enum class ObjectType { kCommit = 1, kTree = 2, kBlob = 3, kTag = 4 };

// "commit", "tree", "blob" or "tag".
std::string_view ObjectTypeName(ObjectType type);

// An alternate object database that was passed over, as git passes it over: the
// path as the alternates file gave it (cut to a few hundred bytes) and why.
struct SkippedAlternate {
  std::string path;
  std::string reason;
};

// The alternate databases that a read passed over, for the caller to report.
using SkippedAlternates = std::vector<SkippedAlternate>;

// The largest commit ReadCommit reads: far beyond any message people write.
inline constexpr size_t kMaxCommitSize = size_t{8} << 20;

// The object database directories of `repo`: its "objects" directory and the
// alternate databases that "objects/info/alternates" names, one per line, nested
// five deep, as git follows them. Blank lines and lines beginning with "#" are
// skipped, a line beginning with a double quote is unquoted as a C string, and a
// relative path is taken from the objects directory whose file names it. Each database is listed
// once, by its real path (every symbolic link resolved), so however many names lead to one
// directory the work grows with the lines only. A line that names no directory, and a file nested
// too deep, is passed over and added to `skipped` (when given). An alternates file must be a
// regular file of at most 1 MiB: otherwise the call fails with "read <path>: is a directory", "read
// <path>: not a regular file" or "read <path>: file too large (more than 1048576 bytes)". The reads
// below search these databases.
Result<std::vector<std::string>> ObjectDatabases(const Repo& repo, SkippedAlternates* skipped);

// The type of the object `id` (40 hexadecimal digits) in the object database of
// `repo`. Only the object's header is read (for a delta in a pack, its base's
// header), not its content. Fails with "object not found" when no loose object
// and no pack holds it; with "corrupt object <id>: <what>" when the file that
// holds it cannot be understood; with the file system's error when a file cannot
// be read.
Result<ObjectType> ReadObjectType(const Repo& repo, std::string_view id,
                                  SkippedAlternates* skipped = nullptr);

// The content of the commit `id`, read whole and checked: loose or packed (a
// delta followed through its chain), its zlib data must inflate completely to
// exactly the declared size, hash to `id`, and begin with "tree <40 hex>\n".
// At most `limit` bytes are held per object of the chain. Fails with "object
// not found" when there is no such object or it is no commit; with "corrupt
// object <id>: <what>" when it is damaged; with "commit <id> too large (more
// than <limit> bytes)"; otherwise as ReadObjectType.
Result<std::string> ReadCommit(const Repo& repo, std::string_view id,
                               SkippedAlternates* skipped = nullptr, size_t limit = kMaxCommitSize);

// Stores `content` as a loose object of `type` in the object database of `repo`
// and returns its id (40 lowercase hexadecimal digits). The file appears whole or
// not at all. An object of that id that is already stored is kept, its time
// refreshed so that a pruning git spares it.
Result<std::string> WriteLooseObject(const Repo& repo, ObjectType type, std::string_view content);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_OBJECT_STORE_H_
