#include "storage/disk_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "output/output.h"
#include "sys/file_io.h"
#include "sys/limits.h"

namespace tarnwick::storage {
namespace {

const char kEngine[] = "sqlite";
const char kLockName[] = "LOCK";
const char kDatabaseName[] = "store.db";
Error ErrClosed() { return Error("store is closed"); }

// The engine's own diagnostics, errors only, on the engine log.
void EngineLog(void*, int code, const char* message) {
  int primary = code & 0xFF;
  if (primary == SQLITE_NOTICE || primary == SQLITE_WARNING || primary == SQLITE_OK) return;
  output::EngineError(kEngine, message);
}

// Configures the engine once, before its first use: its configuration is
// process-wide.
void StartEngine() {
  static const bool started = [] {
    sqlite3_config(SQLITE_CONFIG_LOG, EngineLog, nullptr);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)started;
}

Result<void> CheckKey(std::string_view key) {
  if (key.empty()) return Fail("key cannot be empty");
  if (key.size() > sys::kMaxKeySize) {
    return Fail("key with size " + std::to_string(key.size()) + " exceeded " +
                std::to_string(sys::kMaxKeySize) + " limit");
  }
  return {};
}

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

}  // namespace

struct DiskStorage::Handle {
  sqlite3* db = nullptr;  // null until the engine is first needed
  sys::UniqueFd dir_fd;   // the store directory; its flock is the store's lock
  std::string lock_file;
  std::string file;  // the engine's database file

  // Opens the engine's database file, which must exist: NewDiskStorage makes a
  // new one empty, which the engine takes as an empty database. The first
  // statement reads the schema, which also rolls back what a killed writer left
  // uncommitted.
  Result<void> OpenEngine() {
    if (db != nullptr) return {};
    const std::string context = "cannot open store \"" + file + "\"";
    StartEngine();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      Error error = db ? EngineError(context) : Error(context + ": out of memory");
      sqlite3_close_v2(db);
      db = nullptr;
      return Fail(error);
    }
    char* message = nullptr;
    if (sqlite3_exec(db,
                     "PRAGMA synchronous=FULL;"
                     "PRAGMA locking_mode=EXCLUSIVE;"
                     "CREATE TABLE IF NOT EXISTS kv(k BLOB PRIMARY KEY, v BLOB NOT NULL) "
                     "WITHOUT ROWID;",
                     nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = context + ": " + (message ? message : "");
      sqlite3_free(message);
      sqlite3_close_v2(db);
      db = nullptr;
      return Fail(text);
    }
    return {};
  }

  ~Handle() {
    if (db != nullptr) sqlite3_close_v2(db);
  }

  Error EngineError(std::string_view what) const {
    return Error(std::string(what) + ": " + sqlite3_errmsg(db));
  }

  Result<Statement> Prepare(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      return Fail(EngineError("prepare"));
    }
    return Statement(stmt);
  }

  // Runs a write statement with `key` (and `value`) bound; one committed transaction.
  Result<void> Write(const char* sql, std::string_view key, const std::string_view* value) {
    Result<Statement> stmt = Prepare(sql);
    if (!stmt) return Fail(stmt.error());
    sqlite3_bind_blob64(stmt->get(), 1, key.data(), key.size(), SQLITE_STATIC);
    if (value != nullptr) {
      if (sqlite3_bind_blob64(stmt->get(), 2, value->empty() ? "" : value->data(), value->size(),
                              SQLITE_STATIC) != SQLITE_OK) {
        return Fail(EngineError("value"));
      }
    }
    if (sqlite3_step(stmt->get()) != SQLITE_DONE) return Fail(EngineError("write"));
    return {};
  }
};

const Error ErrNotFound("key not found", ErrorKind::kNotFound);
std::unique_ptr<Storage> Db;

void Close() {
  if (Db) Db->Close();
}

