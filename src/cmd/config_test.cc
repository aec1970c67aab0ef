/*
 * Holds the default configuration text, the records and the YAML writer to one another, and checks
 * that both routes through ReadConfig end in the same tree. The trees are compared by writing them
 * out again, so a difference in keys, order or quoting shows as a difference in text.
 */
#include "cmd/config.h"

#include <gtest/gtest.h>

#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"
#include "yaml/yaml.h"

namespace tarnwick::cmd {
namespace {

TEST(DefaultConfig, IsTheWritersLayoutOfTheRecords) {
  Result<std::string> text = yaml::Write(ConfigNode(DefaultConfig()));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            "azure:\n"
            "    subscription: \"\"\n"
            "    migrate:\n"
            "        source: \"\"\n"
            "        destination: \"\"\n"
            "    export:\n"
            "        name: \"\"\n"
            "        output: secrets.json\n");
  EXPECT_EQ(text->size(), 142u);
  // ReadConfig answers a file equal to this constant with ConfigNode(DefaultConfig()), so a field
  // added to the records has to be added to the constant too.
  EXPECT_EQ(*text, kDefaultConfigText);
}

// The default file is recognised without the parser; its tree must be the one the
// parser makes of the same content (here with its top key in capitals, which the
// parser path lowers).
TEST(ReadConfig, DefaultFileGivesTheParsersTree) {
  // "azure:" is six characters, so substr(6) starts at the line feed after it. The changed text no
  // longer equals the default, which sends ReadConfig through the parser and LowerKeys.
  const std::string capitalised = "AZURE:" + std::string(kDefaultConfigText.substr(6));
  for (const std::string& text : {std::string(kDefaultConfigText), capitalised}) {
    SCOPED_TRACE(text);
    sys::ScratchDir dir;
    ASSERT_TRUE(sys::WriteWholeFile(dir.Path("config.yaml"), text, 0644).has_value());
    Result<yaml::Document> config = ReadConfig(dir.path());
    ASSERT_TRUE(config.has_value()) << config.error().message();
    Result<std::string> written = yaml::Write(*config);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, kDefaultConfigText);
  }
}

TEST(DefaultConfig, FieldsWithTextStayPlainUnlessTheyWouldReadBackAsAnotherType) {
  Config config = DefaultConfig();
  config.Azure.Subscription = "sub-1";
  // Unquoted, true would read back as a boolean and 12 as an integer, so the writer has to quote
  // both; sub-1 can only be a string.
  config.Azure.Migrate.Source = "true";
  config.Azure.Export.Name = "12";
  Result<std::string> text = yaml::Write(ConfigNode(config));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            "azure:\n"
            "    subscription: sub-1\n"
            "    migrate:\n"
            "        source: \"true\"\n"
            "        destination: \"\"\n"
            "    export:\n"
            "        name: \"12\"\n"
            "        output: secrets.json\n");
}

}  // namespace
}  // namespace tarnwick::cmd
