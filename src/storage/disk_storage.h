// The key-value store of storage/storage.h kept on disk, in one SQLite database.
#ifndef TARNWICK_STORAGE_DISK_STORAGE_H_
#define TARNWICK_STORAGE_DISK_STORAGE_H_

#include <memory>
#include <string>

#include "storage/storage.h"

struct sqlite3;

namespace tarnwick::storage {

// The store on disk: one SQLite database inside the store directory, a flock(2)
// held on the directory itself for as long as the store is open, and a lock file
// "LOCK" holding the holder's process id.
class DiskStorage : public Storage {
 public:
  ~DiskStorage() override;

  void Close() override;
  Result<void> Delete(std::string_view key) override;
  Result<std::string> Get(std::string_view key) override;
  Result<void> Set(std::string_view key, std::string_view value) override;

 private:
  friend Result<std::unique_ptr<DiskStorage>> NewDiskStorage(const std::string& dbPath);
  struct Handle;
  explicit DiskStorage(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;  // null once closed
};

// Opens the store in `dbPath`, creating it and its missing parents (mode 0700)
// when absent. Fails at once when another process holds the directory lock.
Result<std::unique_ptr<DiskStorage>> NewDiskStorage(const std::string& dbPath);

}  // namespace tarnwick::storage

#endif  // TARNWICK_STORAGE_DISK_STORAGE_H_
