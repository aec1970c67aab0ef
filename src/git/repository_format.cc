#include "git/repository_format.h"

#include <string_view>
#include <vector>

#include "git/config_file.h"
#include "sys/path.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kUnsupported = "unsupported repository format: ";

// What the config file declares of the format, as git gathers it.
struct Format {
  int64_t version = -1;                      // -1: not declared
  std::optional<std::string> object_format;  // extensions.objectformat's value
  std::vector<std::string> unknown;          // extensions git does not know
  std::vector<std::string> v1_only;          // extensions git knows only in version 1
};

std::string MissingValue(std::string_view key) {
  return "missing value for '" + std::string(key) + "'";
}

// Takes one variable of the config file into `format`, failing where git's own
// reading fails.
Result<void> TakeFormatVariable(Format& format, std::string_view key,
                                const std::optional<std::string>& value, std::string_view path) {
  constexpr std::string_view kExtensions = "extensions.";
  if (key == "core.repositoryformatversion") {
    Result<int64_t> version = ConfigInt(key, value, path);
    if (!version) return Fail(version.error());
    format.version = *version;
  } else if (key.starts_with(kExtensions)) {
    std::string extension(key.substr(kExtensions.size()));
    if (extension == "noop") return {};
    if (extension == "preciousobjects") {
      // This program never deletes an object, so the promise holds.
      Result<bool> on = ConfigBool(key, value);
      if (!on) return Fail(on.error());
    } else if (extension == "partialclone") {
      // Objects may be missing and fetched on demand: git reads them.
      if (!value) return Fail(MissingValue(key));
    } else if (extension == "worktreeconfig") {
      // Settings per worktree; none of them concerns what is read here.
      Result<bool> on = ConfigBool(key, value);
      if (!on) return Fail(on.error());
    } else if (extension == "noop-v1") {
      format.v1_only.push_back(extension);
    } else if (extension == "objectformat") {
      if (!value) return Fail(MissingValue(key));
      if (*value != "sha1" && *value != "sha256") {
        return Fail("invalid value for 'extensions.objectformat': '" + *value + "'");
      }
      format.object_format = value;
      format.v1_only.push_back(extension);
    } else {
      format.unknown.push_back(extension);
    }
  }
  return {};
}

std::string ExtensionList(const std::vector<std::string>& extensions) {
  std::string list;
  for (const std::string& extension : extensions) {
    if (!list.empty()) list += ", ";
    list += "extensions." + extension;
  }
  return list;
}

Result<void> VerifyFormat(const Format& format) {
  auto unsupported = [](std::string what) { return Fail(std::string(kUnsupported) + what); };
  if (format.version > 1) {
    return unsupported("core.repositoryformatversion = " + std::to_string(format.version) +
                       " (versions 0 and 1 are known)");
  }
  if (format.version >= 1 && !format.unknown.empty()) {
    return unsupported(ExtensionList(format.unknown) + (format.unknown.size() == 1
                                                            ? " (unknown extension)"
                                                            : " (unknown extensions)"));
  }
  if (format.version == 0 && !format.v1_only.empty()) {
    return unsupported(ExtensionList(format.v1_only) +
                       " (needs core.repositoryformatversion = 1, found 0)");
  }
  return {};
}

}  // namespace

Result<RepositoryFormat> ReadRepositoryFormat(const std::string& common_dir) {
  Format format;
  std::string path = sys::JoinPath({common_dir, "config"});
  Result<bool> read =
      ReadConfigFile(path, [&](std::string_view key, const std::optional<std::string>& value) {
        return TakeFormatVariable(format, key, value, path);
      });
  if (!read) return Fail(read.error());
  // An undeclared or negative version is the format of before versions.
  if (format.version < 0) return RepositoryFormat{};
  if (Result<void> verified = VerifyFormat(format); !verified) return Fail(verified.error());
  return RepositoryFormat{format.object_format == "sha256" ? size_t{64} : size_t{40}};
}

}  // namespace tarnwick::git
