/*
 * Checks that ReadsAs, which compares a text with a tree while parsing it, agrees with Read on
 * errors and on carriage returns, however the text is cut into pieces, and that it passes on an
 * error of the text reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "yaml/test_util.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

TEST(ReadsAsTest, TextThatDoesNotReadFailsAsReadFails) {
  Document doc = Read("k: v\n").value();
  // The text starting with `x` already differs from the tree at its first key, yet its stray "]"
  // must still be reported.
  for (std::string_view text : {"k: [v\n", "k: v\n  j: w\n", "k: *nowhere\n", "k: v\nbad\n",
                                "x: 1\nk: v\n]\n", "k: v\r\n\r\r\nj: \xff\n",
                                // libyaml reads ahead: a control character
                                // further on is found before the error of
                                // the line that comes first.
                                "k: v\n  j: w\n\x01\n"}) {
    Result<Document> read = Read(std::string(text));
    ASSERT_FALSE(read.has_value()) << text;
    Result<bool> same = ReadsAs(text, doc);
    ASSERT_FALSE(same.has_value()) << text;
    EXPECT_EQ(same.error().message(), read.error().message());
    for (size_t piece : {1, 2, 7}) {
      same = ReadsAs(InPieces(text, piece), doc);
      ASSERT_FALSE(same.has_value()) << text;
      EXPECT_EQ(same.error().message(), read.error().message()) << piece;
    }
  }
}

TEST(ReadsAsTest, TextInPiecesWithCarriageReturnsReadsAsTheWholeText) {
  std::string_view text = "a: 'x\r\n\r\n  y'\rb: |\r\n  one\r\r\n  two\r\nc: [1,\r 2]\r\n";
  Document doc = Read(std::string(text)).value();
  // In pieces of 1 every "\r\n" is split between two reads and must still count as one line end;
  // 64 holds the whole text.
  for (size_t piece : {1, 2, 3, 64}) EXPECT_TRUE(ReadsAs(InPieces(text, piece), doc).value());
  // Only `a` differs: the quoted text folds to "x\ny".
  Document other = Read("a: x\nb: \"one\\n\\ntwo\\n\"\nc: [1, 2]\n").value();
  EXPECT_FALSE(ReadsAs(InPieces(text, 5), other).value());
}

TEST(ReadsAsTest, AFailureOfTheTextReaderIsReturnedAsItIs) {
  Document doc = Read("k: v\n").value();
  Result<bool> same = ReadsAs(
      [](size_t offset, char* buffer, size_t size) -> Result<size_t> {
        // The first call yields one byte, so the failure comes at offset 1, after a successful
        // read.
        if (offset > 0) return Fail("read deploy.yaml: input/output error");
        buffer[0] = 'k';
        return 1;
      },
      doc);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message(), "read deploy.yaml: input/output error");
}

}  // namespace
}  // namespace tarnwick::yaml
