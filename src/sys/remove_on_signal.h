// Files that must not outlive a run ended by a signal: a lock file, a temporary
// file not yet moved into place. While a RemoveOnSignal names one, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT remove it before the signal ends the process as it
// would have without us (the handler unlinks, restores the default action and
// raises the signal again). A signal the process ignores stays ignored.
#ifndef TARNWICK_SYS_REMOVE_ON_SIGNAL_H_
#define TARNWICK_SYS_REMOVE_ON_SIGNAL_H_

#include <signal.h>

#include <string>

namespace tarnwick::sys {

// Registers `path` for removal on those signals until the object goes; it does
// not remove the file itself. At most a few paths are registered at once (a run
// holds a lock, a temporary file or two and a work directory); a path beyond
// that, or one longer than PATH_MAX, is not registered. Not for use from more
// than one thread.
class RemoveOnSignal {
 public:
  enum class Kind {
    kFile,
    // A directory and the files directly in it (not below): a work directory.
    // Registered files go first, then these.
    kFlatDirectory,
  };
  explicit RemoveOnSignal(const std::string& path, Kind kind = Kind::kFile);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  int slot_ = -1;
};

// Holds back the signals above while it lives (they are delivered when it goes),
// so that a file created and registered within its scope is never left behind
// by a signal that came in between, and so that a few steps that must happen
// together (an in-place rewrite and its journal, the two renames of a swap) are
// never parted by one. SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF and SIGXCPU,
// which would end the process too, are held back as well.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_REMOVE_ON_SIGNAL_H_
