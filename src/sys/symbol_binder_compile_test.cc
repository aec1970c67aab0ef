// Compiled, never run, by the build's tests: as it stands the list is well
// formed; with one of the macros below defined it must fail to compile.
#include <string.h>

#include "sys/symbol_binder.h"

#if defined(TARNWICK_MISSPELT_FUNCTION)
#define FUNCTIONS(X) X(length, strlenn)
#else
#define FUNCTIONS(X) X(length, strlen)
#endif

struct Functions {
  TARNWICK_LIBRARY_FUNCTIONS(FUNCTIONS)
};

size_t Use(const Functions& functions) {
#if defined(TARNWICK_WRONG_PROTOTYPE)
  return functions.length(42);
#else
  return functions.length("text");
#endif
}
