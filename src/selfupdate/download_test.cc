/*
 * Tests the download step's helpers on fixed texts and small files, and the steps that use the
 * network only in their failing form. Addresses and checksum comparison need no set-up, hashing
 * works on files in a TempDir, and the last test sends requests to a proxy that cannot be reached.
 * Messages are compared literally, because they are the text the user sees.
 */
#include "selfupdate/download.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "selfupdate/release.h"
#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

TEST(Addresses, PutTheVBackInFrontOfTheVersion) {
  EXPECT_EQ(assetName("1.4.0"), "tarnwick_1.4.0_linux_amd64.tar.gz");
  EXPECT_EQ(ArchiveAddress("1.4.0", assetName("1.4.0")),
            "https://github.com/velmora/tarnwick/releases/download/v1.4.0/"
            "tarnwick_1.4.0_linux_amd64.tar.gz");
  // An empty version is not refused at this level; it just leaves its places in the address blank.
  // DownloadArchive and VerifyChecksum check the version themselves.
  EXPECT_EQ(ChecksumAddress("", assetName("")),
            "https://github.com/velmora/tarnwick/releases/download/v/"
            "tarnwick__linux_amd64.tar.gz.sha256");
}

// White space around the line may be anything Unicode counts as such, but inside it nothing may
// vary: a single blank, a "./" before the name or uppercase digits make it fail.
TEST(CompareChecksum, AcceptsOnlyTheExactLineAroundWhiteSpace) {
  const std::string digest(64, 'a');
  const std::string name = "tarnwick_1.0.0_linux_amd64.tar.gz";
  const std::string line = digest + "  " + name;
  struct Case {
    std::string published;
    bool same;
  } cases[] = {
      {line, true},
      {line + "\n", true},
      {line + "\r\n", true},
      {"\t " + line + " \v\f", true},
      {"\u00a0\u2000\u200a" + line + "\u2028\u2029\u202f\u205f\u3000\u1680\u0085", true},
      {line + "\u200b", false},  // zero-width space is not white space
      {line + "\xa0", false},    // a lone continuation byte is not a character
      {digest + " " + name, false},
      {digest + "  ./" + name, false},
      {std::string(64, 'A') + "  " + name, false},
      {digest, false},
      {"", false},
  };
  for (const Case& c : cases) {
    Result<void> result = CompareChecksum(c.published, digest, name);
    EXPECT_EQ(result.has_value(), c.same) << c.published;
  }
}

TEST(CompareChecksum, MismatchMessageShowsBothLinesAligned) {
  // The published text loses its outer blanks and line feed, while the two blanks between digest
  // and name stay.
  Result<void> result = CompareChecksum("  deadbeef  x.tar.gz\n", "0123", "x.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Checksum mismatch!\nExpected: deadbeef  x.tar.gz\nActual:   0123  x.tar.gz");
}

// Both texts hold what the network sent (the asset's name holds the version):
// their non-printable characters are escaped, so the message keeps its three lines.
TEST(CompareChecksum, MismatchMessageEscapesTheTextsItShows) {
  // The final line break is trimmed away, but the line feed between "ab" and "cd" is inside the
  // text and shows up as \n.
  Result<void> result = CompareChecksum("\x1b[2Jab\ncd\r\n", "0123", "x\x1b.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Checksum mismatch!\nExpected: \\x1b[2Jab\\ncd\nActual:   0123  x\\x1b.tar.gz");
}

TEST(FileSHA256, KnownDigests) {
  TempDir dir;
  // "abc" and the empty input are widely published SHA-256 examples, so these values do not depend
  // on this code.
  Result<std::string> abc = fileSHA256(dir.Write("abc", "abc"));
  ASSERT_TRUE(abc) << abc.error().message();
  EXPECT_EQ(*abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Result<std::string> empty = fileSHA256(dir.Write("empty", ""));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than one read: the digest streams over pieces.
  std::string big(3 << 20, 'x');
  Result<std::string> streamed = fileSHA256(dir.Write("big", big));
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(*streamed, "3bea8a9a07c1e8dcaa4c1b816815c35a29b4fb585ba6ecc70ea44840a794cfb3");
}

TEST(FileSHA256, FailsWhenTheFileCannotBeReadWithNoDigest) {
  TempDir dir;
  Result<std::string> missing = fileSHA256(dir.path() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + dir.path() + "/missing: no such file or directory");
  // On Linux a directory can be opened for reading, so the failure comes from the read and the
  // message begins with "read", not "open".
  Result<std::string> directory = fileSHA256(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path() + ": is a directory");
}

// The steps hand a failed request back, in the words the user sees, instead of
// ending the process; the archive's step has then written nothing.
TEST(UpdateSteps, AFailedRequestIsReturnedInTheStepsWords) {
  // Must come before the table below, whose initialisers already send the requests.
  UseUnreachableProxy();
  TempDir work;
  // Generic, because the steps return different Result types; a step that succeeds gives a text
  // matching no prefix.
  auto failure = [](const auto& result) {
    return result ? std::string("(succeeded)") : result.error().message();
  };
  // The archive named in the last row does not exist, yet the error is about downloading, since
  // the checksum is fetched before the file is opened.
  struct Case {
    std::string message;
    std::string prefix;
  } cases[] = {
      {failure(GetLatestVersion()),
       "Error checking version: Get "
       "\"https://api.github.com/repos/velmora/tarnwick/releases/latest\": "},
      {failure(DownloadArchive(work.path(), "1.4.0")),
       "Error downloading update: Get \"https://github.com/velmora/tarnwick/releases/download/"
       "v1.4.0/tarnwick_1.4.0_linux_amd64.tar.gz\": "},
      {failure(VerifyChecksum(work.path() + "/archive.tar.gz", "1.4.0")),
       "Error downloading checksum: Get \"https://github.com/velmora/tarnwick/releases/download/"
       "v1.4.0/archive.tar.gz.sha256\": "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.message.starts_with(c.prefix)) << c.message;
    // The prefix alone would pass the check above, so this one makes sure a cause follows it.
    EXPECT_GT(c.message.size(), c.prefix.size()) << "the cause is missing";
  }
  // ArchiveWriter creates its file only when a response arrives, so a failed request leaves the
  // directory empty.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
}  // namespace tarnwick::selfupdate
