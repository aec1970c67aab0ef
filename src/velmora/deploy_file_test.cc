#include "velmora/deploy_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"
#include "yaml/testing/builders.h"
#include "yaml/yaml.h"

namespace tarnwick::velmora {
namespace {

class DeployFileTest : public ::testing::Test {
 protected:
  // The names in the test's directory, one a line, sorted: no temporary file
  // may be left there.
  std::string Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const std::string& name : names) lines += name + "\n";
    return lines;
  }

  sys::ScratchDir dir_{"deploy-file-test"};
  const std::string path_ = dir_.Path("deploy.yaml");
};

// The deploy file at path_, holding `text`, after the steps of
// UpdateDeployFileTag with the new tag `tag`; or the failing step's message,
// the file then checked to be as it was.
std::string Updated(const std::string& path, const std::string& text, const std::string& tag) {
  EXPECT_TRUE(sys::WriteWholeFile(path, text, 0644).has_value());
  auto failed = [&](const Error& error) {
    EXPECT_EQ(sys::ReadWholeFile(path).value(), text) << "the file changed";
    return error.message();
  };
  Result<yaml::Document> tree = parseDeployFile(path);
  if (!tree) return failed(tree.error());
  Result<yaml::Node*> image = findImageNode(*tree);
  if (!image) return failed(image.error());
  Result<yaml::Node*> tagNode = findTagNode(*tree, **image);
  if (!tagNode) return failed(tagNode.error());
  SetTagValue(*tree, **tagNode, tag);
  Result<void> written = writeDeployFile(path, *tree);
  if (!written) return failed(written.error());
  return sys::ReadWholeFile(path).value();
}

struct UpdateCase {
  const char* name;
  std::string input;
  std::string tag;
  std::string output;  // the file afterwards, or the error's text
};

void RunUpdateCases(const std::string& path, const std::vector<UpdateCase>& cases) {
  for (const UpdateCase& c : cases) {
    EXPECT_EQ(Updated(path, c.input, c.tag), c.output) << "case: " << c.name;
  }
}

TEST_F(DeployFileTest, OnlyTheTagChangesAndTheFileTakesTheWritersLayout) {
  RunUpdateCases(path_, {
                            {"a deploy file",
                             "image:\n"
                             "  repository: shop/api\n"
                             "  tag: '1.4.2'    # set by the release job\n"
                             "env:\n"
                             "  - name: LOG_LEVEL\n"
                             "    value: info\n",
                             "1.4.3",
                             "image:\n"
                             "    repository: shop/api\n"
                             "    tag: '1.4.3' # set by the release job\n"
                             "env:\n"
                             "    - name: LOG_LEVEL\n"
                             "      value: info\n"},
                        });
}

// The tag is the value of the first key "tag" of the value of the first
// top-level key "image"; aliases and merged keys are not followed.
TEST_F(DeployFileTest, WhereTheTagIsFound) {
  RunUpdateCases(
      path_,
      {
          {"image after other keys", "name: api\nimage:\n  repository: x\n  tag: a\n", "b",
           "name: api\nimage:\n    repository: x\n    tag: b\n"},
          {"quoted keys match", "\"image\":\n  'tag': a\n", "b", "\"image\":\n    'tag': b\n"},
          {"the first image key wins", "image:\n  repository: x\nimage:\n  tag: a\n", "b",
           "tag node not found"},
          {"the first tag key wins", "image:\n  tag: a\n  tag: c\n", "b",
           "image:\n    tag: b\n    tag: c\n"},
          {"empty file", "", "b", "invalid YAML document"},
          {"only a comment", "# only a comment\n", "b", "invalid YAML document"},
          {"a scalar document", "just a scalar\n", "b", "root node is not a mapping"},
          {"a sequence document", "- image\n- tag\n", "b", "root node is not a mapping"},
          {"image below the top level", "template:\n  image:\n    tag: a\n", "b",
           "image node not found"},
          {"image is a scalar", "image: shop/api:1.4.2\n", "b", "image node is not a mapping"},
          {"image is a sequence", "image: [a, b]\n", "b", "image node is not a mapping"},
          {"image is an alias", "base: &b\n  tag: a\nimage: *b\n", "b",
           "image node is not a mapping"},
          {"tag only in a merged mapping", "base: &b\n  tag: a\nimage:\n  <<: *b\n", "b",
           "tag node not found"},
          {"tag below the image's mapping", "image:\n  container:\n    tag: a\n", "b",
           "tag node not found"},
          {"the second document is not looked at", "a: 1\n---\nimage:\n  tag: a\n", "b",
           "image node not found"},
      });
}

