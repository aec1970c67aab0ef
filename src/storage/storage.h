// The key-value store: byte-string keys mapped to byte-string values, kept in one
// directory that a single process at a time may hold open.
#ifndef TARNWICK_STORAGE_STORAGE_H_
#define TARNWICK_STORAGE_STORAGE_H_

#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/limits.h"

namespace tarnwick::storage {

// What Get returns for a key it cannot find; its text is "key not found".
// Compare with error.Is(ErrNotFound).
extern const Error ErrNotFound;

class Storage {
 public:
  virtual ~Storage() = default;

  // Writes out what is pending and releases the store. A second call does nothing.
  // A failure is written to the plain log, not returned.
  virtual void Close() = 0;
  // Removes `key` in one committed transaction. Deleting an absent key succeeds.
  // Fails, writing nothing, for an empty or too long key (longer than
  // sys::kMaxKeySize) or a closed store.
  virtual Result<void> Delete(std::string_view key) = 0;
  // The value stored under `key`, copied. An absent or empty key gives
  // ErrNotFound, and nothing else does: any other failure of the engine (a
  // damaged database, for one) is returned with the engine's text, and a closed
  // store gives its own error.
  virtual Result<std::string> Get(std::string_view key) = 0;
  // Stores `value` under `key` in one transaction, committed and synced before
  // it returns. Fails, writing nothing, for an empty or too long key, a value
  // larger than the engine allows, or a closed store.
  virtual Result<void> Set(std::string_view key, std::string_view value) = 0;
};

// The process-wide store, set after a successful open.
extern std::unique_ptr<Storage> Db;

// Closes Db, if it is set.
void Close();

}  // namespace tarnwick::storage

#endif  // TARNWICK_STORAGE_STORAGE_H_
