/*
 * Table-driven checks of two steps: ParseSharedRepository turns a core.sharedRepository value into
 * a signed number, and SharedMode applies that number to a mode that mkdir or open produced. The
 * sign selects the rule. A positive number adds its bits to the permissions already there, while a
 * negative one replaces them.
 */
#include "git/shared_permission.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace tarnwick::git {
namespace {

TEST(ParseSharedRepository, ValuesAsGitReadsThem) {
  struct Row {
    std::optional<std::string> value;
    int shared;
  };
  // "2" is a keyword here, not octal. "0777" gives -0666 because execute bits are dropped, and
  // "660" shows that octal needs no leading zero.
  const Row rows[] = {
      {std::nullopt, 0}, {"umask", 0},    {"false", 0},        {"0", 0},       {"", 0},
      {"no", 0},         {"group", 0660}, {"true", 0660},      {"1", 0660},    {"yes", 0660},
      {"all", 0664},     {"world", 0664}, {"everybody", 0664}, {"2", 0664},    {"0660", -0660},
      {"0640", -0640},   {"0600", -0600}, {"0777", -0666},     {"660", -0660},
  };
  for (const Row& row : rows) {
    Result<int> shared = ParseSharedRepository(row.value);
    ASSERT_TRUE(shared) << row.value.value_or("(none)") << ": " << shared.error().message();
    EXPECT_EQ(*shared, row.shared) << row.value.value_or("(none)");
  }
  // Keywords are case-sensitive, so "Group" falls through to the boolean reading and fails there.
  EXPECT_EQ(ParseSharedRepository("Group").error().message(),
            "bad boolean config value 'Group' for 'core.sharedrepository'");
  EXPECT_EQ(ParseSharedRepository("0460").error().message(),
            "problem with core.sharedRepository filemode value (0460): the owner of files must "
            "always have read and write permissions");
}

TEST(SharedMode, ModesAsGitGivesThem) {
  // What git's mkdir (0777), object (0444) and lock file (0666) creation give
  // under the umask 022 and 077, and what they become.
  struct Row {
    int shared;
    unsigned created;
    unsigned expected;
  };
  // Write bits are withheld when the owner has none: 0664 on a 0400 file gives 0444. Directories
  // gain execute wherever they gain read, so -0640 turns 0755 into 0750 plus set-group-ID, 02750.
  const Row rows[] = {
      {0, S_IFDIR | 0755, S_IFDIR | 0755},
      {0660, S_IFDIR | 0755, S_IFDIR | 02775},
      {0660, S_IFDIR | 0700, S_IFDIR | 02770},
      {0660, S_IFREG | 0444, S_IFREG | 0444},
      {0660, S_IFREG | 0400, S_IFREG | 0440},
      {0660, S_IFREG | 0644, S_IFREG | 0664},
      {0664, S_IFDIR | 0700, S_IFDIR | 02775},
      {0664, S_IFREG | 0600, S_IFREG | 0664},
      {0664, S_IFREG | 0400, S_IFREG | 0444},
      {-0640, S_IFDIR | 0755, S_IFDIR | 02750},
      {-0640, S_IFREG | 0444, S_IFREG | 0440},
      {-0640, S_IFREG | 0644, S_IFREG | 0640},
      {-0660, S_IFREG | 0444, S_IFREG | 0440},
      {-0600, S_IFDIR | 0755, S_IFDIR | 0700},  // no group access: no set-group-ID
      {-0600, S_IFREG | 0444, S_IFREG | 0400},
      {-0666, S_IFREG | 0400, S_IFREG | 0444},
      {-0666, S_IFDIR | 0700, S_IFDIR | 02777},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SharedMode(row.shared, row.created), row.expected)
        << std::oct << row.shared << " " << row.created;
  }
}

}  // namespace
}  // namespace tarnwick::git
