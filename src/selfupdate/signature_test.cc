/*
 * Checks the parsing of signify files, the binary form of public keys and the verification of
 * signatures. Files written by signify itself show that the format is read as that tool writes it,
 * while keys made from fixed secrets give signatures over messages of the tests' choosing. The
 * refusal tables start from a good file, change it in one way per case and compare the exact
 * message, which also pins down the order in which the parser's checks answer.
 */
#include "selfupdate/signature.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/eddsa.h>

#include <string>
#include <vector>

namespace tarnwick::selfupdate {
namespace {

// A throwaway key made for this test by `signify-openbsd -G -n`, and its
// signature (`signify-openbsd -S`) of kMessage: what signify itself writes.
constexpr std::string_view kTestPublicKey =
    "untrusted comment: tarnwick unit test key public key\n"
    "RWSUle5Dz/rY1P/staeUEAc47qu2ZPP2XqCakIrVM2EBFlUt1szsOMpe\n";
constexpr std::string_view kTestSignature =
    "untrusted comment: verify with t.pub\n"
    "RWSUle5Dz/rY1IFIFd5laGJe3lOFOAbKMYdyAqW45bWk7qGFCy1fHvfOJwWZXMuSiD/hgIKJecRaoURRhAgef32eGs"
    "WxVrz8FAs=\n";
// Laid out as a line of a checksum file: 64 hexadecimal digits, two spaces, the file name and a
// line feed, which the signature covers too.
constexpr std::string_view kMessage =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  "
    "tarnwick_1.0.0_linux_amd64.tar.gz\n";
// Expected from the key file and the signature file alike, since a signature carries the number of
// the key that made it.
constexpr std::string_view kTestKeyNumber = "9495ee43cffad8d4";

// base64_encode_raw writes no terminating NUL, so the string is sized to exactly the encoded
// length.
std::string Base64(const std::string& bytes) {
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(text.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return text;
}

// Wraps any blob in a well-formed file, so that a case can get past the line and base64 checks and
// fail on the binary form itself.
std::string SignifyFile(const std::string& blob) {
  return "untrusted comment: made by the test\n" + Base64(blob) + "\n";
}

// A key pair of the test's own, from a fixed secret, with its key number.
struct TestKey {
  // The secret is the seed repeated in every byte. Ed25519 derives the public key and the
  // signature from it without randomness, so each run sees the same files.
  explicit TestKey(uint8_t seed, std::string number) : number(std::move(number)) {
    secret.fill(seed);
    ed25519_sha512_public_key(pub.data(), secret.data());
  }
  std::string PublicKeyFile() const {
    // 2 + 8 + 32 bytes, the size the parser asks for, provided `number` has its 8 bytes.
    return SignifyFile("Ed" + number + std::string(pub.begin(), pub.end()));
  }
  std::string SignatureFile(std::string_view message) const {
    std::array<uint8_t, ED25519_SIGNATURE_SIZE> signature;
    ed25519_sha512_sign(pub.data(), secret.data(), message.size(),
                        reinterpret_cast<const uint8_t*>(message.data()), signature.data());
    return SignifyFile("Ed" + number + std::string(signature.begin(), signature.end()));
  }

  std::array<uint8_t, ED25519_KEY_SIZE> secret;
  std::array<uint8_t, ED25519_KEY_SIZE> pub;
  std::string number;  // 8 bytes
};

// Both files must be ones that parse; refused files are tested through the parsers directly. Since
// this returns a value, the fatal ASSERT_TRUE cannot be used in it.
SignatureCheck Verify(std::string_view key_file, std::string_view signature_file,
                      std::string_view message) {
  Result<SignifyPublicKey> key = ParseSignifyPublicKey(key_file);
  EXPECT_TRUE(key) << key.error().message();
  Result<SignifySignature> signature = ParseSignifySignature(signature_file);
  EXPECT_TRUE(signature) << signature.error().message();
  return VerifySignature(*key, *signature, message);
}

TEST(Signature, SignifysOwnFilesVerify) {
  Result<SignifyPublicKey> key = ParseSignifyPublicKey(kTestPublicKey);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(KeyNumberText(key->key_number), kTestKeyNumber);
  Result<SignifySignature> signature = ParseSignifySignature(kTestSignature);
  ASSERT_TRUE(signature) << signature.error().message();
  EXPECT_EQ(KeyNumberText(signature->key_number), kTestKeyNumber);
  EXPECT_EQ(VerifySignature(*key, *signature, kMessage), SignatureCheck::kValid);
}

TEST(Signature, CoversExactlyTheMessagesBytes) {
  std::string message(kMessage);
  // The digest and the two spaces take 66 bytes and "tarnwick_" 9 more, so the version "1.0.0"
  // starts at byte 75.
  std::vector<std::string> others = {
      message.substr(0, message.size() - 1),  // without its line end
      message + "\n",
      std::string(message).replace(message.size() - 1, 1, "\r\n"),
      std::string(message).replace(0, 1, "f"),       // another digest
      std::string(message).replace(75, 5, "1.0.1"),  // another release's name
      "",
  };
  for (const std::string& other : others) {
    SignatureCheck verified = Verify(kTestPublicKey, kTestSignature, other);
    // Not kOtherKey: the key number in the signature still matches, and only the message differs.
    EXPECT_EQ(verified, SignatureCheck::kInvalid) << other;
  }
}

TEST(Signature, ADamagedSignatureFails) {
  Result<SignifyPublicKey> key = ParseSignifyPublicKey(kTestPublicKey);
  Result<SignifySignature> signature = ParseSignifySignature(kTestSignature);
  ASSERT_TRUE(key && signature);
  // The first and last byte of each 32-byte half of the signature, so that damage to either half
  // is covered.
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    SignifySignature damaged = *signature;
    damaged.signature[at] ^= 0x01;
    SignatureCheck verified = VerifySignature(*key, damaged, kMessage);
    EXPECT_EQ(verified, SignatureCheck::kInvalid) << at;
  }
  SignifyPublicKey other_key = *key;
  // Changes the key but not its key number, so the comparison of numbers passes and the Ed25519
  // check has to refuse.
  other_key.key[5] ^= 0x80;
  SignatureCheck verified = VerifySignature(other_key, *signature, kMessage);
  EXPECT_EQ(verified, SignatureCheck::kInvalid);
}

TEST(Signature, AnotherKeysSignatureIsToldApartByItsKeyNumber) {
  TestKey release(7, "\x01\x02\x03\x04\x05\x06\x07\x08");
  TestKey other(9, "\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8");
  EXPECT_EQ(Verify(release.PublicKeyFile(), release.SignatureFile(kMessage), kMessage),
            SignatureCheck::kValid);
  SignatureCheck verified =
      Verify(release.PublicKeyFile(), other.SignatureFile(kMessage), kMessage);
  // The signature is good for its own key, so the differing key number is what gives this answer.
  EXPECT_EQ(verified, SignatureCheck::kOtherKey);
  // Another key that claims the release key's number is still refused.
  TestKey impostor(9, release.number);
  verified = Verify(release.PublicKeyFile(), impostor.SignatureFile(kMessage), kMessage);
  // The numbers match here, so the forged label gets as far as the Ed25519 check and fails there.
  EXPECT_EQ(verified, SignatureCheck::kInvalid);
}

TEST(Signature, AnyMessageBytesVerify) {
  TestKey key(3, "keynum..");
  // The length 4 is given because the string begins with a NUL, at which a plain literal would
  // end. The empty message is signed and verified like any other.
  for (std::string message :
       {std::string(), std::string("\0\r\n\xff", 4), std::string(5000, 'x')}) {
    EXPECT_EQ(Verify(key.PublicKeyFile(), key.SignatureFile(message), message),
              SignatureCheck::kValid);
  }
}

TEST(SignifyFile, RefusesAnythingButItsTwoLines) {
  const std::string comment = "untrusted comment: verify with t.pub\n";
  const std::string line =
      "RWSUle5Dz/rY1IFIFd5laGJe3lOFOAbKMYdyAqW45bWk7qGFCy1fHvfOJwWZXMuSiD/"
      "hgIKJecRaoURRhAgef32eGsWxVrz8FAs=";
  // Makes sure that the two parts form the good file, so that a case built from them fails for its
  // own change and not for a slip in the copy.
  ASSERT_EQ(comment + line + "\n", kTestSignature);
  // 74 is the two algorithm bytes, the 8-byte key number and the 64-byte signature.
  const std::string not_base64 = "the second line is not base64 of 74 bytes";
  // Where a file breaks several rules, the first check to fail words the error. An empty line
  // before the base64 counts as the second line, so the base64 becomes text that follows it. The
  // comment of 2000 bytes makes a file of 19 + 2000 + 1 + 100 + 1 = 2121 bytes, and the size is
  // checked before anything else.
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"", "the first line does not begin with \"untrusted comment: \""},
      {line + "\n", "the first line does not begin with \"untrusted comment: \""},
      {"Untrusted comment: x\n" + line + "\n",
       "the first line does not begin with \"untrusted comment: \""},
      {"untrusted comment:x\n" + line + "\n",
       "the first line does not begin with \"untrusted comment: \""},
      {"\n" + comment + line + "\n", "the first line does not begin with \"untrusted comment: \""},
      {"<html><body>Not Found</body></html>\n",
       "the first line does not begin with \"untrusted comment: \""},
      {"untrusted comment: no line end", "the first line has no line end"},
      {comment + line, "the second line has no line end"},
      {comment, "the second line has no line end"},
      {comment + line + "\n\n", "text follows the second line"},
      {comment + line + "\nuntrusted comment: x\n", "text follows the second line"},
      {comment + line + "\r\n", not_base64},
      {comment + "\n" + line + "\n", "text follows the second line"},
      {comment + " " + line + "\n", not_base64},
      {comment + line.substr(0, 50) + "\n" + line.substr(50) + "\n",
       "text follows the second line"},
      {comment + line.substr(0, 50) + " " + line.substr(50) + "\n", not_base64},
      {comment + line.substr(0, line.size() - 1) + "\n", not_base64},  // no padding
      {comment + line + "=\n", not_base64},
      {comment + line.substr(0, line.size() - 2) + "t=\n", not_base64},  // unused bits set
      {comment + line.substr(0, 20) + "!" + line.substr(21) + "\n", not_base64},
      {comment + line.substr(0, 20) + "-" + line.substr(21) + "\n", not_base64},  // base64url
      {comment + "\n", not_base64},
      // A public key is no signature.
      {std::string(kTestPublicKey), not_base64},
      {SignifyFile("Xd" + std::string(72, 'k')), "the algorithm is \"Xd\", not Ed25519 (\"Ed\")"},
      {SignifyFile(std::string("\0\x1b", 2) + std::string(72, 'k')),
       "the algorithm is \"\\x00\\x1b\", not Ed25519 (\"Ed\")"},
      {"untrusted comment: " + std::string(2000, 'c') + "\n" + line + "\n",
       "larger than 2048 bytes"},
      {comment + line + "\n" + std::string(2048, '\n'), "larger than 2048 bytes"},
  };
  for (const Case& c : cases) {
    Result<SignifySignature> parsed = ParseSignifySignature(c.file);
    ASSERT_FALSE(parsed) << c.file;
    EXPECT_EQ(parsed.error().message(), c.error) << c.file;
  }
  // A comment of any bytes, empty too, as long as the whole fits the limit.
  for (std::string text : {std::string(), std::string("\0\r\t\xff", 4), std::string(1024, 'c')}) {
    EXPECT_TRUE(ParseSignifySignature("untrusted comment: " + text + "\n" + line + "\n")) << text;
  }
}

