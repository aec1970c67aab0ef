#include "selfupdate/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "sys/exe_path.h"
#include "sys/file_io.h"
#include "sys/path.h"
#include "sys/remove_on_signal.h"
#include "sys/unique_fd.h"

namespace tarnwick::selfupdate {
namespace {

// The installed program's mode before the process's file-creation mask, and
// what its owner keeps whatever the mask.
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kOwnerCanRun = 0500;

Error NotRegular(const std::string& path) { return Error("open " + path + ": not a regular file"); }

class SystemFs : public ReplaceFileSystem {
 public:
  Result<std::string> TargetPath() override {
    Result<std::string> path = sys::ExecutablePath();
    if (!path) return Fail(path.error());
    return sys::CleanPath(*path);
  }

  Result<void> WriteFile(const std::string& path, int source,
                         std::string_view source_name) override {
    // Whatever is left over at `path` from an earlier attempt is not trusted: a
    // symbolic link is not followed (ELOOP), a FIFO does not block the run (ENXIO
    // without a reader), and nothing but a regular file is written to or emptied.
    sys::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kProgramMode));
    if (!fd && (errno == ELOOP || errno == ENXIO)) return Fail(NotRegular(path));
    if (!fd) return Fail(sys::PathError("open", path, errno));
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return Fail(sys::PathError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path));
    if (st.st_nlink > 1) {
      // A second name of another file: emptying it would empty that file too.
      // The name is taken away and a new file made in its place.
      fd.reset();
      if (unlink(path.c_str()) != 0) return Fail(sys::PathError("remove", path, errno));
      fd = sys::UniqueFd(
          open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProgramMode));
      if (!fd) return Fail(sys::PathError("open", path, errno));
    }
    if (ftruncate(fd.get(), 0) != 0) return Fail(sys::PathError("truncate", path, errno));
    // A left-over file keeps its own mode through open, and a new one has only
    // what the mask let through; the program must have its own mode either way.
    if (fchmod(fd.get(), InstalledMode(sys::FileCreationMask())) != 0) {
      return Fail(sys::PathError("chmod", path, errno));
    }
    if (Result<void> copied = sys::CopyFully(source, source_name, fd.get(), path); !copied) {
      return copied;
    }
    if (fsync(fd.get()) != 0) return Fail(sys::PathError("sync", path, errno));
    return sys::CloseFile(std::move(fd), path);
  }

  Result<void> Remove(const std::string& path) override {
    if (unlink(path.c_str()) != 0) return Fail(sys::PathError("remove", path, errno));
    return {};
  }

  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (rename(from.c_str(), to.c_str()) != 0) {
      return Fail(sys::PathError("rename", from, to, errno));
    }
    return {};
  }

  void SyncDirectory(const std::string& path) override { (void)sys::SyncDirectory(path); }
};

}  // namespace

unsigned InstalledMode(unsigned mask) { return (kProgramMode & ~mask) | kOwnerCanRun; }

ReplaceFileSystem& SystemFileSystem() {
  static SystemFs fs;
  return fs;
}

Result<void> ReplaceProgram(int source, std::string_view source_name, ReplaceFileSystem& fs) {
  Result<std::string> target = fs.TargetPath();
  if (!target) return Fail(target.error());

  std::string dir = sys::DirName(*target);
  std::string name = sys::BaseName(*target);
  std::string new_path = sys::JoinPath({dir, "." + name + ".new"});
  std::string old_path = sys::JoinPath({dir, "." + name + ".old"});

  // A signal that ends the run while D/.N.new is being written takes it away.
  std::optional<sys::RemoveOnSignal> remove_new(std::in_place, new_path);
  if (Result<void> written = fs.WriteFile(new_path, source, source_name); !written) {
    return Fail(written.error());
  }
  (void)fs.Remove(old_path);
  {
    // No signal ends the run between the two renames, where T names nothing.
    sys::SignalBlock hold_signals;
    if (Result<void> moved = fs.Rename(*target, old_path); !moved) return Fail(moved.error());
    if (Result<void> installed = fs.Rename(new_path, *target); !installed) {
      if (Result<void> restored = fs.Rename(old_path, *target); !restored) {
        // D/.N.new and D/.N.old are then all there is of either program.
        remove_new.reset();
      }
      return Fail(installed.error());
    }
    remove_new.reset();
    // A signal that came meanwhile ends the run once the previous program is
    // gone too, not while it still lies beside the new one.
    fs.SyncDirectory(dir);
    (void)fs.Remove(old_path);
  }
  return {};
}

}  // namespace tarnwick::selfupdate
