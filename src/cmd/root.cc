#include "cmd/root.h"

#include <string>
#include <vector>

#include "cmd/commands.h"
#include "output/output.h"
#include "storage/disk_storage.h"
#include "sys/home_dir.h"
#include "sys/path.h"

namespace tarnwick::cmd {

cli::Command rootCmd("tarnwick", "velmora platform utilities",
                     "this cli is a helper for actions on the velmora platform");
std::string ConfigDir;

namespace {

// The data directory below the home directory. Ends the process with status 1
// when the home directory cannot be determined.
std::string GetConfigDir() {
  Result<std::string> home = sys::HomeDir();
  if (!home) {
    output::ConsoleLine({home.error().message()});
    output::Exit(1);
  }
  return sys::JoinPath({*home, ".local", "share", "tarnwick"});
}

void assembleCommands() {
  rootCmd.persistent_pre_run = [](cli::Command&, const std::vector<std::string>&) {
    output::StyledInfo("PersistentPreRun");
  };
  rootCmd.AddCommand(&TagCmd);
  rootCmd.AddCommand(&updateCmd);
  rootCmd.AddCommand(&versionCmd);
  SetUpTagCommands();
  SetUpUpdateCommand();
  SetUpVersionCommand();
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
  ConfigDir = GetConfigDir();
  assembleCommands();

  initializeStorage();
  StoreCloser closer;

  cli::ExecuteOptions options;
  options.streams.out = [](std::string_view text) { output::WriteAll(1, text); };
  options.streams.err = [](std::string_view text) { output::WriteAll(2, text); };
  options.initializers.push_back(initConfig);
  options.manual = ProgramManual;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!cli::Execute(rootCmd, args, options)) output::Exit(1);
}

}  // namespace tarnwick::cmd
