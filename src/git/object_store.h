// The two object-database operations tag creation needs, done on git's on-disk
// formats directly: the type of an existing object (loose, or in a pack found
// through its index) and a new loose object. zlib inflates and deflates, Nettle
// hashes. Nothing is loaded at run time, so a tag costs no library start-up.
#ifndef TARNWICK_GIT_OBJECT_STORE_H_
#define TARNWICK_GIT_OBJECT_STORE_H_

#include <string>
#include <string_view>

#include "git/repository.h"
#include "sys/error.h"

namespace tarnwick::git {

// The object types of git's formats, numbered as in a pack.
enum class ObjectType { kCommit = 1, kTree = 2, kBlob = 3, kTag = 4 };

// "commit", "tree", "blob" or "tag".
std::string_view ObjectTypeName(ObjectType type);

// The type of the object `id` (40 hexadecimal digits) in the object database of
// `repo` or one of the alternate databases it names. Only the object's header is
// read (for a delta in a pack, its base's header), not its content. Fails with
// "object not found" when no loose object and no pack holds it; with
// "corrupt object <id>: <what>" when the file that holds it cannot be
// understood; with the file system's error when a file cannot be read.
Result<ObjectType> ReadObjectType(const Repo& repo, std::string_view id);

// Stores `content` as a loose object of `type` in the object database of `repo`
// and returns its id (40 lowercase hexadecimal digits). The file appears whole or
// not at all. An object of that id that is already stored is kept, its time
// refreshed so that a pruning git spares it.
Result<std::string> WriteLooseObject(const Repo& repo, ObjectType type, std::string_view content);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_OBJECT_STORE_H_
