// The manual page of a command tree, written in the man(7) macro language.
//
// NAME, SYNOPSIS, DESCRIPTION, COMMANDS and OPTIONS are made from the tree and its
// help texts, so the page says what --help says. The program adds the sections a
// command tree cannot know (its environment, its files, its exit statuses) as
// Manual sections. A program serves the page through the hidden request
//   <program> __manual
// which Execute answers when the program gives it a Manual (ExecuteOptions).
//
// Help texts are plain text: paragraphs separated by empty lines, and lines that
// begin with a tab or a blank are examples, shown as they are, indented. Every
// character that means something to roff is escaped.
#ifndef TARNWICK_CLI_MAN_PAGE_H_
#define TARNWICK_CLI_MAN_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

class Command;

inline constexpr std::string_view kManualRequest = "__manual";

// One entry of a list section: the term in bold, then its description.
struct ManualItem {
  std::string term;
  std::string description;  // help-text style
};

struct ManualSection {
  std::string title;  // upper case by convention: "ENVIRONMENT"
  std::string text;   // help-text style, before the items; may be empty
  std::vector<ManualItem> items;
};

struct Manual {
  std::string date;    // the footer's date, e.g. "2024-05-01"
  std::string source;  // the footer's left side, e.g. "tarnwick 1.4.2"
  std::string title = "User Commands";
  std::vector<ManualSection> sections;  // after OPTIONS, in this order
};

// The page for the tree under `root`, section 1. Every listed command's usage
// lines and OPTIONS count its help flag, so that the page says what each --help
// says. Hidden commands (and all below them) are left out.
std::string ManualPage(const Command& root, const Manual& manual);

// `text` as the body of a roff text line: backslashes, hyphens (as minus signs,
// which is what options are written with), characters beyond ASCII (as \[uXXXX])
// and a leading "." or "'" escaped; control characters become blanks, invalid
// UTF-8 bytes U+FFFD. `text` must be one line.
std::string RoffEscape(std::string_view text);

// Help-text style `text` as roff lines. `paragraph` is the macro that separates
// paragraphs: ".PP" at the level of a section, ".IP" inside a list item, so that
// the item's indentation is kept.
std::string RoffParagraphs(std::string_view text, std::string_view paragraph);

}  // namespace tarnwick::cli

#endif  // TARNWICK_CLI_MAN_PAGE_H_
