// Binds a library's entry points one after another and keeps the first failure,
// so a loader can look up all of them and report once.
#ifndef TARNWICK_SELFUPDATE_SYMBOL_BINDER_H_
#define TARNWICK_SELFUPDATE_SYMBOL_BINDER_H_

#include <optional>

#include "sys/error.h"

namespace tarnwick::selfupdate {

class SymbolBinder {
 public:
  template <typename F>
  void operator()(F*& slot, Result<F*> symbol) {
    if (symbol) {
      slot = *symbol;
    } else if (!first_failure_) {
      first_failure_ = symbol.error();
    }
  }

  // Fails with the first missing symbol.
  Result<void> status() const {
    if (first_failure_) return Fail(*first_failure_);
    return {};
  }

 private:
  std::optional<Error> first_failure_;
};

}  // namespace tarnwick::selfupdate

#endif  // TARNWICK_SELFUPDATE_SYMBOL_BINDER_H_
