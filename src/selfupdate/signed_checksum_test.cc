/*
 * Tests the signature's address, the name check and a failed request, all without reaching a
 * server. The name check runs over a table of checksum texts with the exact message expected for
 * each. The request test sends the HTTP client to a proxy where nothing listens, so it covers the
 * path only up to the download.
 */
#include "selfupdate/signed_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

TEST(SignatureAddress, IsTheChecksumsWithSig) {
  EXPECT_EQ(SignatureAddress("https://h/v1.0.0/tarnwick_1.0.0_linux_amd64.tar.gz.sha256"),
            "https://h/v1.0.0/tarnwick_1.0.0_linux_amd64.tar.gz.sha256.sig");
}

TEST(CheckChecksumNamesAsset, ASha256sumLineMustNameTheArchive) {
  // Any 64 characters serve as a digest, since the name check looks at their number alone.
  const std::string digest(64, 'a');
  const std::string asset = "tarnwick_1.2.0_linux_amd64.tar.gz";
  // The near misses turn on position 64, where two spaces must start. With one space, or with a
  // digest of 63 characters, that position holds a single space followed by the "t" of the name,
  // so the text passes unchecked.
  struct Case {
    std::string checksum;
    std::string error;  // empty: passes on (to the digest comparison)
  } cases[] = {
      {digest + "  " + asset + "\n", ""},
      {" \t" + digest + "  " + asset + "\r\n", ""},
      {digest + "  tarnwick_1.1.0_linux_amd64.tar.gz\n",
       "Signed checksum is for another archive: tarnwick_1.1.0_linux_amd64.tar.gz, not " + asset},
      {digest + "  ./" + asset,
       "Signed checksum is for another archive: ./" + asset + ", not " + asset},
      {digest + "  " + asset + "\n" + digest + "  other.tar.gz\n",
       "Signed checksum is for another archive: " + asset + "\\n" + digest +
           "  other.tar.gz, not " + asset},
      {digest + "  \x1b[2J", "Signed checksum is for another archive: \\x1b[2J, not " + asset},
      // Not a sha256sum line: the digest comparison refuses it.
      {"", ""},
      {digest, ""},
      {digest + "  ", ""},
      {digest + " " + asset, ""},
      {digest.substr(1) + "  " + asset, ""},
      {"<html>Not Found</html>", ""},
  };
  for (const Case& c : cases) {
    Result<void> checked = CheckChecksumNamesAsset(c.checksum, asset);
    // Success is turned into an empty string, so one comparison covers both outcomes and a case
    // that expects an error cannot pass by succeeding.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.checksum;
  }
}

TEST(VerifyChecksumSignature, AFailedRequestIsReturnedInItsOwnWords) {
  UseUnreachableProxy();
  // The request fails before the key is used, so its contents do not matter.
  SignifyPublicKey key;
  Result<void> verified = VerifyChecksumSignature(
      "https://github.com/velmora/tarnwick/releases/download/v1.4.0/x.tar.gz.sha256", "text",
      "x.tar.gz", key);
  ASSERT_FALSE(verified);
  const std::string prefix =
      "Error downloading signature: Get \"https://github.com/velmora/tarnwick/releases/download/"
      "v1.4.0/x.tar.gz.sha256.sig\": ";
  EXPECT_TRUE(verified.error().message().starts_with(prefix)) << verified.error().message();
  EXPECT_GT(verified.error().message().size(), prefix.size()) << "the cause is missing";
}

}  // namespace
}  // namespace tarnwick::selfupdate
