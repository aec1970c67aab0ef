// Every bound the program puts on what it reads from outside: file sizes,
// nesting depths, line lengths, body sizes and counts of steps. Each is here,
// with the reason for its number, so that they can be reviewed together and
// the manual page's LIMITS section can list them. Each is applied where the
// input is read; the declaration there says what happens past it.
//
// sys is the lowest layer, so every module may include this header.
#ifndef TARNWICK_SYS_LIMITS_H_
#define TARNWICK_SYS_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace tarnwick::sys {

// --- Files the program reads and writes ---

// A configuration file (config.yaml in the data directory) is a few hundred
// bytes; one past this size is refused rather than read whole.
inline constexpr size_t kMaxConfigFileSize = size_t{4} << 20;

// Deploy files are kilobytes. Reading a file takes up to about 17 times its
// size (a flow sequence of one-letter items: 16 bytes a node, and the items
// are gathered before they are placed), so the size is capped.
inline constexpr size_t kMaxDeployFileSize = size_t{4} << 20;

// The writer's layout takes a few times the space of a file indented by one or
// two blanks. Comments are indented to their node's level, so a file of short
// comment lines around deeply nested entries would write as thousands of times
// its size: such text is refused, not produced in full. It goes to the
// temporary file as it is made, so it takes no memory.
inline constexpr size_t kMaxDeployWrittenSize = 16 * kMaxDeployFileSize;

// How many times the search for .velmora climbs above the working directory:
// the working directory and four above it cover a project's folders.
inline constexpr int kMaxVelmoraClimbs = 4;

// The deepest nesting of collections (mappings and sequences, flow or block)
// that the YAML reader accepts and its writer writes. No walk over a tree
// recurses: each keeps its open collections on a stack of its own, so a deep
// tree takes memory, not the thread's stack.
inline constexpr int kMaxYamlDepth = 10000;

// The longest text the YAML reader reads: the texts of a Document are counted
// in 32 bits, with room for texts added later. The manual does not list it:
// every YAML file the program reads has a lower limit of its own.
inline constexpr size_t kMaxYamlTextSize = size_t{1} << 31;

// The largest rewrite journal that is read back: a file larger than this that
// has the journal's name is not ours. Files rewritten in place are
// configuration files.
inline constexpr uint64_t kMaxJournalSize = uint64_t{1} << 30;

// Symbolic links followed to find the file a path names; Linux gives up after
// this many links too (ELOOP).
inline constexpr int kMaxLinkHops = 40;

// A process's maps file (read to find the running program) holds a line of at
// most a few KiB per mapping, and this program has a few hundred mappings at
// most.
inline constexpr size_t kMaxMapsFile = size_t{16} << 20;

// What is kept of a child's standard error: far more than a program's error
// message, far less than a runaway child could write.
inline constexpr size_t kMaxCapturedStderr = 64 * 1024;

// Keys longer than this are refused by the store's Set and Delete.
inline constexpr size_t kMaxKeySize = 65000;

// --- The git repository ---

// A ".git" file holds one short line; git reads up to 1 MiB of one, but no
// path comes near this.
inline constexpr size_t kMaxGitFile = 64 * 1024;

// A git configuration file larger than this is refused. A repository's own is
// a few kilobytes; one with a section for each of many thousand branches stays
// far below.
inline constexpr size_t kMaxGitConfigFile = size_t{8} << 20;

// A loose reference holds one short line. git reads any size; this many bytes
// decide every value git takes (an id, or "ref:" and a name), and the rest of a
// longer file is not read.
inline constexpr size_t kMaxLooseRef = 4096;

// git reads at most this many references to resolve one name.
inline constexpr int kMaxRefReads = 5;

// A line of packed-refs: no reference name comes near this; a longer line is
// damage, and reading stops there rather than holding it in memory.
inline constexpr size_t kMaxPackedRefsLine = size_t{1} << 20;

// --- The update: how much a release service can make it read, store,
// decompress or hold. Every one ends the update with a clear error through the
// step's own message, and the work directory is removed with what it holds. ---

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

// Redirects followed in a row, as many as a browser-like client needs for a
// release host that sends a download on through a content network or two.
inline constexpr int kMaxRedirects = 10;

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

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_LIMITS_H_
