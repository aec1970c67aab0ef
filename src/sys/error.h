// Error values shared by every module.
#ifndef TARNWICK_SYS_ERROR_H_
#define TARNWICK_SYS_ERROR_H_

#include <expected>
#include <string>
#include <utility>

namespace tarnwick {

// An error carries the message text the user may see. A sentinel error (such as
// storage::ErrNotFound) also carries a kind: a unique address that callers compare
// with Is(), never the text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const void* kind = nullptr)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  const void* kind() const { return kind_; }

  // True when this error is, or was made from, the given sentinel.
  bool Is(const Error& sentinel) const {
    return sentinel.kind_ != nullptr && kind_ == sentinel.kind_;
  }

  // "<context>: <cause>", keeping the cause's kind.
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message_, kind_);
  }

 private:
  std::string message_;
  const void* kind_ = nullptr;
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
