// Opening and closing the store, against the storage engine's own floor for the
// same job: opening an existing SQLite database file, reading its schema, closing
// it. The difference is what the store adds on every run (the directory lock,
// the lock file with the process id, the pragmas). Both run in one process on
// one tmpfs-or-disk directory, in the same benchmark run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "storage/disk_storage.h"

namespace {

std::string& WorkDir() {
  static std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void StoreOpenClose(benchmark::State& state) {
  const std::string path = WorkDir() + "/tarnwick_db";
  {
    auto first = tarnwick::storage::NewDiskStorage(path);  // creates it
    if (!first) state.SkipWithError(first.error().message().c_str());
  }
  for (auto _ : state) {
    auto store = tarnwick::storage::NewDiskStorage(path);
    if (!store) {
      state.SkipWithError(store.error().message().c_str());
      break;
    }
    (*store)->Close();
  }
}
BENCHMARK(StoreOpenClose);

void SqliteOpenClose(benchmark::State& state) {
  const std::string file = WorkDir() + "/floor.db";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS kv(k BLOB PRIMARY KEY, v BLOB NOT NULL)", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  for (auto _ : state) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      state.SkipWithError("sqlite open failed");
      break;
    }
    sqlite3_close(db);
  }
}
BENCHMARK(SqliteOpenClose);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string cleanup = "rm -rf '" + WorkDir() + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
