/*
 * Tries library names in order with dlopen and wraps the first handle that loads in an owner whose
 * destructor closes it.
 */
#include "sys/dynamic_library.h"

#include <dlfcn.h>

namespace tarnwick::sys {

void DynamicLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

Result<DynamicLibrary> DynamicLibrary::Open(std::initializer_list<const char*> sonames) {
  std::string first_error;
  for (const char* soname : sonames) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return DynamicLibrary(handle, soname);
    if (first_error.empty()) {
      // Reading dlerror clears its text and it may return null, so it is called once and tested.
      const char* why = dlerror();
      first_error = std::string("cannot load ") + soname + ": " + (why ? why : "unknown error");
    }
  }
  return Fail(first_error);
}

void* DynamicLibrary::Lookup(const char* name) const { return dlsym(handle_.get(), name); }

}  // namespace tarnwick::sys
