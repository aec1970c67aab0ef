// Reading references as git does: the loose files below a repository's git
// directories (loose_refs.h), then packed-refs (packed_refs.h); names held to
// git's rules (ref_name.h), and what git would pass over passed over. Nothing
// here writes, and nothing is cached: every call reads the repository again.
#ifndef TARNWICK_GIT_REFS_H_
#define TARNWICK_GIT_REFS_H_

#include <functional>
#include <string>
#include <string_view>

#include "git/repository.h"
#include "sys/error.h"

namespace tarnwick::git {

// Receives a tag reference that git lists: its full name and the id it finally
// names (as stored: a packed record's may be in capitals). Views last for the
// call only.
using TagVisitor = std::function<void(std::string_view name, std::string_view id)>;
// Receives what git warns about when it passes a reference over: "ignoring
// broken ref" or "ignoring ref with broken name", and the reference's name.
using WarningVisitor = std::function<void(std::string_view warning, std::string_view name)>;

// Calls `visit` for each reference below refs/tags/ that git 2.39 lists, in
// listing order: the loose files below <common_dir>/refs/tags first, each
// directory's entries in byte order of their names (a subdirectory walked where
// its name falls), then the packed records that no loose file of the same name
// hides. As git, it passes over (and gives `warn`):
//   - a loose file or packed record whose name git refuses ("ignoring ref with
//     broken name");
//   - a loose file that holds no id, or the all-zero id, or cannot be opened for
//     another reason than being gone ("ignoring broken ref");
// and passes over without a word: entries whose names begin with "." or end with
// ".lock", links that lead nowhere, files that vanished since the directory was
// read (git gc packing them meanwhile: their packed records, read after, count),
// and symbolic references that lead to no id. Fails with "packed refname is
// dangerous: <name>" for a packed name that leaves refs/, as git does; with
// ForEachPackedRecord's errors; with "read <path>: not a regular file" for a
// FIFO, socket or device (never waited on); with "open <path>: too many levels
// of symbolic links" for a directory link back to a directory being walked;
// and with the file system's error when a directory cannot be read.
Result<void> ForEachTag(const Repo& repo, const TagVisitor& visit, const WarningVisitor& warn);

// The commit id (lower case) that HEAD finally names, following symbolic
// references as git does: at most five references read in all, each value an
// id (either case, then nothing or white space and anything) or "ref:", white
// space and a valid name (one-level names such as ORIG_HEAD included). Fails
// with "reference not found" when the chain ends at a reference that does not
// exist (an unborn branch); with "invalid reference <name>: <value>" for a value
// of another form; with "symbolic reference chain too deep
// at <name>"; and with the file system's or ForEachPackedRecord's errors.
Result<std::string> ResolveHead(const Repo& repo);

// What is stored under a reference name, symbolic references not followed.
enum class RefPresence { kAbsent, kPresent, kBroken };

// Whether a reference of the full name `name` exists, loose or packed: present
// when it holds an id or is symbolic, broken when a loose file of that name
// holds anything else, absent when there is none or it holds the all-zero id
// (git then writes over it). Fails as ResolveHead does.
Result<RefPresence> LookupReference(const Repo& repo, std::string_view name);

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_REFS_H_