TEST(SignifyFile, PublicKeysFollowTheSameRules) {
  EXPECT_TRUE(ParseSignifyPublicKey(kTestPublicKey));
  // A signature file is refused by the length of its base64, before the algorithm is looked at;
  // both forms begin with "Ed", so that check could not tell them apart. "ED" shows that the
  // algorithm is compared with regard to case.
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {std::string(kTestSignature), "the second line is not base64 of 42 bytes"},
      {std::string(kTestPublicKey) + "\n", "text follows the second line"},
      {"untrusted comment:\n" + std::string(kTestPublicKey.substr(kTestPublicKey.find('\n') + 1)),
       "the first line does not begin with \"untrusted comment: \""},
      {SignifyFile("ED" + std::string(40, 'k')), "the algorithm is \"ED\", not Ed25519 (\"Ed\")"},
  };
  for (const Case& c : cases) {
    Result<SignifyPublicKey> parsed = ParseSignifyPublicKey(c.file);
    ASSERT_FALSE(parsed) << c.file;
    EXPECT_EQ(parsed.error().message(), c.error) << c.file;
  }
}

TEST(PublicKeyBlob, RoundTripsAndRefusesOtherBytes) {
  Result<SignifyPublicKey> key = ParseSignifyPublicKey(kTestPublicKey);
  ASSERT_TRUE(key);
  std::array<uint8_t, kPublicKeyBlobSize> blob = PublicKeyBlob(*key);
  // The same text as the second line of the key file, so parsing and writing back lose nothing.
  EXPECT_EQ(Base64(std::string(blob.begin(), blob.end())),
            "RWSUle5Dz/rY1P/staeUEAc47qu2ZPP2XqCakIrVM2EBFlUt1szsOMpe");
  Result<SignifyPublicKey> again = PublicKeyFromBlob(blob);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key_number, key->key_number);
  EXPECT_EQ(again->key, key->key);

  // One byte short but still beginning with "Ed", so the size check is the one that answers.
  Result<SignifyPublicKey> short_blob = PublicKeyFromBlob(std::span(blob).first(41));
  ASSERT_FALSE(short_blob);
  EXPECT_EQ(short_blob.error().message(), "41 bytes, not 42");
  // The size is right again and only the second algorithm byte differs, which brings the check of
  // the algorithm into play.
  blob[1] = 'D';
  Result<SignifyPublicKey> other = PublicKeyFromBlob(blob);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "the algorithm is \"ED\", not Ed25519 (\"Ed\")");
}

}  // namespace
}  // namespace tarnwick::selfupdate
