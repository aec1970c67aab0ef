// Properties over a corpus of realistic files (testdata/*.yaml): the written
// text reads back to the same tree, and writing that tree again gives the same
// bytes. Files with a matching .out file must also produce exactly that text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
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
    EXPECT_TRUE(ReadsAs(*text, *doc).value());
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

std::string Numbered(std::string_view before, int i, std::string_view after) {
  std::string text(before);
  text += std::to_string(i);
  text += after;
  return text;
}

// Texts large enough that the node array is backed in steps while it fills,
// some denser in nodes than the room that a text's size reserves, so that the
// array also moves to a larger one: every node keeps its place and value.
TEST(RoundTripTest, LargeTextsKeepEveryNode) {
  struct Row {
    const char* name;
    std::string (*item)(int i);  // the text of item i
    const char* before;          // around the items
    const char* after;
    size_t nodes_per_item;
  };
  const Row rows[] = {
      {"block sequence", [](int i) { return Numbered("- item", i, "\n"); }, "", "", 1},
      {"block mapping", [](int i) { return Numbered("k", i, ": v\n"); }, "", "", 2},
      {"flow sequence of one-letter items", [](int i) { return std::string(i == 0 ? "a" : ", a"); },
       "[", "]\n", 1},
  };
  constexpr int kItems = 60000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = row.before;
    for (int i = 0; i < kItems; ++i) text += row.item(i);
    text += row.after;
    Result<Document> doc = Read(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const Node& root = doc->Children(doc->top())[0];
    std::span<const Node> items = doc->Children(root);
    ASSERT_EQ(items.size(), kItems * row.nodes_per_item);
    EXPECT_EQ(Write(*doc).value(), text);
  }
}

// The dump without style flags: what a reader of the file sees (kinds, tags,
// texts, anchors, comments), not how the writer quoted it.
std::string Content(const Document& d, const Node& n, int depth = 0) {
  std::string out(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(static_cast<int>(n.kind)) + " " + std::string(d.Tag(n)) + " [" +
         std::string(d.Value(n)) + "] &" + std::string(d.Anchor(n)) + " h[" +
         std::string(d.Comment(n, CommentPlace::kHead)) + "] l[" +
         std::string(d.Comment(n, CommentPlace::kLine)) + "] f[" +
         std::string(d.Comment(n, CommentPlace::kFoot)) + "]\n";
  for (const Node& c : d.Children(n)) out += Content(d, c, depth + 1);
  return out;
}

std::string Content(const Document& d) { return Content(d, d.top()); }

// Small random edits of the corpus files (characters and tokens that matter
// to YAML): whatever reads without error must be written to text that reads
// back to the same content, and a second write must give the same bytes.
TEST(RoundTripTest, EditedCorpusReadsBackToTheSameContent) {
  std::vector<std::string> files;
  for (const auto& path : Corpus()) files.push_back(ReadFile(path));
  static constexpr std::string_view kTokens[] = {
      " ",    "\n",   "#", " #", ":",   ": ",           "- ",      "? ",     "[",
      "]",    "{",    "}", ",",  "&a ", "*a",           "!",       "!!str ", "|",
      "|-\n", ">+\n", "'", "\"", "\\",  "%23",          "---\n",   "...\n",  "\t",
      "\r\n", "~",    "0", "x",  "é",   "\xEF\xBB\xBF", "\xC2\x85"};
  std::mt19937 rng(20261215);
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = files[rng() % files.size()];
    for (int edits = 1 + rng() % 4; edits > 0; --edits) {
      size_t pos = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.erase(pos, 1 + rng() % 3);
          break;
        case 1:
          text.insert(pos, kTokens[rng() % std::size(kTokens)]);
          break;
        default:
          if (pos < text.size()) text[pos] = kTokens[rng() % std::size(kTokens)][0];
      }
    }
    auto doc = Read(text);
    if (!doc) continue;
    ++read;
    auto first = Write(*doc);
    if (!first) {
      // The reader makes no tree that the writer refuses.
      ADD_FAILURE() << first.error().message() << "\n" << text;
      continue;
    }
    auto again = Read(*first);
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\ninput:\n"
                                   << text << "\nwritten:\n"
                                   << *first;
    EXPECT_EQ(Content(*again), Content(*doc)) << "input:\n" << text << "\nwritten:\n" << *first;
    auto second = Write(*again);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first) << "input:\n" << text;
  }
  // Most edits still read; the test must not pass on errors alone.
  EXPECT_GT(read, 1000);
}

}  // namespace
}  // namespace tarnwick::yaml
