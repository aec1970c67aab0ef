// The program's five outputs. Every line is built whole and written with one
// write(2) while the output's lock is held, so lines never mix and nothing waits
// in a buffer when the process ends.
//
//   console line     standard output   exact text, or operands joined by blanks
//   structured log   standard error    "<timestamp> INFO|WARN|ERROR <message> key=value..."
//   styled log       standard error    "<timestamp> INFO|FATA <message>"
//   plain log        standard error    "<timestamp> <operands>"
//   engine log       standard error    "<engine> <timestamp> ERROR: <message>"
#ifndef TARNWICK_OUTPUT_OUTPUT_H_
#define TARNWICK_OUTPUT_OUTPUT_H_

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tarnwick::output {

// One key=value attribute of a structured log record. The value is kept as its
// text form; the quoting rule is applied when the line is built.
struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v) {}
  Attr(std::string_view k, const tarnwick::Error& e) : key(k), value(e.message()) {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Attr(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, int64_t v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, uint64_t v) : key(k), value(std::to_string(v)) {}

  std::string key;
  std::string value;
};

// Console: writes `text` to standard output exactly as given.
void Console(std::string_view text);
// Console: writes the operands joined by single blanks, then a line feed.
void ConsoleLine(std::initializer_list<std::string_view> operands);

// Where a console line goes. Standard output, except in a command whose standard
// output is reserved for what it produces (a completion script): there the same
// lines go to standard error.
enum class ConsoleStream { kStdout, kStderr };
void ConsoleLine(ConsoleStream stream, std::initializer_list<std::string_view> operands);

// Structured log records at INFO, WARN and ERROR. All return normally; ending
// the run is the caller's decision. WARN is for what a run passed over and went
// on without.
void LogInfo(std::string_view message, std::initializer_list<Attr> attrs = {});
void LogWarn(std::string_view message, std::initializer_list<Attr> attrs = {});
void LogError(std::string_view message, std::initializer_list<Attr> attrs = {});

// Styled log. StyledFatal writes its line and ends the process with status 1.
void StyledInfo(std::string_view message);
[[noreturn]] void StyledFatal(std::string_view message);

// Plain log: timestamp, then the operands joined by single blanks.
void PlainLine(std::initializer_list<std::string_view> operands);

// Store engine log, errors only: "<engine> <timestamp> ERROR: <message>".
void EngineError(std::string_view engine, std::string_view message);

// Ends the process at once with `status`: nothing is unwound or flushed, which is
// safe because no output buffers anything.
[[noreturn]] void Exit(int status);

// Writes `text` to `fd` with one write(2), retrying only what a short write left.
// Failures are ignored.
void WriteAll(int fd, std::string_view text);

// --- Pieces exposed for tests. ---

// "YYYY/MM/DD HH:MM:SS" in local time.
std::string Timestamp(std::time_t when);

// The structured log's quoting rule: `text` unchanged unless it is empty or holds a
// blank, '=', '"', a control byte, invalid UTF-8, non-ASCII white space or a
// non-printable character; then a double-quoted, escaped form.
std::string QuoteIfNeeded(std::string_view text);

// The structured log line without its timestamp and line feed.
std::string FormatRecord(std::string_view level, std::string_view message,
                         std::initializer_list<Attr> attrs);

enum class Styling { kNone, kBasic16, kPalette256 };

// Environment that the styling decision reads; empty means unset.
struct StyleEnv {
  bool stderr_is_terminal = false;
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* no_color = nullptr;
  const char* clicolor = nullptr;
  const char* clicolor_force = nullptr;
};
Styling DecideStyling(const StyleEnv& env);

// The styled log line without its line feed. `level` is "INFO" or "FATA".
std::string FormatStyled(std::string_view timestamp, std::string_view level,
                         std::string_view message, Styling styling);

}  // namespace tarnwick::output

#endif  // TARNWICK_OUTPUT_OUTPUT_H_
