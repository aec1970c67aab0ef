#include "cli/command.h"

namespace tarnwick::cli {

Command::Command(std::string use_text, std::string short_desc, std::string long_desc)
    : use(std::move(use_text)),
      short_description(std::move(short_desc)),
      long_description(std::move(long_desc)) {}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::Path() const { return parent_ ? parent_->Path() + " " + Name() : Name(); }

void Command::AddCommand(Command* child) {
  child->parent_ = this;
  children_.push_back(child);
}

void Command::BoolFlag(bool* target, std::string name, char shorthand, std::string usage) {
  flags_.push_back(Flag{std::move(name), shorthand, Flag::Type::kBool, std::move(usage), "false",
                        target, nullptr, false});
}

void Command::StringFlag(std::string* target, std::string name, char shorthand, std::string usage) {
  flags_.push_back(Flag{std::move(name), shorthand, Flag::Type::kString, std::move(usage), "",
                        nullptr, target, false});
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_.push_back(std::move(names));
}

const Flag* Command::FindFlag(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Flag* Command::FindFlag(std::string_view name) {
  return const_cast<Flag*>(static_cast<const Command*>(this)->FindFlag(name));
}

std::string Command::HelpText() const { return short_description + "\n"; }
std::string Command::UsageText() const { return "Usage:\n"; }

// Placeholder until the dispatcher lands: runs the command named by the leading
// words, nothing more.
bool Execute(Command& root, const std::vector<std::string>& args, const ExecuteOptions& options) {
  Command* target = &root;
  for (const std::string& word : args) {
    Command* next = nullptr;
    for (Command* child : target->Children()) {
      if (child->Name() == word) next = child;
    }
    if (next == nullptr) {
      if (target == &root && !word.starts_with("-")) return false;
      break;
    }
    target = next;
  }
  if (!target->Runnable()) {
    options.streams.out(target->HelpText());
    return true;
  }
  for (const auto& init : options.initializers) init();
  if (root.persistent_pre_run) root.persistent_pre_run(*target, {});
  target->run(*target, {});
  return true;
}

}  // namespace tarnwick::cli
