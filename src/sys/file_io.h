// Whole-file reads and writes, the small file-system helpers every module shares,
// and the error texts of file-system calls.
#ifndef TARNWICK_SYS_FILE_IO_H_
#define TARNWICK_SYS_FILE_IO_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/unique_fd.h"

namespace tarnwick::sys {

// The system's text for `err` with its first letter in lower case ("permission
// denied"), as file-system failures are worded throughout the program.
std::string SystemReason(int err);

// "<op> <path>: <reason>", the reason being the system's text for `err` with its
// first letter in lower case ("open /srv/a: permission denied"). ENOENT gives an
// error of the kNotFound kind, ENOTDIR one of the kNotDirectory kind, any other
// value kOther.
Error PathError(std::string_view op, std::string_view path, int err);

// "<op> <path> <other>: <reason>" for an operation on two paths ("rename /a /b:
// file exists"), of the kind PathError gives `err`.
Error PathError(std::string_view op, std::string_view path, std::string_view other, int err);

// True when `error` is of the kNotFound kind: a PathError for ENOENT, or
// RunProcess's failure for a program that is not on PATH.
bool IsNotFound(const Error& error);

// `message` as an error of the not-found kind.
Error NotFoundError(std::string message);

// Writes all of `data` to `fd`, going on after short writes and interruptions.
// Fails with "write <path>: <reason>".
Result<void> WriteFully(int fd, std::string_view data, std::string_view path);

// Reads exactly `size` bytes at `offset` of `fd` into `out`, going on after short
// reads and interruptions; false when the file ends first. Fails with "read
// <path>: <reason>".
Result<bool> ReadFullyAt(int fd, std::string_view path, uint64_t offset, void* out, size_t size);

// Reads up to `size` bytes of `fd`, from its offset, into `out`, going on after
// interruptions; 0 at the end of the file. Fails with "read <path>: <reason>".
Result<size_t> ReadSome(int fd, std::string_view path, void* out, size_t size);

// Reads `fd` from its offset to its end through one buffer of a fixed size and
// hands each piece to `take`, so that memory stays the same whatever the size.
// A failure of `take` ends the reading and is returned as it is. Fails with
// "read <path>: <reason>".
Result<void> ReadPieces(int fd, std::string_view path,
                        const std::function<Result<void>(std::string_view)>& take);

// Copies `from`, from its offset to its end, to `to` at its offset, through one
// buffer of a fixed size, so that memory stays the same whatever the size.
// Fails with "read <from_path>: <reason>" or "write <to_path>: <reason>".
Result<void> CopyFully(int from, std::string_view from_path, int to, std::string_view to_path);

// Reads `fd` from its offset to the end. Fails with "read <path>: <reason>", also
// when the content does not fit in memory.
Result<std::string> ReadAll(int fd, std::string_view path);

// Closes `fd` now, if it holds a descriptor, and reports a failure ("close
// <path>: <reason>"), which a written file needs: a write-back error may surface
// only at close.
Result<void> CloseFile(UniqueFd fd, std::string_view path);

// Makes the entries of the directory at `path` (a rename into it, a new file)
// durable. Fails with the open or sync error; a file system that cannot sync a
// directory (EINVAL) counts as done. Callers for whom it is best effort ignore
// the result.
Result<void> SyncDirectory(const std::string& path);

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  uint64_t size = 0;
};

// Opens `path` (symbolic links followed) for reading when it is a regular file,
// for files that come from outside: the file is opened non-blocking and its type
// checked before anything is read, so a FIFO or a device is never waited on. The
// descriptor stays non-blocking, which changes nothing for a regular file. Fails
// with PathError's text and kind: "open ..." when it cannot be opened, "stat ..."
// when its type cannot be had; with "read <path>: is a directory" or "read
// <path>: not a regular file" for any other type, both of the kNotRegular kind.
Result<RegularFile> OpenRegularFile(const std::string& path);

// Opens `path` as OpenRegularFile does, for a file that a directory listing has
// just given as regular (d_type DT_REG): its type is not asked for again, which
// saves a system call a file where many are read. Whatever may have been put in
// its place since is still never waited on, being opened non-blocking; a
// directory then fails at the first read ("read <path>: is a directory").
// Fails with "open ..." as OpenRegularFile does.
Result<UniqueFd> OpenListedRegularFile(const std::string& path);

// The whole content of the regular file at `path`, opened as OpenRegularFile
// does, and at most `limit` bytes of it: a larger file fails with "read <path>:
// file too large (more than <limit> bytes)", of the kTooLarge kind. Fails as
// OpenRegularFile does, and with "read ..." when reading fails.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit);

// Writes `data` to a new file at `path`, created with `mode` (less the
// file-creation mask). What is already there is never opened, so nothing is
// written through a symbolic link, dangling or not: any existing entry fails
// with "open <path>: file exists", a directory with "open <path>: is a
// directory". The file is written and flushed under a hidden name beside `path`
// and then given its name (never over an entry that appeared meanwhile), so
// that `path` names the whole file or nothing after any crash or signal; the
// hidden file is removed on failure and on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
// Fails with PathError's text ("open", "chmod", "write", "sync" or "close"),
// always naming `path`.
Result<void> WriteNewFile(const std::string& path, std::string_view data, unsigned mode);

// The largest file this process may write (RLIMIT_FSIZE); UINT64_MAX when there
// is no limit. A write past it raises SIGXFSZ, which ends the process unless it
// is ignored, so sizes are checked against it before anything is written.
uint64_t FileSizeLimit();

// The process's file-creation mask (umask). Reading it means setting it for a
// moment, so no other thread may be creating files at the same time.
unsigned FileCreationMask();

// The working directory as the user's shell shows it: PWD when it is absolute and
// names the current directory, otherwise the system's path of it. Fails with
// "getwd: <reason>" (a working directory that was removed, for one).
Result<std::string> WorkingDirectory();

// The names of the entries of the directory at `path` (symbolic links followed),
// "." and ".." left out, sorted by their bytes. Fails with PathError's text and
// kind: "open <path>: ..." when the directory cannot be opened (kNotFound,
// kNotDirectory), "readdirent <path>: ..." when it cannot be read.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

// Creates the directory `path` and any missing parents, each with `mode` less the
// file-creation mask. An existing directory is left as it is; an existing entry of
// another kind fails with "mkdir <path>: not a directory".
Result<void> MakeDirs(const std::string& path, unsigned mode);

// Removes `path` and, when it is a directory, everything below it, depth first
// (nftw): symbolic links are removed, never followed. Whatever cannot be removed
// is left in place; true when nothing is left at `path`.
bool RemoveTree(const std::string& path);

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_FILE_IO_H_
