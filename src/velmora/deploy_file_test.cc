#include "velmora/deploy_file.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "yaml/yaml.h"

namespace tarnwick::velmora {
namespace {

class DeployFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/deploy-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/deploy.yaml";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string dir_;
  std::string path_;
};

// Trees that Read never makes, whose text the writer produces all the same:
// the read-back stops them before the file is touched.
TEST_F(DeployFileTest, TextThatDoesNotReadBackLeavesTheFileAlone) {
  // A value of no kind at all is written as nothing, which reads back as a
  // null scalar.
  yaml::Node no_kind = yaml::NewMapping();
  yaml::AppendPair(no_kind, yaml::NewString("k"), yaml::Node{});
  // An alias to an anchor that the text does not define does not read.
  yaml::Node dangling = yaml::NewMapping();
  yaml::Node alias;
  alias.kind = yaml::Kind::kAlias;
  alias.value = "nowhere";
  yaml::AppendPair(dangling, yaml::NewString("k"), std::move(alias));
  yaml::Node fine = yaml::NewMapping();
  yaml::AppendPair(fine, yaml::NewString("k"), yaml::NewString("v"));
  const yaml::Node trees[] = {yaml::NewDocument(std::move(no_kind)),
                              yaml::NewDocument(std::move(dangling)),
                              yaml::NewDocument(std::move(fine))};
  struct Case {
    const char* name;
    const yaml::Node* tree;
    std::string error;
  } cases[] = {
      {"reads back as other data", &trees[0],
       "error marshaling deploy file: written text does not read back"},
      {"does not read back at all", &trees[1],
       "error marshaling deploy file: written text does not read back: yaml: unknown anchor "
       "'nowhere' referenced"},
      {"reads back", &trees[2], ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sys::WriteWholeFile(path_, "old\n", 0644).has_value());
    Result<void> written = writeDeployFile(path_, *c.tree);
    if (c.error.empty()) {
      ASSERT_TRUE(written.has_value()) << written.error().message();
      EXPECT_EQ(sys::ReadWholeFile(path_).value(), "k: v\n");
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().message(), c.error);
      EXPECT_EQ(sys::ReadWholeFile(path_).value(), "old\n");
    }
  }
}

TEST_F(DeployFileTest, ATreeTooDeepToWriteLeavesTheFileAlone) {
  yaml::Node deep = yaml::NewScalar("a");
  for (int i = 0; i <= yaml::kMaxDepth; ++i) {
    yaml::Node s = yaml::NewSequence();
    s.content.push_back(std::move(deep));
    deep = std::move(s);
  }
  ASSERT_TRUE(sys::WriteWholeFile(path_, "old\n", 0644).has_value());
  Result<void> written = writeDeployFile(path_, yaml::NewDocument(std::move(deep)));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(),
            "error marshaling deploy file: yaml: collections nested more than 10000 levels deep");
  EXPECT_EQ(sys::ReadWholeFile(path_).value(), "old\n");
}

}  // namespace
}  // namespace tarnwick::velmora