// The new text keeps the old value's style, explicit tag, anchor, comments and
// type: the writer states a type that the text no longer resolves to.
TEST_F(DeployFileTest, HowTheNewTagIsWritten) {
  RunUpdateCases(
      path_,
      {
          {"plain string stays plain", "image:\n  tag: latest\n", "v1.4.3",
           "image:\n    tag: v1.4.3\n"},
          {"double-quoted stays", "image:\n  tag: \"1.4.2\"\n", "v1.4.3",
           "image:\n    tag: \"v1.4.3\"\n"},
          {"single-quoted stays", "image:\n  tag: '1.4.2'\n", "v1.4.3",
           "image:\n    tag: 'v1.4.3'\n"},
          {"literal stays", "image:\n  tag: |-\n    1.4.2\n", "v1.4.3",
           "image:\n    tag: |-\n        v1.4.3\n"},
          {"explicit str tag kept", "image:\n  tag: !!str 1.4.2\n", "v1.4.3",
           "image:\n    tag: !!str v1.4.3\n"},
          {"anchor kept", "image:\n  tag: &current 1.4.2\nother: *current\n", "v1.4.3",
           "image:\n    tag: &current v1.4.3\nother: *current\n"},
          {"empty value keeps its null type", "image:\n  tag:\n", "v1.4.3",
           "image:\n    tag: !!null v1.4.3\n"},
          {"int keeps its type", "image:\n  tag: 12\n", "v1.4.3",
           "image:\n    tag: !!int v1.4.3\n"},
          {"float keeps its type", "image:\n  tag: 1.2\n", "v1.4.3",
           "image:\n    tag: !!float v1.4.3\n"},
          {"comment kept", "image:\n  tag: x   # c\n", "v1.4.3", "image:\n    tag: v1.4.3 # c\n"},
          {"mapping value unchanged", "image:\n  tag:\n    a: 1\n", "v1.4.3",
           "image:\n    tag:\n        a: 1\n"},
          // A string whose new text reads as another type is double-quoted.
          {"string given a number", "image:\n  tag: latest\n", "12", "image:\n    tag: \"12\"\n"},
          {"string given a bool", "image:\n  tag: latest\n", "true", "image:\n    tag: \"true\"\n"},
          {"float given a version", "image:\n  tag: 1.2\n", "1.4.3",
           "image:\n    tag: !!float 1.4.3\n"},
          {"float given a float", "image:\n  tag: 1.2\n", "2.5", "image:\n    tag: 2.5\n"},
          {"single-quoted given a bool", "image:\n  tag: '1.2'\n", "true",
           "image:\n    tag: 'true'\n"},
          // Text that cannot be plain is quoted, the type written where needed.
          {"string that cannot be plain", "image:\n  tag: latest\n", "a: b",
           "image:\n    tag: 'a: b'\n"},
          {"int that cannot be plain", "image:\n  tag: 12\n", "#1",
           "image:\n    tag: !!int '#1'\n"},
          // An alias gets the text as its anchor name, which must be a valid one.
          {"alias given a version", "x: &a 1\nimage:\n  tag: *a\n", "1.4.3",
           "error marshaling deploy file: yaml: alias value must contain alphanumerical "
           "characters only"},
          {"alias given a name", "x: &a 1\nimage:\n  tag: *a\n", "b",
           "error marshaling deploy file: written text does not read back: yaml: unknown "
           "anchor 'b' referenced"},
      });
}

// Trees that Read never makes, whose text the writer produces all the same:
// the read-back stops them before the file is touched.
TEST_F(DeployFileTest, TextThatDoesNotReadBackLeavesTheFileAlone) {
  // A value of no kind at all is written as nothing, which reads back as a
  // null scalar.
  // The tree of a document whose root maps "k" to `value` (made by `make`).
  auto tree = [](auto make) {
    yaml::Document d;
    yaml::Node value = make(d);
    d.SetTop(NewDocument(d, d.NewMapping({d.NewString("k"), value})));
    return d;
  };
  const yaml::Document trees[] = {
      tree([](yaml::Document&) { return yaml::Node{}; }),
      // An alias to an anchor that the text does not define does not read.
      tree([](yaml::Document& d) { return NewAlias(d, "nowhere"); }),
      tree([](yaml::Document& d) { return d.NewString("v"); }),
  };
  struct Case {
    const char* name;
    const yaml::Document* tree;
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
    EXPECT_EQ(Entries(), "deploy.yaml\n");
  }
}

TEST_F(DeployFileTest, ATreeTooDeepToWriteLeavesTheFileAlone) {
  yaml::Document d;
  yaml::Node deep = d.NewScalar("a");
  for (int i = 0; i <= sys::kMaxYamlDepth; ++i) deep = NewSequence(d, {deep});
  d.SetTop(NewDocument(d, deep));
  ASSERT_TRUE(sys::WriteWholeFile(path_, "old\n", 0644).has_value());
  Result<void> written = writeDeployFile(path_, d);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(),
            "error marshaling deploy file: yaml: collections nested more than 10000 levels deep");
  EXPECT_EQ(sys::ReadWholeFile(path_).value(), "old\n");
  EXPECT_EQ(Entries(), "deploy.yaml\n");
}

}  // namespace
}  // namespace tarnwick::velmora
