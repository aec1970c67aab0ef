#include "sys/remove_on_signal.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace tarnwick::sys {
namespace {

constexpr int kSlots = 4;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal handler can reach nothing but static storage, so the registry is the
// one process-wide state here. A slot's path is written before the slot is
// marked in use and the mark is cleared before the slot is reused, so the
// handler never sees half a path.
// Zero-initialised static storage, so no start-up code writes to its pages.
struct Slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
constinit Slot slots[kSlots]{};
bool handlers_installed = false;

void RemoveRegistered(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.used) unlink(slot.path);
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

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used) continue;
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
  sigprocmask(SIG_BLOCK, &block, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tarnwick::sys
