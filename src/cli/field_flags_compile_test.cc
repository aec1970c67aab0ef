// Compiled by ctest alone: reading a misspelt field of a parsed command line
// must not compile; the well-spelt reading must.
#include <string>

#include "cli/field_flags.h"

namespace tarnwick::cli {

struct Options {
  bool major = false;
  std::string hd;
};

constexpr FieldFlag<Options> kFlags[] = {
    {"major", 0, "Bump major version", &Options::major},
    {"hd", 0, "Deploy folder", &Options::hd},
};

bool Major(const Args& args) {
  Options options = ReadFieldFlags<Options>(args, kFlags);
#ifdef TARNWICK_MISSPELT_FIELD
  return options.mayjor;
#else
  return options.major;
#endif
}

}  // namespace tarnwick::cli
