// Properties over a corpus of realistic files (testdata/*.yaml): the written
// text reads back to the same tree, and writing that tree again gives the same
// bytes. Files with a matching .out file must also produce exactly that text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "yaml/test_util.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::filesystem::path> Corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_YAML_TESTDATA)) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RoundTripTest, CorpusIsThere) { EXPECT_GE(Corpus().size(), 5u); }

TEST(RoundTripTest, WrittenTextReadsBackToTheSameTree) {
  for (const auto& path : Corpus()) {
    SCOPED_TRACE(path.filename().string());
    auto doc = Read(ReadFile(path));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    auto text = Write(*doc);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    auto again = Read(*text);
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\n" << *text;
    EXPECT_EQ(Dump(*again), Dump(*doc));
  }
}

TEST(RoundTripTest, WritingTwiceGivesTheSameBytes) {
  for (const auto& path : Corpus()) {
    SCOPED_TRACE(path.filename().string());
    auto doc = Read(ReadFile(path));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    auto first = Write(*doc);
    ASSERT_TRUE(first.has_value());
    auto again = Read(*first);
    ASSERT_TRUE(again.has_value());
    auto second = Write(*again);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
  }
}

TEST(RoundTripTest, ExpectedTexts) {
  int compared = 0;
  for (const auto& path : Corpus()) {
    auto expected = path;
    expected.replace_extension(".out");
    if (!std::filesystem::exists(expected)) continue;
    SCOPED_TRACE(path.filename().string());
    auto doc = Read(ReadFile(path));
    ASSERT_TRUE(doc.has_value());
    auto text = Write(*doc);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, ReadFile(expected));
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace tarnwick::yaml
