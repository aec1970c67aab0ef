// Error values shared by every module.
#ifndef TARNWICK_SYS_ERROR_H_
#define TARNWICK_SYS_ERROR_H_

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

// What kind of failure an error is, for the callers that take some failures as
// answers (no file there: nothing to read) and pass the rest on. Most errors are
// kOther: their text alone says what went wrong.
enum class ErrorKind : unsigned char {
  kOther,
  kNotFound,      // nothing of that name: a file (ENOENT), a program on PATH, the
                  // configuration file, a key in the store
  kNotDirectory,  // a component of a path is not a directory (ENOTDIR)
  kNotRegular,    // a regular file was wanted: a directory, FIFO, device, ...
  kTooLarge,      // more data than the reader's limit
};

// An error carries the message text the user may see, and its kind. A sentinel
// error (such as storage::ErrNotFound) names a kind that callers compare with
// Is(), never the text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }

  // True when this error is of the given sentinel's kind (never for a sentinel
  // of kOther).
  bool Is(const Error& sentinel) const {
    return sentinel.kind_ != ErrorKind::kOther && kind_ == sentinel.kind_;
  }

  // "<context>: <cause>", keeping the cause's kind.
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message_, kind_);
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
};

template <typename T>
using Result = std::expected<T, Error>;

// A failed Result with the given message.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace tarnwick

#endif  // TARNWICK_SYS_ERROR_H_
