/*
 * Writes small git config files into a scratch directory and checks what ReadRepositoryFormat
 * makes of them. Read flattens each outcome to one string, either the id length in digits or
 * "error: " and the message, so a table row can expect success or failure in the same column.
 * Write and Read share only the directory "c" under the scratch root, which stands for the common
 * directory, so a test must put its file at "c/config" before it calls Read.
 */
#include "git/repository_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sys/testing/scratch_dir.h"

namespace tarnwick::git {
namespace {

namespace fs = std::filesystem;

class RepositoryFormatTest : public ::testing::Test {
 protected:
  // Replaces a file that is already there. The stream is a temporary, closed at the end of its
  // statement, so the content is on disk before Read opens the file.
  void Write(const std::string& rel, const std::string& content) {
    fs::path path = fs::path(root_) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  // The object format's id length read, or the error.
  std::string Read() {
    Result<RepositoryFormat> format = ReadRepositoryFormat(root_ + "/c");
    if (!format) return "error: " + format.error().message();
    return std::to_string(format->hex_size);
  }

  sys::ScratchDir scratch_{"tarnwick-format"};
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // reads the scratch path.
  const std::string root_ = scratch_.path();
};

TEST_F(RepositoryFormatTest, FormatsAndExtensions) {
  const std::string v1 = "[core]\n\trepositoryformatversion = 1\n";
  struct Row {
    const char* what;
    std::string config;  // nullopt-like: "-" for no config file
    std::string result;
  };
  // A result of "40" does not always mean that sha1 was declared. Without a version, or with a
  // negative one, the reader returns its default before it looks at the extensions, so sha256
  // gives 40 there too. A bad value fails while the file is being read, before the version is
  // checked.
  const Row rows[] = {
      {"no config file", "-", "40"},
      {"no version", "[extensions]\n\tfoo = 1\n\tobjectformat = sha256\n", "40"},
      {"negative version", "[core]\n\trepositoryformatversion = -3\n[extensions]\n\tfoo\n", "40"},
      {"version 0, unknown extensions passed over",
       "[core]\n\trepositoryformatversion = 0\n[extensions]\n\tfoo\n\trefstorage = reftable\n",
       "40"},
      {"version 0, extensions of version 0",
       "[core]\n\trepositoryformatversion = 0\n[extensions]\n\tnoop\n\tpreciousObjects\n"
       "\tpartialClone = origin\n\tworktreeConfig = false\n",
       "40"},
      {"version 1, every known extension",
       v1 + "[extensions]\n\tnoop\n\tnoop-v1\n\tpreciousObjects = 1\n\tpartialClone = o\n"
            "\tobjectFormat = sha1\n",
       "40"},
      {"the last version counts", "[core]\n\trepositoryformatversion = 5\n" + v1, "40"},
      {"version 2", "[core]\n\trepositoryformatversion = 2\n",
       "error: unsupported repository format: core.repositoryformatversion = 2 (versions 0 and 1 "
       "are known)"},
      {"unknown extension", v1 + "[extensions]\n\tFoo = 1\n",
       "error: unsupported repository format: extensions.foo (unknown extension)"},
      {"version checked first", "[extensions]\n\tfoo\n[core]\n\trepositoryformatversion = 3\n",
       "error: unsupported repository format: core.repositoryformatversion = 3 (versions 0 and 1 "
       "are known)"},
      {"version 1 only in version 0",
       "[core]\n\trepositoryformatversion = 0\n[extensions]\n\tnoop-v1\n\tobjectFormat = sha1\n",
       "error: unsupported repository format: extensions.noop-v1, extensions.objectformat (needs "
       "core.repositoryformatversion = 1, found 0)"},
      {"sha256", v1 + "[extensions]\n\tobjectFormat = sha256\n", "64"},
      {"sha256 without a declared version", "[extensions]\n\tobjectFormat = sha256\n", "40"},
      {"unknown object format", v1 + "[extensions]\n\tobjectFormat = SHA1\n",
       "error: invalid value for 'extensions.objectformat': 'SHA1'"},
      {"object format without a value", v1 + "[extensions]\n\tobjectFormat\n",
       "error: missing value for 'extensions.objectformat'"},
      {"partial clone without a remote", v1 + "[extensions]\n\tpartialClone\n",
       "error: missing value for 'extensions.partialclone'"},
      {"bad boolean", v1 + "[extensions]\n\tworktreeConfig = 2x\n",
       "error: bad boolean config value '2x' for 'extensions.worktreeconfig'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's config; for "-" the directory then stays empty.
    fs::remove_all(root_ + "/c");
    fs::create_directories(root_ + "/c");
    if (row.config != "-") Write("c/config", row.config);
    EXPECT_EQ(Read(), row.result);
  }
}

TEST_F(RepositoryFormatTest, ConfigFileIsBounded) {
  fs::create_directories(root_ + "/c/config");
  EXPECT_EQ(Read(), "error: read " + root_ + "/c/config: is a directory");
  // The directory has to go first, or Write could not create a file under that name.
  fs::remove(root_ + "/c/config");
  // The header line adds 7 bytes to 8388608, so the file is 7 bytes over the limit.
  Write("c/config", "[core]\n" + std::string(8 << 20, '#'));
  EXPECT_EQ(Read(), "error: read " + root_ + "/c/config: file too large (more than 8388608 bytes)");
}

}  // namespace
}  // namespace tarnwick::git
