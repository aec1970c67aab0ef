/*
 * Checks that one table can bind flags to struct fields in both directions. The table goes to
 * DeclareFieldFlags to put the flags on a command, and again to ReadFieldFlags to turn parsed
 * words into a struct. Declaring comes before parsing, because ParseFlags reads the words against
 * the command it is given.
 */
#include "cli/field_flags.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cli/dispatch.h"

namespace tarnwick::cli {
namespace {

struct ServeOptions {
  bool verbose = false;
  bool color = true;
  std::string port = "8080";
  std::string name;

  // Lets a test compare whole structs, so a field that a case did not mean to change is checked
  // too.
  bool operator==(const ServeOptions&) const = default;
};

// The table holds no defaults. The first test expects them from the initializers in ServeOptions,
// so port is declared with "8080".
constexpr FieldFlag<ServeOptions> kServeFlags[] = {
    {"verbose", 'v', "Say more", &ServeOptions::verbose},
    {"color", 0, "Colour the output", &ServeOptions::color},
    {"port", 'p', "Port to listen on", &ServeOptions::port},
    {"name", 0, "Name to serve as", &ServeOptions::name},
};

std::span<const FieldFlag<ServeOptions>> ServeFlags() { return kServeFlags; }

TEST(FieldFlagsTest, DeclaredInOrderWithTheFieldsDefaults) {
  Command serve("serve", "Serve");
  DeclareFieldFlags(serve, ServeFlags());
  std::vector<std::string> declared;
  for (const Flag& f : serve.Flags()) {
    declared.push_back(f.name + (f.type == Flag::Type::kBool ? " bool " : " string ") +
                       f.default_value + (f.shorthand != 0 ? std::string(" -") + f.shorthand : ""));
  }
  EXPECT_EQ(declared, (std::vector<std::string>{"verbose bool false -v", "color bool true",
                                                "port string 8080 -p", "name string "}));
}

TEST(FieldFlagsTest, ACommandLineReadsIntoTheFields) {
  struct Case {
    std::vector<std::string> words;
    ServeOptions want;
  };
  // No words must give the initializers back. "--port=" is a value too: the empty string replaces
  // "8080" instead of falling back to it.
  const Case cases[] = {
      {{}, {false, true, "8080", ""}},
      {{"-v", "--port", "9000"}, {true, true, "9000", ""}},
      {{"--color=false", "--name=a b"}, {false, false, "8080", "a b"}},
      {{"--port="}, {false, true, "", ""}},
  };
  Command serve("serve", "Serve");
  DeclareFieldFlags(serve, ServeFlags());
  for (const Case& c : cases) {
    Result<Args> args = ParseFlags(serve, c.words);
    ASSERT_TRUE(args.has_value()) << args.error().message();
    EXPECT_EQ(ReadFieldFlags(*args, ServeFlags()), c.want) << testing::PrintToString(c.words);
  }
}

TEST(FieldFlagsTest, TheNameOfTheFlagBoundToAField) {
  EXPECT_EQ(FieldFlagName(ServeFlags(), &ServeOptions::color), "color");
  EXPECT_EQ(FieldFlagName(ServeFlags(), &ServeOptions::port), "port");
}

}  // namespace
}  // namespace tarnwick::cli
