#include "sys/own_stack.h"

#include <errno.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "sys/file_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif
#ifdef TARNWICK_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace tarnwick::sys {
namespace {

struct Call {
  void (*fn)(void*);
  void* arg;
  ucontext_t caller;
  // For AddressSanitizer: the caller's stack, which it is told about on the way
  // back, and the caller's fake stack (frames it keeps off the stack).
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  void* fake_stack = nullptr;
};

// The first function on the new stack. makecontext passes int arguments only,
// so the address of the Call comes in two halves.
void Enter(unsigned high, unsigned low) {
  Call* call = reinterpret_cast<Call*>((static_cast<uintptr_t>(high) << 32) | low);
#ifdef TARNWICK_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &call->caller_bottom, &call->caller_size);
#endif
  call->fn(call->arg);
#ifdef TARNWICK_ASAN
  // This stack is left for good: no fake stack to keep.
  __sanitizer_start_switch_fiber(nullptr, call->caller_bottom, call->caller_size);
#endif
  // Returning resumes the context in uc_link: the caller's.
}

// An anonymous mapping, unmapped when dropped.
class Mapping {
 public:
  explicit Mapping(size_t size)
      : size_(size),
        base_(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0)) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (ok()) munmap(base_, size_);
  }
  bool ok() const { return base_ != MAP_FAILED; }
  char* base() const { return static_cast<char*>(base_); }

 private:
  size_t size_;
  void* base_;
};

std::unexpected<Error> StackError(std::string_view op, int err) {
  return Fail("stack: " + std::string(op) + ": " + SystemReason(err));
}

}  // namespace

Result<void> RunOnOwnStack(size_t bytes, void (*fn)(void*), void* arg) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t usable = (bytes + page - 1) / page * page;
  Mapping stack(usable + page);
  if (!stack.ok()) return StackError("mmap", errno);
  // The lowest page stays inaccessible: a call that outgrows the stack faults
  // there instead of writing over whatever lies below.
  if (mprotect(stack.base(), page, PROT_NONE) != 0) return StackError("mprotect", errno);

  Call call{fn, arg, {}};
  ucontext_t callee;
  if (getcontext(&callee) != 0) return StackError("getcontext", errno);
  callee.uc_stack.ss_sp = stack.base() + page;
  callee.uc_stack.ss_size = usable;
  callee.uc_link = &call.caller;
  const uintptr_t address = reinterpret_cast<uintptr_t>(&call);
  makecontext(&callee, reinterpret_cast<void (*)()>(&Enter), 2,
              static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  // getcontext returns a second time when the call has returned (uc_link).
  // Not swapcontext: AddressSanitizer warns on standard error when it is used.
  volatile bool returned = false;
  if (getcontext(&call.caller) != 0) return StackError("getcontext", errno);
  if (!returned) {
    returned = true;
#ifdef TARNWICK_ASAN
    __sanitizer_start_switch_fiber(&call.fake_stack, callee.uc_stack.ss_sp, usable);
#endif
    setcontext(&callee);
    return StackError("setcontext", errno);
  }
#ifdef TARNWICK_ASAN
  __sanitizer_finish_switch_fiber(call.fake_stack, nullptr, nullptr);
#endif
  return {};
}

}  // namespace tarnwick::sys
