/*
 * Renders a command tree as one roff string, appended section by section in ManualPage. Text from
 * outside goes through RoffEscape when it fills a line, EscapeChars when it sits inside one, or
 * RoffArgument when it is a macro argument. Macros and font changes are put around the escaped
 * pieces, because escaping them afterwards would print their backslashes. Each block that is not
 * empty ends with a line feed, so that the next macro starts a line.
 */
#include "cli/man_page.h"

#include <cstdint>
#include <cstdio>

#include "cli/command.h"
#include "cli/text.h"
#include "sys/trim.h"
#include "sys/utf8.h"

namespace tarnwick::cli {

namespace {

// The characters of `text` escaped, for a piece that does not start a line.
std::string EscapeChars(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    int32_t cp = 0;
    // The loop relies on a length of at least one for text that is not empty; a length of zero
    // would never end it.
    std::size_t length = sys::DecodeRune(text, cp);
    text.remove_prefix(length);
    if (cp < 0) {
      out += "\\[uFFFD]";
    } else if (cp == '\\') {
      out += "\\e";
    } else if (cp == '-') {
      out += "\\-";
    } else if (cp < 0x20 || cp == 0x7f) {
      // A line feed falls in this range too, so a piece cannot break its line and have the
      // remainder read as a request.
      out += ' ';
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      // Four digits are the minimum, not the maximum: U+00E9 gives \[u00E9] and U+1F389 gives
      // \[u1F389]. Even eight digits would fit in 16 bytes.
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(cp));
      out += name;
    }
  }
  return out;
}

// `text` as one quoted macro argument.
std::string RoffArgument(std::string_view text) {
  std::string out = "\"";
  // RoffEscape leaves double quotes alone, but here one would end the argument. The replacement is
  // made after escaping so that its own backslash stays a roff escape.
  for (char c : RoffEscape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// What a help text shows at its head: the long description, or else the short one.
std::string_view Description(const Command& cmd) {
  return sys::TrimRight(cmd.long_description.empty() ? cmd.short_description : cmd.long_description,
                        sys::kAsciiSpace);
}

// A usage line with the command's path in bold: "\fBprog sub\fR [flags]".
std::string UsageLine(const Command& cmd, std::string_view line) {
  const std::string path = cmd.Path();
  // A line that does not begin with the path is escaped whole, without bold. For the path "app
  // serve", "app serve [dir] [flags]" becomes "\fBapp serve\fR [dir] [flags]".
  if (!line.starts_with(path)) return RoffEscape(line) + "\n";
  return "\\fB" + EscapeChars(path) + "\\fR" + EscapeChars(line.substr(path.size())) + "\n";
}

std::string UsageLines(const Command& cmd) {
  std::string out;
  for (const std::string& line : cmd.UsageLines()) {
    // Without the break, roff would fill consecutive usage lines into one.
    if (!out.empty()) out += ".br\n";
    out += UsageLine(cmd, line);
  }
  return out;
}

// "\fB\-h\fR, \fB\-\-help\fR", with " \fIstring\fR" for a flag that takes a value.
std::string FlagTerm(const Flag& flag) {
  std::string term;
  if (flag.shorthand != 0) {
    term += "\\fB" + EscapeChars(std::string("-") + flag.shorthand) + "\\fR, ";
  }
  term += "\\fB" + EscapeChars("--" + flag.name) + "\\fR";
  if (flag.type == Flag::Type::kString) term += " \\fIstring\\fR";
  return term;
}

// The listed commands below `cmd`, depth first, each before its children.
void ListCommands(const Command& cmd, std::vector<const Command*>& out) {
  // A command missing from ListedChildren is not descended into, so its whole subtree stays out of
  // the page.
  for (const Command* child : cmd.ListedChildren()) {
    out.push_back(child);
    ListCommands(*child, out);
  }
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out = EscapeChars(text);
  // A text line that starts with a control character would be read as a request.
  if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffParagraphs(std::string_view text, std::string_view paragraph) {
  std::string out;
  bool first = true;           // nothing written yet
  bool new_paragraph = false;  // an empty line since the last text line
  bool in_example = false;
  // Does nothing outside an example, so callers need not check first. The bare .in returns to the
  // indentation before the example.
  auto end_example = [&] {
    if (in_example) out += ".fi\n.in\n";
    in_example = false;
  };
  for (std::string_view rest = sys::TrimRight(text, sys::kAsciiSpace); !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // On the last line `end` is npos, and npos + 1 would wrap to 0 and read the same text forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Indentation is dropped even in examples, where .in supplies it; a line indented deeper comes
    // out at the same depth.
    std::string_view content = sys::TrimRight(sys::TrimLeft(line, " \t"), sys::kAsciiSpace);
    if (content.empty()) {
      end_example();
      new_paragraph = true;
      continue;
    }
    const bool example = line.front() == '\t' || line.front() == ' ';
    // A step into or out of an example separates paragraphs even without an empty line. An empty
    // line inside an example closes it, so the next indented line opens a new one after the
    // separator.
    if (example != in_example || new_paragraph) {
      end_example();
      if (!first) out += std::string(paragraph) + "\n";
      if (example) out += ".in +4n\n.nf\n";
      in_example = example;
    }
    out += RoffEscape(content) + "\n";
    first = false;
    new_paragraph = false;
  }
  end_example();
  return out;
}

std::string ManualPage(const Command& root, const Manual& manual) {
  std::vector<const Command*> commands;
  ListCommands(root, commands);

  std::string page = ".TH " + RoffArgument(Upper(root.Name())) + " 1 " + RoffArgument(manual.date) +
                     " " + RoffArgument(manual.source) + " " + RoffArgument(manual.title) + "\n";
  page += ".SH NAME\n" +
          RoffEscape(root.Name() + " - " +
                     std::string(sys::TrimRight(root.short_description, sys::kAsciiSpace))) +
          "\n";
  page += ".SH SYNOPSIS\n" + UsageLines(root);
  page += ".SH DESCRIPTION\n" + RoffParagraphs(Description(root), ".PP");

  if (!commands.empty()) {
    page += ".SH COMMANDS\n";
    for (const Command* cmd : commands) {
      page += ".SS " + RoffArgument(cmd->Path()) + "\n" + UsageLines(*cmd) + ".PP\n" +
              RoffParagraphs(Description(*cmd), ".PP");
    }
  }

  page += ".SH OPTIONS\n";
  // The root joins only now, after COMMANDS is written: its usage and description already stand in
  // their own sections, but its flags belong here.
  commands.insert(commands.begin(), &root);
  for (const Command* cmd : commands) {
    page += ".SS " + RoffArgument(cmd->Path()) + "\n";
    for (const Flag* flag : FlagSet(*cmd, HelpFlag::kIncluded).Sorted()) {
      page += ".TP\n" + FlagTerm(*flag) + "\n" +
              RoffParagraphs(flag->usage + flag->DefaultSuffix(), ".IP");
    }
  }

  for (const ManualSection& section : manual.sections) {
    page += ".SH " + RoffArgument(section.title) + "\n";
    page += RoffParagraphs(section.text, ".PP");
    for (const ManualItem& item : section.items) {
      // The term follows \fB, so a leading dot as in ".apprc" does not start the line and needs no
      // \& before it.
      page +=
          ".TP\n\\fB" + EscapeChars(item.term) + "\\fR\n" + RoffParagraphs(item.description, ".IP");
    }
  }
  return page;
}

}  // namespace tarnwick::cli
