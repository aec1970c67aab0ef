#include "cmd/root.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cmd/command_tree.h"
#include "cmd/commands.h"
#include "output/output.h"
#include "storage/disk_storage.h"
#include "sys/home_dir.h"
#include "sys/path.h"
#include "sys/process_state.h"

namespace tarnwick::cmd {

std::string ConfigDir;

Result<std::string> DataDirPath() {
  Result<std::string> home = sys::HomeDir();
  if (!home) return Fail(home.error());
  return sys::JoinPath({*home, ".local", "share", "tarnwick"});
}

namespace {

// The data directory below the home directory. Ends the process with status 1
// when the home directory cannot be determined.
std::string GetConfigDir() {
  Result<std::string> dir = DataDirPath();
  if (!dir) {
    output::ConsoleLine({dir.error().message()});
    output::Exit(1);
  }
  return std::move(*dir);
}

// What the program's own commands do, on the tree that dispatch reads.
CommandActions ProgramActions() {
  CommandActions actions;
  actions.persistentPreRun = [](const cli::Args&, const cli::Streams&) {
    output::StyledInfo("PersistentPreRun");
  };
  actions.bump = [](const cli::Args& args, const cli::Streams&) { RunBump(BumpOptionsFrom(args)); };
  actions.update = [](const cli::Args&, const cli::Streams&) { RunUpdate(); };
  actions.version = [](const cli::Args&, const cli::Streams&) { RunVersion(); };
  return actions;
}

cli::ExecuteOptions ProgramExecuteOptions() {
  cli::ExecuteOptions options;
  options.streams.out = [](std::string_view text) { output::WriteAll(1, text); };
  options.streams.err = [](std::string_view text) { output::WriteAll(2, text); };
  options.initializers.push_back(initConfig);
  options.manual = ProgramManual;
  return options;
}

void initializeStorage() {
  Result<std::unique_ptr<storage::DiskStorage>> store =
      storage::NewDiskStorage(sys::JoinPath({ConfigDir, "tarnwick_db"}));
  if (!store) output::StyledFatal(store.error().message());
  storage::Db = std::move(*store);
}

// Closes the store when Execute is left normally or by an escaping failure; the
// status-1 exits never leave Execute, so they skip it.
struct StoreCloser {
  ~StoreCloser() { storage::Close(); }
};

}  // namespace

void Execute(int argc, char** argv) {
  sys::PrepareProcessState();
  ConfigDir = GetConfigDir();
  const std::unique_ptr<cli::Command> rootCmd = NewRootCmd(ProgramActions());

  initializeStorage();
  StoreCloser closer;

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!cli::Execute(*rootCmd, args, ProgramExecuteOptions())) output::Exit(1);
}

}  // namespace tarnwick::cmd
