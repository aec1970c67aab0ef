// Flags bound to the fields of a plain options value, as a command line is
// parsed into a value and then acted on: a command declares each flag once,
// with the member it fills, and the parsed command line is read into a value
// of that type. Code that uses the value names its fields, so a misspelt one
// fails to compile; no flag is looked up by a name written a second time.
#ifndef TARNWICK_CLI_FIELD_FLAGS_H_
#define TARNWICK_CLI_FIELD_FLAGS_H_

#include <span>
#include <string>
#include <variant>

#include "cli/args.h"
#include "cli/command.h"

namespace tarnwick::cli {

// One flag and the field of `Options` it fills: a bool field makes a bool
// flag, a string field a string flag.
template <typename Options>
struct FieldFlag {
  const char* name;  // long name, without dashes
  char shorthand;    // one-letter form, or 0
  const char* usage;
  std::variant<bool Options::*, std::string Options::*> field;
};

// Declares `flags` on `cmd`, in order, each with the value its field has in a
// default-constructed Options as its default.
template <typename Options>
void DeclareFieldFlags(Command& cmd, std::span<const FieldFlag<Options>> flags) {
  const Options defaults{};
  for (const FieldFlag<Options>& f : flags) {
    if (const auto* on = std::get_if<bool Options::*>(&f.field)) {
      cmd.BoolFlag(f.name, f.shorthand, f.usage, defaults.**on);
    } else {
      cmd.StringFlag(f.name, f.shorthand, f.usage,
                     defaults.*std::get<std::string Options::*>(f.field));
    }
  }
}

// The value a command line parsed for a command that declared `flags` holds:
// each field from its flag, the others as default-constructed.
template <typename Options>
Options ReadFieldFlags(const Args& args, std::span<const FieldFlag<Options>> flags) {
  Options options{};
  for (const FieldFlag<Options>& f : flags) {
    if (const auto* on = std::get_if<bool Options::*>(&f.field)) {
      options.** on = args.Bool(f.name);
    } else {
      options.*std::get<std::string Options::*>(f.field) = args.String(f.name);
    }
  }
  return options;
}

// The name of the flag of `flags` bound to `field`, for a group of flags
// (Command::MarkFlagsMutuallyExclusive); empty when none is.
template <typename Options, typename T>
std::string FieldFlagName(std::span<const FieldFlag<Options>> flags, T Options::*field) {
  for (const FieldFlag<Options>& f : flags) {
    const auto* bound = std::get_if<T Options::*>(&f.field);
    if (bound != nullptr && *bound == field) return f.name;
  }
  return {};
}

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_FIELD_FLAGS_H_
