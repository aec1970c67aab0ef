#include "sys/remove_on_signal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace tarnwick::sys {
namespace {

constexpr int kSlots = 8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Held back by SignalBlock besides kSignals: the other asynchronous signals whose
// default action ends the process.
constexpr int kAlsoHeld[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// A signal handler can reach nothing but static storage, so the registry is the
// one process-wide state here. A slot's path is written before the slot is
// marked in use and the mark is cleared before the slot is reused, so the
// handler never sees half a path.
// Zero-initialised static storage, so no start-up code writes to its pages.
struct Slot {
  volatile sig_atomic_t used;
  RemoveOnSignal::Kind kind;
  char path[PATH_MAX];
};
constinit Slot slots[kSlots]{};
bool handlers_installed = false;
// For the directory listing in the handler, where nothing may be allocated.
alignas(8) constinit char listing[8192]{};

// Removes the files directly in the directory and the directory itself, with
// system calls only (the handler may call nothing else).
void RemoveFlatDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // A file-creation mask such as 0777 made it one its owner cannot list.
    chmod(path, S_IRWXU);
    fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd >= 0) {
    for (;;) {
      long n = syscall(SYS_getdents64, fd, listing, sizeof listing);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short length;
        memcpy(&length, listing + at + 16, sizeof length);
        const char* name = listing + at + 19;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) unlinkat(fd, name, 0);
        at += length;
      }
    }
    close(fd);
  }
  rmdir(path);
}

void RemoveRegistered(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.used && slot.kind == RemoveOnSignal::Kind::kFile) unlink(slot.path);
  }
  for (Slot& slot : slots) {
    if (slot.used && slot.kind == RemoveOnSignal::Kind::kFlatDirectory) {
      RemoveFlatDirectory(slot.path);
    }
  }
  // The handler was installed with SA_RESETHAND: the default action is back, and
  // the signal, blocked while the handler runs, ends the process on return.
  raise(signal_number);
}

void InstallHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (int signal_number : kSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) continue;  // ignored, or someone else's
    struct sigaction action {};
    action.sa_handler = RemoveRegistered;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path, Kind kind) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used) continue;
    slots[i].kind = kind;
    memcpy(slots[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    slot_ = i;
    InstallHandlers();
    return;
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  if (slot_ < 0) return;
  slots[slot_].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

SignalBlock::SignalBlock() {
  sigset_t block;
  sigemptyset(&block);
  for (int signal_number : kSignals) sigaddset(&block, signal_number);
  for (int signal_number : kAlsoHeld) sigaddset(&block, signal_number);
  sigprocmask(SIG_BLOCK, &block, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tarnwick::sys
