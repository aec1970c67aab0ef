/*
 * Exercises the on-disk store against real directories, SQLite files and directory locks. A test
 * body works under a scratch root and gets its store from `Open` or straight from
 * `NewDiskStorage`; the table-driven tests also rebuild the store directory for each row. A store
 * has to be closed before the same path is opened again, since the directory lock refuses a second
 * open even within one process. An existing database file is opened only at the first `Set`, `Get`
 * or `Delete`, so damage planted in it shows up there and not at `Open`. Many checks compare whole
 * error texts, so rewording a message in the storage code breaks them.
 */
#include "storage/disk_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sys/limits.h"
#include "sys/testing/odd_files.h"
#include "sys/testing/scratch_dir.h"

namespace tarnwick::storage {
namespace {

class DiskStorageTest : public ::testing::Test {
 protected:
  // Gives null after recording a non-fatal failure, because gtest's ASSERT macros cannot be used
  // in a function that returns a value. Callers therefore assert on the pointer before using it.
  std::unique_ptr<DiskStorage> Open() {
    auto store = NewDiskStorage(path_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }

  // Members are initialized in the order declared: `root_` reads `scratch_`, and `path_` reads
  // `root_`, so the three cannot be reordered.
  sys::ScratchDir scratch_{"tarnwick-store"};
  const std::string root_ = scratch_.path();
  // The parents `a` and `a/b` do not exist at first, so a first open also has to create missing
  // parents.
  const std::string path_ = root_ + "/a/b/tarnwick_db";
};

TEST_F(DiskStorageTest, SetGetDeleteAndPersistence) {
  auto store = Open();
  ASSERT_TRUE(store);
  // The explicit length keeps the bytes after the NUL: built from the bare literal, the key would
  // end at "k" instead of holding 4 bytes.
  std::string binary("k\0ey", 4);
  std::string value("v\0\xffz", 4);

  Result<std::string> missing = store->Get("never");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
  EXPECT_EQ(missing.error().message(), "key not found");

  ASSERT_TRUE(store->Set(binary, value));
  EXPECT_EQ(store->Get(binary).value(), value);
  ASSERT_TRUE(store->Set(binary, "second"));
  EXPECT_EQ(store->Get(binary).value(), "second");
  // The column is NOT NULL, so this holds only if an empty value is stored as a zero-length blob.
  // SQLite hands such a blob back as a null pointer with size 0, which `Get` turns into an empty
  // string.
  ASSERT_TRUE(store->Set("empty-value", ""));
  EXPECT_EQ(store->Get("empty-value").value(), "");
  store->Close();
  store->Close();  // a second close does nothing

  // `Open` runs while the old object still exists, as the assignment destroys it only afterwards.
  // It succeeds because the explicit `Close` has already released the directory lock.
  store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Get(binary).value(), "second");
  EXPECT_TRUE(store->Delete("absent"));
  EXPECT_TRUE(store->Delete(binary));
  EXPECT_TRUE(store->Get(binary).error().Is(ErrNotFound));
}

TEST_F(DiskStorageTest, KeyLimits) {
  auto store = Open();
  ASSERT_TRUE(store);
  // An empty or too long key can never have been stored, so `Get` reports it as absent, while
  // `Set` and `Delete` refuse it with an error of their own.
  EXPECT_TRUE(store->Get("").error().Is(ErrNotFound));
  EXPECT_FALSE(store->Set("", "x"));
  EXPECT_FALSE(store->Delete(""));

  std::string largest(sys::kMaxKeySize, 'k');
  std::string too_long(sys::kMaxKeySize + 1, 'k');
  ASSERT_TRUE(store->Set(largest, "ok"));
  EXPECT_EQ(store->Get(largest).value(), "ok");
  Result<void> refused = store->Set(too_long, "x");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().Is(ErrNotFound));
  EXPECT_TRUE(store->Get(too_long).error().Is(ErrNotFound));
  EXPECT_FALSE(store->Delete(too_long));
}

TEST_F(DiskStorageTest, ClosedStoreAnswersWithItsOwnError) {
  auto store = Open();
  ASSERT_TRUE(store);
  store->Close();
  Result<std::string> got = store->Get("k");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(ErrNotFound));
  EXPECT_EQ(got.error().message(), "store is closed");
  EXPECT_EQ(store->Set("k", "v").error().message(), "store is closed");
  EXPECT_EQ(store->Delete("k").error().message(), "store is closed");
}

