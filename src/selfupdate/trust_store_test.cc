/*
 * Tests the choice of trust store against places inside a scratch directory, so the certificates
 * of the machine running the tests have no influence. Each test first creates the files, links or
 * directories it needs, then calls the fixture's Find, which passes those places in a fixed order.
 * The last test leaves the file system alone and checks the built-in defaults.
 */
#include "selfupdate/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "selfupdate/test_util.h"

namespace tarnwick::selfupdate {
namespace {

// Three bundle places and a certificate directory inside a scratch directory,
// each made only where a case asks for it.
class TrustStoreTest : public ::testing::Test {
 protected:
  std::string Place(const std::string& name) const { return dir_.Path(name); }

  // The pointers in bundles refer to the strings in paths_, so paths_ is filled completely before
  // the first c_str() is taken; growing it afterwards could leave them dangling.
  Result<TrustStore> Find(const std::string& env_file = "", const std::string& env_dir = "") {
    paths_ = {Place("debian.crt"), Place("fedora.crt"), Place("suse.pem")};
    std::vector<const char*> bundles;
    for (const std::string& p : paths_) bundles.push_back(p.c_str());
    directory_ = Place("certs");
    return FindTrustStore(env_file, env_dir, bundles, directory_.c_str());
  }

  TempDir dir_;
  std::vector<std::string> paths_;
  std::string directory_;
};

TEST_F(TrustStoreTest, FirstBundleThatIsAFileAndTheDirectory) {
  // With debian.crt missing and fedora.crt a directory, the search passes over two places before
  // it stops at the third.
  dir_.Write("suse.pem", "x");
  ASSERT_EQ(mkdir(Place("fedora.crt").c_str(), 0755), 0);  // a directory is no bundle
  ASSERT_EQ(mkdir(Place("certs").c_str(), 0755), 0);
  Result<TrustStore> found = Find();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->file, Place("suse.pem"));
  EXPECT_EQ(found->dir, Place("certs"));

  // suse.pem is still there, but debian.crt comes earlier in the order and wins as soon as it
  // exists.
  dir_.Write("debian.crt", "x");
  found = Find();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->file, Place("debian.crt"));
}

TEST_F(TrustStoreTest, BundleThroughALinkAndNoDirectory) {
  dir_.Write("elsewhere.pem", "x");
  ASSERT_EQ(symlink(Place("elsewhere.pem").c_str(), Place("fedora.crt").c_str()), 0);
  // This link leads nowhere, so the first place counts as absent and the search goes on to
  // fedora.crt, whose link ends at a regular file.
  ASSERT_EQ(symlink(Place("missing").c_str(), Place("debian.crt").c_str()), 0);
  dir_.Write("certs", "a file, not a directory");
  Result<TrustStore> found = Find();
  ASSERT_TRUE(found) << found.error().message();
  // The result is the path of the link as it was listed, not the file it leads to.
  EXPECT_EQ(found->file, Place("fedora.crt"));
  EXPECT_EQ(found->dir, "");
}

TEST_F(TrustStoreTest, DirectoryAlone) {
  // No bundle exists here, which shows that a directory without a file is a success and leaves the
  // file empty.
  ASSERT_EQ(mkdir(Place("certs").c_str(), 0755), 0);
  Result<TrustStore> found = Find();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->file, "");
  EXPECT_EQ(found->dir, Place("certs"));
}

// Each variable replaces its own kind only, unchecked.
TEST_F(TrustStoreTest, EnvironmentFirst) {
  dir_.Write("debian.crt", "x");
  ASSERT_EQ(mkdir(Place("certs").c_str(), 0755), 0);
  // The first two members are the input and the last two the expected result. In the first case
  // only the file is given, so the directory is still looked up and found; the second case is the
  // reverse.
  struct Case {
    std::string env_file, env_dir, file, dir;
  } cases[] = {
      {"/nowhere/ca.pem", "", "/nowhere/ca.pem", Place("certs")},
      {"", "/nowhere/dir", Place("debian.crt"), "/nowhere/dir"},
      {"/nowhere/ca.pem", "/nowhere/dir", "/nowhere/ca.pem", "/nowhere/dir"},
  };
  for (const Case& c : cases) {
    Result<TrustStore> found = Find(c.env_file, c.env_dir);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->file, c.file) << c.env_file << " " << c.env_dir;
    EXPECT_EQ(found->dir, c.dir) << c.env_file << " " << c.env_dir;
  }
}

TEST_F(TrustStoreTest, NothingFound) {
  // The scratch directory is still empty, so all four places fail, and the message must list them
  // in the order they were tried.
  Result<TrustStore> found = Find();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "no trusted certificates: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of " +
                Place("debian.crt") + ", " + Place("fedora.crt") + ", " + Place("suse.pem") +
                ", or the directory " + Place("certs") + " exists");
}

TEST(TrustStoreDefaults, PlacesOfTheMainFamilies) {
  // Order matters as well as content, since the first file found wins. Converting to std::string
  // makes the comparison go by text rather than by pointer.
  EXPECT_EQ(std::vector<std::string>(std::begin(kBundleFiles), std::end(kBundleFiles)),
            (std::vector<std::string>{"/etc/ssl/certs/ca-certificates.crt",
                                      "/etc/pki/tls/certs/ca-bundle.crt",
                                      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                                      "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}));
  EXPECT_STREQ(kCertificateDirectory, "/etc/ssl/certs");
}

}  // namespace
}  // namespace tarnwick::selfupdate
