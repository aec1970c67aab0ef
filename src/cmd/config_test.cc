#include "cmd/config.h"

#include <gtest/gtest.h>

#include "yaml/yaml.h"

namespace tarnwick::cmd {
namespace {

TEST(DefaultConfig, IsTheWritersLayoutOfTheRecords) {
  Result<std::string> text = DefaultConfigText();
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
}

TEST(DefaultConfig, FieldsWithTextStayPlainUnlessTheyWouldReadBackAsAnotherType) {
  Config config = DefaultConfig();
  config.Azure.Subscription = "sub-1";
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
