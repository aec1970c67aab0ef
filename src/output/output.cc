#include "output/output.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarnwick::output {
namespace {

std::mutex console_mutex;
std::mutex process_logger_mutex;  // shared by the structured and the plain log
std::mutex styled_mutex;
std::mutex engine_mutex;

// Decoded once, at the first styled line.
Styling styled_styling;
bool styled_decided = false;

// Decodes one UTF-8 sequence at text[i]. Returns its length, or 0 when the bytes
// there are not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* rune) {
  unsigned char b0 = text[i];
  size_t len;
  char32_t r;
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    r = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = text[i + k];
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

bool IsNonAsciiSpace(char32_t r) {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
         r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Printable as a terminal shows it: not a control, format, separator, private-use
// or non-character code point.
bool IsPrintableNonAscii(char32_t r) {
  if (r < 0xA0) return false;  // C1 controls
  if (IsNonAsciiSpace(r)) return false;
  if (r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F ||
      r == 0x180E || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0x1D173 && r <= 0x1D17A) || r == 0xE0001 || (r >= 0xE0020 && r <= 0xE007F)) {
    return false;  // format characters
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;  // private use
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      ++i;
      continue;
    }
    char32_t r;
    size_t len = DecodeUtf8(text, i, &r);
    if (len == 0 || !IsPrintableNonAscii(r)) return true;
    i += len;
  }
  return false;
}

void AppendHex(std::string* out, const char* prefix, uint32_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out->append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out->push_back(kHex[(value >> shift) & 0xF]);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char b = text[i];
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            AppendHex(&out, "\\x", b, 2);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    char32_t r;
    size_t len = DecodeUtf8(text, i, &r);
    if (len == 0) {
      AppendHex(&out, "\\x", b, 2);
      ++i;
    } else if (IsPrintableNonAscii(r)) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      if (r > 0xFFFF) {
        AppendHex(&out, "\\U", r, 8);
      } else {
        AppendHex(&out, "\\u", r, 4);
      }
      i += len;
    }
  }
  out += "\"";
  return out;
}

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
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(process_logger_mutex);
  WriteAll(STDERR_FILENO, line);
}

const char* Env(const char* name) { return std::getenv(name); }

void WriteStyled(std::string_view level, std::string_view message) {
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

}  // namespace

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Console(std::string_view text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  WriteAll(STDOUT_FILENO, text);
}

void ConsoleLine(std::initializer_list<std::string_view> operands) {
  std::string line = Join(operands);
  line += '\n';
  Console(line);
}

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

std::string Timestamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

std::string QuoteIfNeeded(std::string_view text) {
  return NeedsQuoting(text) ? QuoteText(text) : std::string(text);
}

Styling DecideStyling(const StyleEnv& env) {
  if (Set(env.no_color)) return Styling::kNone;
  Styling detected = Styling::kNone;
  if (env.stderr_is_terminal && Set(env.term) && std::strcmp(env.term, "dumb") != 0) {
    std::string_view term = env.term;
    std::string_view colorterm = Set(env.colorterm) ? env.colorterm : "";
    if (term.find("256color") != std::string_view::npos || colorterm == "truecolor" ||
        colorterm == "24bit" || term.find("direct") != std::string_view::npos ||
        term == "xterm-kitty" || term.starts_with("alacritty") || term.starts_with("wezterm")) {
      detected = Styling::kPalette256;
    } else {
      detected = Styling::kBasic16;
    }
  } else if (env.stderr_is_terminal && Set(env.colorterm)) {
    detected = Styling::kBasic16;
  }
  bool forced = Set(env.clicolor_force) && std::strcmp(env.clicolor_force, "0") != 0;
  if (forced) return detected == Styling::kNone ? Styling::kBasic16 : detected;
  if (env.clicolor != nullptr && std::strcmp(env.clicolor, "0") == 0) return Styling::kNone;
  return detected;
}

std::string FormatStyled(std::string_view timestamp, std::string_view level,
                         std::string_view message, Styling styling) {
  std::string line(timestamp);
  line += ' ';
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