Result<std::unique_ptr<DiskStorage>> NewDiskStorage(const std::string& dbPath) {
  auto handle = std::make_unique<DiskStorage::Handle>();
  // The directory exists on every run but the first: it is opened at once, and
  // made (with its parents) only when that fails.
  handle->dir_fd.reset(open(dbPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle->dir_fd) {
    Result<void> made = sys::MakeDirs(dbPath, 0700);
    if (!made) return Fail(made.error().Wrap("cannot create store directory \"" + dbPath + "\""));
    handle->dir_fd.reset(open(dbPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!handle->dir_fd) {
    return Fail("cannot open store directory \"" + dbPath + "\": " + sys::SystemReason(errno));
  }
  if (flock(handle->dir_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return Fail("cannot acquire directory lock on \"" + dbPath +
                "\": another process is using this database: " + sys::SystemReason(errno));
  }

  handle->lock_file = dbPath + "/" + kLockName;
  auto lock_failure = [&](int err) {
    return Fail("cannot write lock file \"" + handle->lock_file + "\": " + sys::SystemReason(err));
  };
  // The lock file is made anew, in the directory just locked. What stands at its
  // name is removed, never opened: the file of a run that ended without Close, or
  // anything else put there (a link, a FIFO, a device), so nothing outside the
  // directory is written and nothing is waited on. A directory is not removed.
  if (unlinkat(handle->dir_fd.get(), kLockName, 0) != 0 && errno != ENOENT) {
    return lock_failure(errno);
  }
  sys::UniqueFd lock_fd(openat(handle->dir_fd.get(), kLockName,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               0600));
  if (!lock_fd) return lock_failure(errno);
  std::string pid = std::to_string(getpid()) + "\n";
  ssize_t written = write(lock_fd.get(), pid.data(), pid.size());
  if (written != static_cast<ssize_t>(pid.size())) {
    return lock_failure(written < 0 ? errno : ENOSPC);
  }

  // Opening the engine is most of the cost of a run that never uses the store
  // (cold code and its schema read), so an existing database is opened at its
  // first use; the directory lock above already makes the store this process's.
  // A new store gets its database file at once. The file is made here, only at
  // its own name, and the engine merely opens it: the engine would follow a link
  // left at the name and create its file wherever the link points.
  handle->file = dbPath + "/" + kDatabaseName;
  sys::UniqueFd created(openat(handle->dir_fd.get(), kDatabaseName,
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (created || errno != EEXIST) {
    created.reset();
    Result<void> opened = handle->OpenEngine();
    if (!opened) return Fail(opened.error());
  }
  return std::unique_ptr<DiskStorage>(new DiskStorage(std::move(handle)));
}

DiskStorage::DiskStorage(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

DiskStorage::~DiskStorage() { Close(); }

void DiskStorage::Close() {
  if (!handle_) return;
  if (handle_->db != nullptr && sqlite3_close_v2(handle_->db) != SQLITE_OK) {
    output::PlainLine({std::string("Error closing ") + kEngine + ":", sqlite3_errmsg(handle_->db)});
  }
  handle_->db = nullptr;
  unlinkat(handle_->dir_fd.get(), kLockName, 0);
  handle_.reset();  // closes the directory, which releases the lock
}

Result<void> DiskStorage::Delete(std::string_view key) {
  if (!handle_) return Fail(ErrClosed());
  Result<void> valid = CheckKey(key);
  if (!valid) return valid;
  if (Result<void> opened = handle_->OpenEngine(); !opened) return opened;
  return handle_->Write("DELETE FROM kv WHERE k = ?1", key, nullptr);
}

Result<void> DiskStorage::Set(std::string_view key, std::string_view value) {
  if (!handle_) return Fail(ErrClosed());
  Result<void> valid = CheckKey(key);
  if (!valid) return valid;
  if (Result<void> opened = handle_->OpenEngine(); !opened) return opened;
  return handle_->Write("INSERT OR REPLACE INTO kv(k, v) VALUES (?1, ?2)", key, &value);
}

Result<std::string> DiskStorage::Get(std::string_view key) {
  if (!handle_) return Fail(ErrClosed());
  if (key.empty() || key.size() > sys::kMaxKeySize) return Fail(ErrNotFound);
  if (Result<void> opened = handle_->OpenEngine(); !opened) return Fail(opened.error());
  // Only an answer of "no row" means the key is absent. Any other failure (a
  // damaged file, a missing table, a full disk, an I/O error) is the engine's,
  // and passes on its text: taking it for an absent key would hide the damage.
  Result<Statement> stmt = handle_->Prepare("SELECT v FROM kv WHERE k = ?1");
  if (!stmt) return Fail(stmt.error());
  if (sqlite3_bind_blob64(stmt->get(), 1, key.data(), key.size(), SQLITE_STATIC) != SQLITE_OK) {
    return Fail(handle_->EngineError("read"));
  }
  int step = sqlite3_step(stmt->get());
  if (step == SQLITE_DONE) return Fail(ErrNotFound);
  if (step != SQLITE_ROW) return Fail(handle_->EngineError("read"));
  const void* data = sqlite3_column_blob(stmt->get(), 0);
  int size = sqlite3_column_bytes(stmt->get(), 0);
  if (data == nullptr && size > 0) return Fail(handle_->EngineError("read value"));
  return std::string(static_cast<const char*>(data ? data : ""), static_cast<size_t>(size));
}

}  // namespace tarnwick::storage
