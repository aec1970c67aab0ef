/*
 * Holds one text value for each flag of a command, seeded with the defaults, and finds them by a
 * linear scan on the name. Set overwrites a value and marks it changed; the getters also check the
 * type.
 */
#include "cli/args.h"

namespace tarnwick::cli {

Args::Args(const Command& command) : command_(&command) {
  for (const Flag* flag : FlagSet(command, HelpFlag::kIncluded).All()) {
    values_.push_back(Value{flag, flag->default_value});
  }
}

const Args::Value* Args::Find(std::string_view name) const {
  for (const Value& value : values_) {
    if (value.flag->name == name) return &value;
  }
  return nullptr;
}

bool Args::Bool(std::string_view name) const {
  const Value* value = Find(name);
  return value != nullptr && value->flag->type == Flag::Type::kBool && value->text == "true";
}

const std::string& Args::String(std::string_view name) const {
  // Static because the caller receives a reference that must outlive this call.
  static const std::string kEmpty;
  const Value* value = Find(name);
  if (value == nullptr || value->flag->type != Flag::Type::kString) return kEmpty;
  return value->text;
}

bool Args::Changed(std::string_view name) const {
  const Value* value = Find(name);
  return value != nullptr && value->changed;
}

void Args::Set(std::string_view name, std::string text) {
  // Set is not const, so the entry is writable.
  Value* value = const_cast<Value*>(Find(name));
  if (value == nullptr) return;
  value->text = std::move(text);
  value->changed = true;
}

}  // namespace tarnwick::cli
