// The replacement of the running program by the new one.
#ifndef TARNWICK_SELFUPDATE_REPLACE_H_
#define TARNWICK_SELFUPDATE_REPLACE_H_

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::selfupdate {

// The file operations of the replacement. Tests substitute failing ones.
class ReplaceFileSystem {
 public:
  virtual ~ReplaceFileSystem() = default;
  // The running program's file, in its shortest equivalent form.
  virtual Result<std::string> TargetPath() = 0;
  // Opens `path` write-only, creating it or emptying a regular file left there
  // (one with other names, a hard link, is removed and made anew, so that no
  // other file changes), gives it InstalledMode() whatever mode it had, copies
  // `source` (named `source_name` in messages) from its offset to its end into it
  // in pieces of a fixed size, flushes it to disk and closes it. Anything else at
  // `path` (a symbolic link, a FIFO, a device) fails with "open <path>: not a
  // regular file".
  virtual Result<void> WriteFile(const std::string& path, int source,
                                 std::string_view source_name) = 0;
  virtual Result<void> Remove(const std::string& path) = 0;
  // Fails with "rename <from> <to>: <reason>".
  virtual Result<void> Rename(const std::string& from, const std::string& to) = 0;
  // Makes the directory's entries durable; best effort.
  virtual void SyncDirectory(const std::string& path) = 0;
};

// The mode of the installed program under the file-creation mask `mask`: 0755
// less the mask, but always readable and executable by its owner, so that no
// mask, 0777 included, installs a program that its owner cannot start.
unsigned InstalledMode(unsigned mask);

// The operating system's operations.
ReplaceFileSystem& SystemFileSystem();

// Installs the program read from `source` (named `source_name` in messages) as the
// running program's file T, in the directory D with final element N:
//   1. T is determined anew;
//   2. the new program is copied from `source` to D/.N.new and flushed to disk;
//   3. D/.N.old is removed if present (a failure is ignored);
//   4. T is renamed to D/.N.old;
//   5. D/.N.new is renamed to T; if that fails, D/.N.old is renamed back to T;
//   6. D/.N.old is removed (a failure is ignored).
// Every rename stays within D, so each is atomic and T never names a partly
// written file. SIGINT, SIGTERM, SIGHUP and SIGQUIT (and the other signals
// sys::SignalBlock holds back) are held back from step 4 to the end of step 6,
// so none can end the run while T names nothing: one that comes meanwhile ends
// it after step 6. One that comes while D/.N.new is written removes it before
// it ends the run. The new program is never held in memory whole, so memory
// stays the same whatever its size.
//
// Fails with the failure of the step that failed, as `fs` words it. When step 5
// fails and renaming D/.N.old back fails too, the failure is still step 5's:
// T then names nothing, and the two programs are D/.N.new and D/.N.old.
Result<void> ReplaceProgram(int source, std::string_view source_name, ReplaceFileSystem& fs);

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_REPLACE_H_
