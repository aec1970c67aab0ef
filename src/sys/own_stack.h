// Running a deep but bounded recursion on a stack of its own.
#ifndef TARNWICK_SYS_OWN_STACK_H_
#define TARNWICK_SYS_OWN_STACK_H_

#include <cstddef>
#include <type_traits>

#include "sys/error.h"

namespace tarnwick::sys {

// Calls `fn(arg)` on the calling thread, on a fresh stack of `bytes` bytes
// below which lies a guard page, and returns when it returns. For recursive
// walks whose depth has a known bound but whose frames the thread's own stack
// need not hold: frames of a sanitizer build are several times larger than
// those of a release build. Only the pages the call touches take memory.
//
// `fn` must not throw, and must not switch stacks itself. Fails with "stack:
// <reason>" when the stack cannot be made; `fn` is not called then.
Result<void> RunOnOwnStack(size_t bytes, void (*fn)(void*), void* arg);

// The same for any callable: `f()`.
template <typename F>
Result<void> RunOnOwnStack(size_t bytes, F&& f) {
  using Callable = std::remove_reference_t<F>;
  return RunOnOwnStack(
      bytes, [](void* p) { (*static_cast<Callable*>(p))(); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_OWN_STACK_H_
