/*
 * Turns log and console calls into finished lines on standard output or standard error. Structured
 * records are put together by FormatRecord and plain lines by Join; both then reach
 * ProcessLoggerWrite, which puts the time in front. Styled lines go through WriteStyled, which
 * settles the colours from the environment on first use and keeps that answer for the rest of the
 * process. WriteAll is the common last step, called here with the mutex of the output concerned
 * held.
 */
#include "output/output.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sys/file_io.h"
#include "sys/quote.h"
#include "sys/utf8.h"

namespace tarnwick::output {
namespace {

// Held for console text on either stream, so a line for standard error also waits for one going to
// standard output. The logs use other mutexes, so nothing here fixes the order between a console
// line and a log line.
std::mutex console_mutex;
std::mutex process_logger_mutex;  // shared by the structured and the plain log
// Guards the cached styling below as well as the write.
std::mutex styled_mutex;
std::mutex engine_mutex;

// Decoded once, at the first styled line.
Styling styled_styling;
bool styled_decided = false;

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  while (!text.empty()) {
    // The unsigned type matters: where char is signed, a byte such as 0xc3 would be negative and
    // be taken for a control byte.
    unsigned char b = text[0];
    if (b < 0x80) {
      // Backslash and DEL (0x7f) are not in this list, so C:\path stays bare.
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      text.remove_prefix(1);
      continue;
    }
    int32_t cp;
    size_t len = sys::DecodeRune(text, cp);
    // A negative cp counts as input that does not decode and ends the scan before len is used.
    if (cp < 0 || !sys::IsPrintableCodePoint(cp)) return true;
    text.remove_prefix(len);
  }
  return false;
}

// An empty operand still gets its separator: "a", "", "b" give two blanks between a and b. An
// empty list gives an empty string.
std::string Join(std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) line += ' ';
    line.append(op);
    first = false;
  }
  return line;
}

// Hands a record to the process logger: timestamp in front, one line feed at the end.
void ProcessLoggerWrite(std::string_view body) {
  std::string line = Timestamp(std::time(nullptr));
  line += ' ';
  line.append(body);
  // The blank added above keeps the string non-empty, so back() is valid even for an empty body.
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(process_logger_mutex);
  WriteAll(STDERR_FILENO, line);
}

const char* Env(const char* name) { return std::getenv(name); }

void WriteStyled(std::string_view level, std::string_view message) {
  // Taken before the decision, so two threads logging their first styled line cannot both fill the
  // cache. Changes to the environment after that line no longer affect the styling.
  std::lock_guard<std::mutex> lock(styled_mutex);
  if (!styled_decided) {
    StyleEnv env;
    env.stderr_is_terminal = isatty(STDERR_FILENO) == 1;
    env.term = Env("TERM");
    env.colorterm = Env("COLORTERM");
    env.no_color = Env("NO_COLOR");
    env.clicolor = Env("CLICOLOR");
    env.clicolor_force = Env("CLICOLOR_FORCE");
    styled_styling = DecideStyling(env);
    styled_decided = true;
  }
  std::string line = FormatStyled(Timestamp(std::time(nullptr)), level, message, styled_styling);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

// Terminal types that show no colour: "dumb", the monochrome variants terminfo
// names with a "-mono" or "-m" suffix, and the DEC VT100 and VT220 with their
// variants ("vt100-nav", "vt220-8bit").
bool TermHasNoColours(std::string_view term) {
  if (term == "dumb" || term.ends_with("-mono") || term.ends_with("-m")) return true;
  // Without a hyphen, find gives npos and substr keeps the whole name. "vt100-nav" is cut to
  // "vt100" and matches; "vt1000" stays whole and "putty-vt100" is cut to "putty", so neither
  // does.
  std::string_view base = term.substr(0, term.find('-'));
  return base == "vt100" || base == "vt220";
}

}  // namespace

void WriteAll(int fd, std::string_view text) {
  // Nowhere is left to report a failure to.
  (void)sys::WriteFully(fd, text, "");
}

void Console(std::string_view text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  WriteAll(STDOUT_FILENO, text);
}

void ConsoleLine(std::initializer_list<std::string_view> operands) {
  ConsoleLine(ConsoleStream::kStdout, operands);
}

void ConsoleLine(ConsoleStream stream, std::initializer_list<std::string_view> operands) {
  std::string line = Join(operands);
  line += '\n';
  std::lock_guard<std::mutex> lock(console_mutex);
  WriteAll(stream == ConsoleStream::kStdout ? STDOUT_FILENO : STDERR_FILENO, line);
}

