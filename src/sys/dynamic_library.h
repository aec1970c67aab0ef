// A small typed loader for the heavy shared libraries that only one command needs
// (libgit2, libcurl, libcrypto, libarchive). Loading them at start-up would cost
// every run, every shell completion and every --help tens of milliseconds.
//
//   auto lib = DynamicLibrary::Open({"libgit2.so.1.5"});
//   auto init = TARNWICK_DLSYM(*lib, git_libgit2_init);  // Result<decltype(&git_libgit2_init)>
//
// Each symbol is typed by the library's own prototype (from its -dev header), so a
// mismatch is a compile error, not a crash.
#ifndef TARNWICK_SYS_DYNAMIC_LIBRARY_H_
#define TARNWICK_SYS_DYNAMIC_LIBRARY_H_

#include <initializer_list>
#include <memory>
#include <string>

#include "sys/error.h"

namespace tarnwick::sys {

class DynamicLibrary {
 public:
  // Loads the first of `sonames` that the dynamic loader finds. Fails with
  // "cannot load <first soname>: <loader's text>" when none loads.
  static Result<DynamicLibrary> Open(std::initializer_list<const char*> sonames);

  // Resolves `name` as a pointer to function type F; fails with
  // "<soname>: missing symbol <name>".
  template <typename F>
  Result<F*> Symbol(const char* name) const {
    void* address = Lookup(name);
    if (address == nullptr) return Fail(soname_ + ": missing symbol " + name);
    return reinterpret_cast<F*>(address);
  }

  const std::string& soname() const { return soname_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  DynamicLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* Lookup(const char* name) const;

  std::unique_ptr<void, Closer> handle_;
  std::string soname_;
};

}  // namespace tarnwick::sys

#define TARNWICK_DLSYM(lib, fn) (lib).Symbol<decltype(fn)>(#fn)

#endif  // TARNWICK_SYS_DYNAMIC_LIBRARY_H_
