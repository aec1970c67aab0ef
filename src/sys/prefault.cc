#include "sys/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tarnwick::sys {

namespace {

constexpr size_t kSmallest = 64 << 10;

}  // namespace

void PrefaultForWrite(void* begin, size_t size) {
  if (size < kSmallest) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Every page in the rounded range holds a byte of the memory given, so all
  // of it is mapped and writable; pages already there are left as they are.
  uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace tarnwick::sys
