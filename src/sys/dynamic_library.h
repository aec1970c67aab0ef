// A small loader for the heavy shared libraries that only one command needs
// (libcurl, libcrypto, libarchive, ...). Loading them at start-up would cost every
// run, every shell completion and every --help tens of milliseconds.
//
// A library's functions are declared and bound through sys/symbol_binder.h, which
// types each of them by the library's own prototype.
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

#endif  // TARNWICK_SYS_DYNAMIC_LIBRARY_H_
