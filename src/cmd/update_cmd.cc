#include <errno.h>
#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cmd/commands.h"
#include "cmd/exit_error.h"
#include "output/output.h"
#include "selfupdate/download.h"
#include "selfupdate/extract.h"
#include "selfupdate/release.h"
#include "selfupdate/release_key.h"
#include "selfupdate/replace.h"
#include "selfupdate/work_dir.h"
#include "sys/exe_path.h"
#include "sys/file_io.h"
#include "sys/quote.h"
#include "sys/remove_on_signal.h"
#include "sys/unique_fd.h"
#include "version/version.h"

namespace tarnwick::cmd {

namespace {

// The update's steps. Each returns only on success; a failure ends the process
// through exitError with the step's message. The steps that run inside the work
// directory remove it first, so that no failure leaves a download or a partly
// extracted program behind.

std::string getLatestVersion() { return ValueOrExit(selfupdate::GetLatestVersion()); }

// Removes the work directory `tempDir`, then ends through exitError.
[[noreturn]] void ExitRemoving(const std::string& tempDir, std::string_view message) {
  selfupdate::RemoveWorkDir(tempDir);
  exitError(message);
}

// The value of `result`; a failure ends through ExitRemoving with its message.
template <typename T>
T ValueOrExitRemoving(const std::string& tempDir, Result<T> result) {
  if (!result) ExitRemoving(tempDir, result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::string downloadArchive(const std::string& tempDir, const std::string& version) {
  return ValueOrExitRemoving(tempDir, selfupdate::DownloadArchive(tempDir, version));
}

// With the release key this program holds, if any, whose signature the
// checksum file must then carry.
void verifyChecksum(const std::string& tempDir, const std::string& archivePath,
                    const std::string& version) {
  Result<std::optional<selfupdate::SignifyPublicKey>> releaseKey = selfupdate::BuiltInReleaseKey();
  if (!releaseKey) {
    ExitRemoving(tempDir,
                 "Release key built into this program is damaged: " + releaseKey.error().message());
  }
  ValueOrExitRemoving(tempDir, selfupdate::VerifyChecksum(archivePath, version, *releaseKey));
}

std::string extractBinary(const std::string& tempDir, const std::string& archivePath) {
  return ValueOrExitRemoving(tempDir, selfupdate::ExtractBinary(tempDir, archivePath));
}

// Installs the file at `freshBinPath` as the running program. `currentBinPath`
// serves only for the message.
Result<void> replaceCurrentBinary(const std::string& currentBinPath,
                                  const std::string& freshBinPath) {
  sys::UniqueFd fresh(open(freshBinPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fresh) {
    return Fail(sys::PathError("open", freshBinPath, errno).Wrap("failed to open new binary"));
  }
  Result<void> replaced =
      selfupdate::ReplaceProgram(fresh.get(), freshBinPath, selfupdate::SystemFileSystem());
  if (!replaced) return Fail("failed to apply update: " + replaced.error().message());
  output::Console("Replaced " + currentBinPath + " with " + freshBinPath + "\n");
  return {};
}

}  // namespace

void RunUpdate() {
  output::ConsoleLine({"🔍 Checking for updates..."});
  std::string currentVersion = version::Version;
  std::string latestVersion = getLatestVersion();
  // It comes from the network: shown with its non-printable characters escaped.
  std::string shownLatest = sys::EscapeNonPrintable(latestVersion);
  output::Console("Current version: " + currentVersion + "\n");
  output::Console("Latest version: " + shownLatest + "\n");
  if (currentVersion == latestVersion) {
    output::ConsoleLine({"✅ Already using the latest version"});
    return;
  }
  output::Console("🔄 Updating from " + currentVersion + " to " + shownLatest + "...\n");

  // A signal that ends the run takes the work directory and what it holds away.
  std::optional<sys::RemoveOnSignal> removeWorkDir;
  Result<std::string> tempDir;
  {
    sys::SignalBlock holdSignals;
    tempDir = selfupdate::CreateWorkDir();
    if (tempDir) removeWorkDir.emplace(*tempDir, sys::RemoveOnSignal::Kind::kFlatDirectory);
  }
  if (!tempDir) exitError("failed to create temp dir: " + tempDir.error().message());

  Result<std::string> exePath = sys::ExecutablePath();
  output::ConsoleLine({"exePath", exePath ? *exePath : ""});
  if (!exePath) {
    ExitRemoving(*tempDir, "failed to determine current exe path: " + exePath.error().message());
  }

  std::string archivePath = downloadArchive(*tempDir, latestVersion);
  verifyChecksum(*tempDir, archivePath, latestVersion);
  std::string newBinaryPath = extractBinary(*tempDir, archivePath);

  if (Result<void> replaced = replaceCurrentBinary(*exePath, newBinaryPath); !replaced) {
    ExitRemoving(*tempDir, replaced.error().message());
  }
  output::ConsoleLine({"🎉 Update successful! Restart tarnwick to use the new version."});
  selfupdate::RemoveWorkDir(*tempDir);
}

}  // namespace tarnwick::cmd