TEST_F(DiskStorageTest, CreatesOwnerOnlyDirectoriesAndLockFile) {
  auto store = Open();
  ASSERT_TRUE(store);
  for (const std::string& dir : {root_ + "/a", root_ + "/a/b", path_}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  std::ifstream lock(path_ + "/LOCK");
  std::string pid;
  // `getline` drops the newline written after the process id, leaving just the digits to compare.
  std::getline(lock, pid);
  EXPECT_EQ(pid, std::to_string(getpid()));
  store->Close();
  EXPECT_FALSE(std::filesystem::exists(path_ + "/LOCK"));
}

TEST_F(DiskStorageTest, SecondOpenFailsAtOnceWhileLocked) {
  auto store = Open();
  ASSERT_TRUE(store);
  // A flock belongs to the open file description, not to the process, so a second open of the
  // directory here conflicts just as one from another process would.
  auto second = NewDiskStorage(path_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "cannot acquire directory lock on \"" + path_ +
                "\": another process is using this database: resource temporarily unavailable");
  store->Close();
  EXPECT_TRUE(NewDiskStorage(path_));
}

TEST_F(DiskStorageTest, AnyToolLockingTheDirectoryIsRespected) {
  ASSERT_TRUE(Open());  // creates the directory; closed on scope exit
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(NewDiskStorage(path_));
  // This is the last descriptor of that open description, so closing it drops the flock.
  close(fd);
  EXPECT_TRUE(NewDiskStorage(path_));
}

// Whatever stands at the lock file's name is replaced, never opened: a file
// that a link there names keeps its content, and nothing is waited on.
TEST_F(DiskStorageTest, LockFileInTheWayIsReplacedNeverFollowed) {
  sys::Deadline deadline(20);  // a FIFO opened for writing would wait for ever
  const std::string lock = path_ + "/LOCK";
  const std::string outside = root_ + "/outside";
  struct Row {
    const char* what;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"left-over lock file", [&] { std::ofstream(lock) << "99999\n"; }},
      {"link to a file outside", [&] { std::filesystem::create_symlink(outside, lock); }},
      {"hard link to a file outside", [&] { std::filesystem::create_hard_link(outside, lock); }},
      {"dangling link", [&] { std::filesystem::create_symlink(root_ + "/made-there", lock); }},
      {"named pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"link to /dev/full", [&] { std::filesystem::create_symlink("/dev/full", lock); }},
      {"socket", [&] { sys::MakeSocket(lock); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty store directory and a fresh `outside`, so nothing an earlier
    // row planted or changed can affect the result.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::ofstream(outside, std::ios::trunc) << "keep\n";
    row.make();

    auto store = Open();
    ASSERT_TRUE(store);
    struct stat st;
    // `lstat` looks at the name itself; `stat` would follow a surviving link and could report a
    // regular file.
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // One link means the name no longer shares an inode with `outside`, as it did in the hard link
    // row.
    EXPECT_EQ(st.st_nlink, 1u);
    std::ifstream written(lock);
    std::string pid;
    std::getline(written, pid);
    EXPECT_EQ(pid, std::to_string(getpid()));
    std::ifstream kept(outside);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/made-there"));
    store->Close();
    // `exists` on a plain path follows links and would miss a dangling one; `symlink_status` sees
    // whatever stands at the name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
  }
}

TEST_F(DiskStorageTest, DirectoryInPlaceOfTheLockFileIsNamedAndLeft) {
  const std::string lock = path_ + "/LOCK";
  // Also creates the store directory, as a parent. `unlinkat` without AT_REMOVEDIR refuses a
  // directory, and on Linux the reason is EISDIR, the one expected below.
  std::filesystem::create_directories(lock + "/inside");
  auto store = NewDiskStorage(path_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "cannot write lock file \"" + lock + "\": is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(lock + "/inside"));
}

// The database file is created only at its own name; a link left there is
// opened as the store only when it names a file that exists.
TEST_F(DiskStorageTest, DatabaseFileIsNeverCreatedThroughALink) {
  sys::Deadline deadline(20);
  const std::string file = path_ + "/store.db";
  const std::string elsewhere = root_ + "/elsewhere.db";
  struct Row {
    const char* what;
    std::function<void()> make;
    std::string set_error;  // empty: Set succeeds, in the file the link names
  };
  const Row rows[] = {
      {"dangling link", [&] { std::filesystem::create_symlink(elsewhere, file); },
       "cannot open store \"" + file + "\": unable to open database file"},
      {"named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       "cannot open store \"" + file + "\": disk I/O error"},
      {"link to an existing file",
       [&] {
         // An empty file is a valid empty database to SQLite, so the first `Set` creates the table
         // in it and the size grows above 0.
         std::ofstream(elsewhere).flush();
         std::filesystem::create_symlink(elsewhere, file);
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(path_);
    // The last row creates this file; removing it every time keeps the first row's link dangling
    // whatever the order of the rows.
    std::filesystem::remove(elsewhere);
    std::filesystem::create_directories(path_);
    row.make();
    // Succeeds in every row: the exclusive create finds the name taken (EEXIST), which leaves the
    // engine closed until `Set`.
    auto store = Open();
    ASSERT_TRUE(store);
    Result<void> set = store->Set("k", "v");
    if (row.set_error.empty()) {
      ASSERT_TRUE(set) << set.error().message();
      EXPECT_GT(std::filesystem::file_size(elsewhere), 0u);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), row.set_error);
      EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
  }
}

TEST_F(DiskStorageTest, RunThatEndsWithoutCloseLeavesAnOpenableStore) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened in the child, not before the fork: a descriptor shared with the parent would keep the
    // directory locked after the child ends.
    auto store = NewDiskStorage(path_);
    if (!store || !(*store)->Set("k", "committed")) _exit(2);
    // `_exit` runs no destructors, so `Close` never removes the lock file, while the kernel still
    // drops the flock with the process. Status 2 above tells a failed write from this planned end.
    _exit(1);  // as a status-1 end: no close, lock file left behind
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 1);
  ASSERT_TRUE(std::filesystem::exists(path_ + "/LOCK"));

  // The leftover `LOCK` file does not block this open, since only the flock on the directory
  // decides who holds the store.
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Get("k").value(), "committed");
}

TEST_F(DiskStorageTest, ExistingDatabaseIsOpenedAtFirstUse) {
  // A new store gets its database at open; an existing one is not read until a
  // call needs it, so a damaged file fails that call, with the engine's message.
  ASSERT_TRUE(Open());
  ASSERT_TRUE(std::filesystem::exists(path_ + "/store.db"));
  {
    std::ofstream damaged(path_ + "/store.db", std::ios::trunc);
    damaged << std::string(4096, 'x');
  }
  auto store = Open();
  ASSERT_TRUE(store);
  auto set = store->Set("k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "cannot open store \"" + path_ + "/store.db\": file is not a database");
  // A failed engine open resets the connection to null, so this call tries the open afresh and
  // fails with the engine's error again.
  auto got = store->Get("k");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(ErrNotFound));
  // The engine never opened here, yet closing still has to remove the lock file.
  store->Close();
  EXPECT_FALSE(std::filesystem::exists(path_ + "/LOCK"));
}

// A database that the engine opens but cannot answer from is an error carrying
// the engine's text, never "key not found".
TEST_F(DiskStorageTest, EngineFailuresInGetAreNotAbsentKeys) {
  const std::string file = path_ + "/store.db";
  struct Row {
    const char* what;
    void (*damage)(const std::string& file);
    const char* expected;
  };
  const Row rows[] = {
      {"table pages overwritten",
       [](const std::string& file) {
         // Page 1 holds the schema and stays; every page after it, the table's,
         // is overwritten.
         size_t size = std::filesystem::file_size(file);
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         // With 4096-byte pages, page 1 is bytes 0 to 4095, so writing starts at page 2; a
         // 12288-byte file gets 8192 bytes overwritten. The schema still reads, so the failure
         // comes from stepping the SELECT, hence the "read" prefix.
         f.seekp(4096);
         f << std::string(size - 4096, '\xa5');
       },
       "read: database disk image is malformed"},
      {"table of another shape",
       [](const std::string& file) {
         // The store's CREATE TABLE IF NOT EXISTS accepts any table named `kv`, so the missing
         // column is noticed only when `Get` prepares its SELECT, hence the "prepare" prefix.
         std::filesystem::remove(file);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(
             sqlite3_exec(db, "CREATE TABLE kv(k BLOB PRIMARY KEY)", nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(db);
       },
       "prepare: no such column: v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(path_);
    auto store = Open();
    ASSERT_TRUE(store);
    // 20 values of 500 bytes make 10000 bytes, more than two 4096-byte pages can hold, so the
    // table needs pages beyond page 1 for the first row to damage.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(store->Set("key" + std::to_string(i), std::string(500, 'v')));
    }
    // Closed before the damage, so that no open connection holds the file or its cached pages
    // while it is changed.
    store->Close();
    ASSERT_GE(std::filesystem::file_size(file), 3 * 4096u) << "the table spans pages";
    row.damage(file);

    store = Open();
    ASSERT_TRUE(store);
    // One key was stored and one never was; both must give the engine's error, as the damaged
    // store cannot tell that the second is absent.
    for (const char* key : {"key7", "absent"}) {
      Result<std::string> got = store->Get(key);
      ASSERT_FALSE(got) << key;
      EXPECT_FALSE(got.error().Is(ErrNotFound)) << key;
      EXPECT_EQ(got.error().message(), row.expected) << key;
    }
  }
}

TEST_F(DiskStorageTest, UncreatableDirectoryNamesThePath) {
  // A regular file stands where a parent directory is needed. The message names both the path
  // asked for and the component at which `mkdir` failed.
  std::string file = root_ + "/file";
  std::ofstream(file) << "x";
  auto store = NewDiskStorage(file + "/tarnwick_db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "cannot create store directory \"" + file +
                                         "/tarnwick_db\": mkdir " + file + ": not a directory");
}

}  // namespace
}  // namespace tarnwick::storage
