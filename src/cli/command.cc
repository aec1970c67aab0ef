/*
 * Builds the command tree and renders its help and usage texts from it. Declared flags pass
 * through one function that also adjusts the command's own help flag, and FlagSet joins both for
 * lookup and listing. A usage text is put together from the usage lines, the command block and the
 * flag block; each block starts with its own blank line and is empty when it has nothing to show,
 * so the parts can simply be appended.
 */
#include "cli/command.h"

#include <algorithm>

#include "cli/text.h"
#include "sys/trim.h"

namespace tarnwick::cli {

namespace {

// Command names in lists are padded to at least this width.
constexpr std::size_t kMinNamePadding = 11;

std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  // Stable, so flags with equal names stay in declaration order.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

// "  -h, --help" or "      --name", then " string" for a flag that takes a value.
std::string FlagColumn(const Flag& flag) {
  // The six blanks stand in for "  -h, ", so the long names line up with or without a one-letter
  // form.
  std::string part = flag.shorthand != 0 ? std::string("  -") + flag.shorthand + ", --" + flag.name
                                         : "      --" + flag.name;
  if (flag.type == Flag::Type::kString) part += " string";
  return part;
}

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

// The span and the pointers handed out refer to the command's own flag vector. Declaring another
// flag may reallocate it and leave them dangling, so make the set after the last declaration.
FlagSet::FlagSet(const Command& cmd, HelpFlag help)
    : declared_(cmd.Flags()),
      help_(help == HelpFlag::kIncluded ? cmd.ImplicitHelpFlag() : nullptr) {}

const Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag* f : All()) {
    if (f->name == name) return f;
  }
  return nullptr;
}

const Flag* FlagSet::FindShorthand(char letter) const {
  // Flags without a one-letter form store 0, so searching for 0 would return the first of them.
  if (letter == 0) return nullptr;
  for (const Flag* f : All()) {
    if (f->shorthand == letter) return f;
  }
  return nullptr;
}

std::vector<const Flag*> FlagSet::All() const {
  std::vector<const Flag*> all;
  for (const Flag& f : declared_) all.push_back(&f);
  if (help_ != nullptr) all.push_back(help_);
  return all;
}

std::vector<const Flag*> FlagSet::Sorted() const { return SortedByName(All()); }

// Members are initialized in declaration order: Name() reads the finished use member, not the
// moved-from parameter.
Command::Command(std::string use_text, std::string short_desc, std::string long_desc)
    : use(std::move(use_text)),
      short_description(std::move(short_desc)),
      long_description(std::move(long_desc)),
      help_flag_{"help", 'h', Flag::Type::kBool, "help for " + Name(), "false"} {}

// Without a blank, find returns npos and substr keeps the whole text; "help [command]" gives
// "help".
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::Path() const { return parent_ ? parent_->Path() + " " + Name() : Name(); }

const Command& Command::Root() const { return parent_ ? parent_->Root() : *this; }

const Command* Command::FindChild(std::string_view name) const {
  for (const Command* child : children_) {
    if (child->Name() == name) return child;
  }
  return nullptr;
}

void Command::AddCommand(Command* child) {
  child->parent_ = this;
  children_.push_back(child);
}

Command& Command::AddOwnedCommand(std::unique_ptr<Command> child) {
  Command* raw = child.get();
  // Growing this vector moves the unique_ptrs, not the commands, so the raw pointers in children_
  // and parent_ stay valid.
  owned_.push_back(std::move(child));
  AddCommand(raw);
  return *raw;
}

void Command::DeclareFlag(Flag flag) {
  // The help flag keeps to what the command leaves free.
  if (flag.name == "help") declares_help_ = true;
  if (flag.shorthand == 'h') help_flag_.shorthand = 0;
  flags_.push_back(std::move(flag));
}

void Command::BoolFlag(std::string name, char shorthand, std::string usage, bool default_value) {
  DeclareFlag(Flag{std::move(name), shorthand, Flag::Type::kBool, std::move(usage),
                   default_value ? "true" : "false"});
}

void Command::StringFlag(std::string name, char shorthand, std::string usage,
                         std::string default_value) {
  DeclareFlag(Flag{std::move(name), shorthand, Flag::Type::kString, std::move(usage),
                   std::move(default_value)});
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_.push_back(std::move(names));
}

const Flag* Command::ImplicitHelpFlag() const { return declares_help_ ? nullptr : &help_flag_; }

bool Command::IsAvailable() const {
  // The help command is left out so that it alone does not make its parent count as having
  // subcommands; ListedChildren adds it back. A command that is not runnable counts through its
  // descendants, since the two methods call each other down the tree.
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

std::string Command::UseLine(HelpFlag help) const {
  // The parent contributes names only, this command its whole use text: under "app", help yields
  // "app help [command] [flags]".
  std::string line = parent_ ? parent_->Path() + " " + use : use;
  if (!FlagSet(*this, help).empty() && !disable_flags_in_use_line) line += " [flags]";
  return line;
}

std::string Command::HelpText() const {
  std::string_view head = long_description.empty() ? short_description : long_description;
  // Trimming first leaves exactly one blank line before the usage, even when the description ends
  // in line breaks.
  std::string text(sys::TrimRight(head, sys::kAsciiSpace));
  text += "\n\n";
  text += UsageText();
  return text;
}

std::vector<std::string> Command::UsageLines(HelpFlag help) const {
  std::vector<std::string> lines;
  if (Runnable()) lines.push_back(UseLine(help));
  if (HasAvailableChildren()) lines.push_back(Path() + " [command]");
  return lines;
}

std::string Command::UsageText(HelpFlag help) const {
  std::string text = "Usage:";
  for (const std::string& line : UsageLines(help)) text += "\n  " + line;
  text += CommandsBlock();
  text += FlagsBlock(help);
  if (HasAvailableChildren()) {
    text += "\n\nUse \"" + Path() + " [command] --help\" for more information about a command.";
  }
  text += "\n";
  return text;
}

std::string Command::CommandsBlock() const {
  if (!HasAvailableChildren()) return "";
  std::size_t width = kMinNamePadding;
  // Hidden children count towards the width too. No listed name exceeds it, so the resize below
  // only pads and never cuts.
  for (const Command* child : children_) width = std::max(width, child->Name().size());
  std::string block = "\n\nAvailable Commands:";
  for (const Command* child : ListedChildren()) {
    std::string name = child->Name();
    name.resize(width, ' ');
    block += "\n  " + name + " " + child->short_description;
  }
  return block;
}

std::string Command::FlagsBlock(HelpFlag help) const {
  const std::vector<const Flag*> sorted = FlagSet(*this, help).Sorted();
  if (sorted.empty()) return "";
  std::size_t widest = 0;
  for (const Flag* f : sorted) widest = std::max(widest, FlagColumn(*f).size());
  std::string block = "\n\nFlags:";
  for (const Flag* f : sorted) {
    std::string line = FlagColumn(*f);
    // With "      --name string" (19 characters) as the widest, each usage text starts after 22
    // characters.
    line.resize(widest + 3, ' ');
    line += f->usage;
    line += f->DefaultSuffix();
    block += '\n';
    // A flag with neither usage nor default suffix would otherwise end in padding.
    block += sys::TrimRight(line, sys::kAsciiSpace);
  }
  return block;
}

}  // namespace tarnwick::cli
