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
// holds one lock and one temporary file); a path beyond that, or one longer than
// PATH_MAX, is not registered. Not for use from more than one thread.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  int slot_ = -1;
};

// Holds back the signals above while it lives (they are delivered when it goes),
// so that a file created and registered within its scope is never left behind
// by a signal that came in between.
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
