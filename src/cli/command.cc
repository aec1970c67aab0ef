#include "cli/command.h"

#include <algorithm>

#include "cli/text.h"

namespace tarnwick::cli {

namespace {

// Command names in lists are padded to at least this width.
constexpr std::size_t kMinNamePadding = 11;

}  // namespace

std::string Flag::DisplayName() const {
  if (shorthand != 0) return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

std::string Flag::DefaultSuffix() const {
  if (type == Type::kString) {
    return default_value.empty() ? "" : " (default " + Quote(default_value) + ")";
  }
  return default_value == "false" ? "" : " (default " + default_value + ")";
}

Command::Command(std::string use_text, std::string short_desc, std::string long_desc)
    : use(std::move(use_text)),
      short_description(std::move(short_desc)),
      long_description(std::move(long_desc)) {}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::Path() const { return parent_ ? parent_->Path() + " " + Name() : Name(); }

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

Command* Command::FindChild(std::string_view name) const {
  for (Command* child : children_) {
    if (child->Name() == name) return child;
  }
  return nullptr;
}

void Command::AddCommand(Command* child) {
  child->parent_ = this;
  children_.push_back(child);
}

Command* Command::AddOwnedCommand(std::unique_ptr<Command> child) {
  Command* raw = child.get();
  owned_.push_back(std::move(child));
  AddCommand(raw);
  return raw;
}

void Command::BoolFlag(bool* target, std::string name, char shorthand, std::string usage,
                       bool default_value) {
  *target = default_value;
  flags_.push_back(Flag{std::move(name), shorthand, Flag::Type::kBool, std::move(usage),
                        default_value ? "true" : "false", target, nullptr, false});
}

void Command::StringFlag(std::string* target, std::string name, char shorthand, std::string usage,
                         std::string default_value) {
  *target = default_value;
  flags_.push_back(Flag{std::move(name), shorthand, Flag::Type::kString, std::move(usage),
                        std::move(default_value), nullptr, target, false});
}

bool* Command::OwnedBoolFlag(std::string name, char shorthand, std::string usage) {
  bool* target = &owned_bools_.emplace_back(false);
  BoolFlag(target, std::move(name), shorthand, std::move(usage));
  return target;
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

const Flag* Command::FindShorthand(char letter) const {
  if (letter == 0) return nullptr;
  for (const Flag& f : flags_) {
    if (f.shorthand == letter) return &f;
  }
  return nullptr;
}

Flag* Command::FindShorthand(char letter) {
  return const_cast<Flag*>(static_cast<const Command*>(this)->FindShorthand(letter));
}

bool* Command::EnsureHelpFlag() {
  if (Flag* existing = FindFlag("help")) {
    return existing->bool_value != nullptr ? existing->bool_value : &help_value_;
  }
  // The one-letter form is left out if the command already uses "h" for itself.
  char shorthand = FindShorthand('h') == nullptr ? 'h' : 0;
  BoolFlag(&help_value_, "help", shorthand, "help for " + Name());
  return &help_value_;
}

bool Command::IsAvailable() const {
  if (hidden || is_help_command_) return false;
  return Runnable() || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const Command* c) { return c->IsAvailable(); });
}

std::vector<const Command*> Command::ListedChildren() const {
  std::vector<const Command*> listed;
  for (const Command* child : children_) {
    if (child->IsAvailable() || child->is_help_command_) listed.push_back(child);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return listed;
}

std::vector<Command*> Command::ListedChildren() {
  std::vector<Command*> listed;
  for (const Command* child : static_cast<const Command*>(this)->ListedChildren()) {
    listed.push_back(const_cast<Command*>(child));
  }
  return listed;
}

std::vector<const Flag*> Command::SortedFlags() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->Path() + " " + use : use;
  if (!flags_.empty() && !disable_flags_in_use_line) line += " [flags]";
  return line;
}

std::string Command::HelpText() const {
  std::string_view head = long_description.empty() ? short_description : long_description;
  std::string text(TrimRight(head));
  text += "\n\n";
  text += UsageText();
  return text;
}

std::vector<std::string> Command::UsageLines() const {
  std::vector<std::string> lines;
  if (Runnable()) lines.push_back(UseLine());
  if (HasAvailableChildren()) lines.push_back(Path() + " [command]");
  return lines;
}

std::string Command::UsageText() const {
  std::string text = "Usage:";
  for (const std::string& line : UsageLines()) text += "\n  " + line;

  if (HasAvailableChildren()) {
    std::size_t width = kMinNamePadding;
    for (const Command* child : children_) width = std::max(width, child->Name().size());
    text += "\n\nAvailable Commands:";
    for (const Command* child : ListedChildren()) {
      std::string name = child->Name();
      name.resize(width, ' ');
      text += "\n  " + name + " " + child->short_description;
    }
  }

  if (!flags_.empty()) {
    std::vector<const Flag*> sorted = SortedFlags();
    std::vector<std::string> parts;
    std::size_t widest = 0;
    for (const Flag* f : sorted) {
      std::string part = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                                           : "      --" + f->name;
      if (f->type == Flag::Type::kString) part += " string";
      widest = std::max(widest, part.size());
      parts.push_back(std::move(part));
    }
    text += "\n\nFlags:";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      std::string line = parts[i];
      line.resize(widest + 3, ' ');
      line += sorted[i]->usage;
      line += sorted[i]->DefaultSuffix();
      text += '\n';
      text += TrimRight(line);
    }
  }

  if (HasAvailableChildren()) {
    text += "\n\nUse \"" + Path() + " [command] --help\" for more information about a command.";
  }
  text += "\n";
  return text;
}

}  // namespace tarnwick::cli