// Level and message go in raw; keys and values alone pass the quoting rule. Level INFO, message "x
// y" and the attribute a="b c" give: INFO x y a="b c".
std::string FormatRecord(std::string_view level, std::string_view message,
                         std::initializer_list<Attr> attrs) {
  std::string body(level);
  body += ' ';
  body.append(message);
  for (const Attr& attr : attrs) {
    body += ' ';
    body += QuoteIfNeeded(attr.key);
    body += '=';
    body += QuoteIfNeeded(attr.value);
  }
  return body;
}

void LogInfo(std::string_view message, std::initializer_list<Attr> attrs) {
  ProcessLoggerWrite(FormatRecord("INFO", message, attrs));
}

void LogWarn(std::string_view message, std::initializer_list<Attr> attrs) {
  ProcessLoggerWrite(FormatRecord("WARN", message, attrs));
}

void LogError(std::string_view message, std::initializer_list<Attr> attrs) {
  ProcessLoggerWrite(FormatRecord("ERROR", message, attrs));
}

void StyledInfo(std::string_view message) { WriteStyled("INFO", message); }

void StyledFatal(std::string_view message) {
  WriteStyled("FATA", message);
  Exit(1);
}

void PlainLine(std::initializer_list<std::string_view> operands) {
  ProcessLoggerWrite(Join(operands));
}

// The engine's name stands before the time, so this cannot go through ProcessLoggerWrite, whose
// lines begin with the time.
void EngineError(std::string_view engine, std::string_view message) {
  std::string line(engine);
  line += ' ';
  line += Timestamp(std::time(nullptr));
  line += " ERROR: ";
  line.append(message);
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(engine_mutex);
  WriteAll(STDERR_FILENO, line);
}

void Exit(int status) { _exit(status); }

// Uses the reentrant localtime_r with a local tm, because ProcessLoggerWrite and EngineError call
// this before they take their mutexes, so several threads may be here at once.
std::string Timestamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

std::string QuoteIfNeeded(std::string_view text) {
  return NeedsQuoting(text) ? sys::Quote(text) : std::string(text);
}

// The order of the steps is the precedence. With TERM=xterm-256color on a terminal and CLICOLOR=0,
// the palette is detected and then dropped by the last test; adding CLICOLOR_FORCE=1 returns the
// palette before CLICOLOR is looked at.
Styling DecideStyling(const StyleEnv& env) {
  if (Set(env.no_color)) return Styling::kNone;
  Styling detected = Styling::kNone;
  std::string_view term = Set(env.term) ? env.term : "";
  std::string_view colorterm = Set(env.colorterm) ? env.colorterm : "";
  // A terminal type without colours wins over whatever COLORTERM claims.
  if (env.stderr_is_terminal && !TermHasNoColours(term)) {
    // COLORTERM raises the styling to the palette only together with a TERM; alone it gives the
    // basic colours in the branch below.
    if (!term.empty() &&
        (term.find("256color") != std::string_view::npos || colorterm == "truecolor" ||
         colorterm == "24bit" || term.find("direct") != std::string_view::npos ||
         term == "xterm-kitty" || term.starts_with("alacritty") || term.starts_with("wezterm"))) {
      detected = Styling::kPalette256;
    } else if (!term.empty() || !colorterm.empty()) {
      detected = Styling::kBasic16;
    }
  }
  bool forced = Set(env.clicolor_force) && std::strcmp(env.clicolor_force, "0") != 0;
  if (forced) return detected == Styling::kNone ? Styling::kBasic16 : detected;
  // strcmp needs a non-null argument, hence the first test. An empty CLICOLOR differs from "0" and
  // changes nothing.
  if (env.clicolor != nullptr && std::strcmp(env.clicolor, "0") == 0) return Styling::kNone;
  return detected;
}

std::string FormatStyled(std::string_view timestamp, std::string_view level,
                         std::string_view message, Styling styling) {
  std::string line(timestamp);
  line += ' ';
  // Any level other than INFO takes the second colour in both coloured cases.
  const bool info = level == "INFO";
  switch (styling) {
    case Styling::kNone:
      line.append(level);
      break;
    case Styling::kPalette256:
      line += info ? "\x1b[1;38;5;86m" : "\x1b[1;38;5;134m";
      line.append(level);
      line += "\x1b[0m";
      break;
    case Styling::kBasic16:
      line += info ? "\x1b[1;96m" : "\x1b[1;95m";
      line.append(level);
      line += "\x1b[0m";
      break;
  }
  if (!message.empty()) {
    line += ' ';
    for (char c : message) {
      // A tab becomes four blanks whatever column it falls in; other characters, line feeds
      // included, are copied as they are.
      if (c == '\t') {
        line += "    ";
      } else {
        line += c;
      }
    }
  }
  return line;
}

}  // namespace tarnwick::output
