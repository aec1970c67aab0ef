// The typed functions of a dynamically loaded library, each declared once.
//
// A library's functions are listed in one X-macro, a line per function: the
// name of the slot that holds it, then the function's own name.
//
//   #define LIBZIP_FUNCTIONS(X) X(open_archive, zip_open) X(discard, zip_discard)
//   struct LibZipFunctions {
//     TARNWICK_LIBRARY_FUNCTIONS(LIBZIP_FUNCTIONS)
//   };
//   using LibZip = sys::Loaded<LibZipFunctions>;
//
//   Result<LibZip> lib = sys::LoadFunctions<LibZipFunctions>({"libzip.so.4"});
//   if (lib) lib->discard(archive);
//
// Each slot's type is the function's prototype from the library's -dev header
// (decltype), and the slot is looked up under that same function's name, so a
// misspelt function does not compile and no slot can receive another function.
#ifndef TARNWICK_SYS_SYMBOL_BINDER_H_
#define TARNWICK_SYS_SYMBOL_BINDER_H_

#include <initializer_list>
#include <optional>
#include <utility>

#include "sys/dynamic_library.h"
#include "sys/error.h"

namespace tarnwick::sys {

// Binds a library's functions one after another and keeps the first failure, so
// that a loader looks up all of them and reports once.
class SymbolBinder {
 public:
  explicit SymbolBinder(const DynamicLibrary& library) : library_(library) {}

  // Looks `name` up as a function of the slot's type.
  template <typename F>
  void operator()(F*& slot, const char* name) {
    Result<F*> symbol = library_.Symbol<F>(name);
    if (symbol) {
      slot = *symbol;
    } else if (!first_failure_) {
      first_failure_ = symbol.error();
    }
  }

  // Fails with the first missing function, in the order of the list.
  Result<void> status() const {
    if (first_failure_) return Fail(*first_failure_);
    return {};
  }

 private:
  const DynamicLibrary& library_;
  std::optional<Error> first_failure_;
};

// The functions of `Functions` (a struct of TARNWICK_LIBRARY_FUNCTIONS), bound,
// together with the library that holds them: the functions stay callable for as
// long as this value lives.
template <typename Functions>
class Loaded : public Functions {
 public:
  explicit Loaded(DynamicLibrary library) : library_(std::move(library)) {}

  const DynamicLibrary& library() const { return library_; }

 private:
  DynamicLibrary library_;
};

// Loads the first of `sonames` that the dynamic loader finds and binds every
// function of `Functions`. Fails with DynamicLibrary::Open's text when no library
// loads, and with "<soname>: missing symbol <name>" for the first function of the
// list that the library lacks.
template <typename Functions>
Result<Loaded<Functions>> LoadFunctions(std::initializer_list<const char*> sonames) {
  Result<DynamicLibrary> library = DynamicLibrary::Open(sonames);
  if (!library) return Fail(library.error());
  Loaded<Functions> loaded(std::move(*library));
  SymbolBinder bind(loaded.library());
  loaded.BindAll(bind);
  if (Result<void> bound = bind.status(); !bound) return Fail(bound.error());
  return loaded;
}

}  // namespace tarnwick::sys

// One slot per line of `LIST`, typed by the function's prototype, and BindAll,
// which looks each slot's function up under its own name.
#define TARNWICK_LIBRARY_FUNCTIONS(LIST) \
  LIST(TARNWICK_FUNCTION_SLOT_)          \
  void BindAll(::tarnwick::sys::SymbolBinder& bind) { LIST(TARNWICK_FUNCTION_BIND_) }

#define TARNWICK_FUNCTION_SLOT_(slot, function) decltype(&::function) slot = nullptr;
#define TARNWICK_FUNCTION_BIND_(slot, function) bind(slot, #function);

#endif  // TARNWICK_SYS_SYMBOL_BINDER_H_
