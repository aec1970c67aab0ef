/*
 * Pins down the two steps that GetLatestVersion applies to a response body: decoding it into a
 * version, then judging whether that version can stand in a release address. Both are called
 * directly on literal text, so no client or network is involved. Most tests walk a table of inputs
 * and stream the input into each assertion, which shows the row that failed. Failures are compared
 * by message text, so rewording an error in release.cc means changing these tables too.
 */
#include "selfupdate/release.h"

#include <gtest/gtest.h>

namespace tarnwick::selfupdate {
namespace {

// Only the first byte is looked at: "vv2" loses one "v", and " v1 " keeps its own because a blank
// comes first. The "tag_name" inside "assets" is ignored, as only the outer object's members are
// searched.
TEST(ParseLatestVersion, OneLeadingLowercaseVIsRemoved) {
  struct Case {
    const char* body;
    const char* version;
  } cases[] = {
      {R"({"tag_name": "v1.4.0"})", "1.4.0"},
      {R"({"tag_name": "1.4.0"})", "1.4.0"},
      {R"({"tag_name": "vv2"})", "v2"},
      {R"({"tag_name": "V1.4.0"})", "V1.4.0"},
      {R"({"tag_name": "v"})", ""},
      {R"({"tag_name": " v1 "})", " v1 "},
      {R"({"tag_name": null})", ""},
      {R"({"name": "v1"})", ""},
      {"null", ""},
      {" \n{\"tag_name\": \"v3\", \"assets\": [1, {\"tag_name\": 5}], \"x\": null}\n ", "3"},
  };
  for (const Case& c : cases) {
    Result<std::string> version = ParseLatestVersion(c.body);
    ASSERT_TRUE(version) << c.body << ": " << version.error().message();
    EXPECT_EQ(*version, c.version) << c.body;
  }
}

// The last two rows carry the JSON library's own wording with its bracketed tag cut off, so a
// library that words its errors differently breaks them. The unclosed object is 17 characters
// long, hence column 18 for the end of input.
TEST(ParseLatestVersion, AnythingButOneObjectOrNullFails) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"[]", "the release document is an array, not an object or null"},
      {"true", "the release document is a boolean, not an object or null"},
      {"12", "the release document is a number, not an object or null"},
      {R"({"tag_name": {}})", "\"tag_name\" is an object, not text or null"},
      {R"({"tag_name": false})", "\"tag_name\" is a boolean, not text or null"},
      {"{} {}",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {R"({"tag_name": "v1")",
       "parse error at line 1, column 18: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
  };
  for (const Case& c : cases) {
    Result<std::string> version = ParseLatestVersion(c.body);
    ASSERT_FALSE(version) << c.body;
    EXPECT_EQ(version.error().message(), c.error) << c.body;
  }
}

// Arrays and objects nest at most 10,000 levels; strings do not count.
TEST(ParseLatestVersion, NestingHasALimit) {
  auto nested = [](std::string_view head, int levels) {
    return std::string(head) + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const std::string head = R"({"tag_name": "v1", "x": )";
  // The object around the arrays is a level itself: 9999 arrays reach exactly 10000, and one more
  // array fails at its own bracket.
  EXPECT_EQ(ParseLatestVersion(nested(head, 9999)).value(), "1");
  EXPECT_EQ(ParseLatestVersion(R"({"tag_name": "v[[[\"{{{", "x": [[]]})").value(), "[[[\"{{{");
  EXPECT_EQ(ParseLatestVersion(nested(head, 10000)).error().message(),
            "parse error at line 1, column " + std::to_string(head.size() + 10000) +
                ": syntax error while parsing value - nesting deeper than 10000 levels");
  // The nesting check runs before the decoder, so its error wins although "{{" is not JSON either.
  // Columns restart after each newline: two blanks and the 10001st brace give 10003.
  EXPECT_EQ(ParseLatestVersion("\n\n  " + std::string(20000, '{')).error().message(),
            "parse error at line 3, column 10003: syntax error while parsing value - nesting "
            "deeper than 10000 levels");
}

// "é" passes because its UTF-8 bytes are C3 A9, while a C1 control needs the lead byte C2.
TEST(CheckVersionSegment, OnlyOneSegmentPasses) {
  struct Case {
    std::string version;
    const char* reason;  // "" when it passes
  } cases[] = {
      {"", ""},
      {"1.5.0", ""},
      {"1.5.0-rc.1+build.7", ""},
      {"v..x", ""},
      {"1.5.0-é", ""},
      {"1.5.0/../x", "it holds \"/\""},
      {"1.5.0\\x", "it holds \"\\\""},
      {"1.5.0?x", "it holds \"?\""},
      {"1.5.0#x", "it holds \"#\""},
      {"1.5.0%2e", "it holds \"%\""},
      {"1.5.0 x", "it holds a blank"},
      {"1.5.0\tx", "it holds a blank"},
      {"1.5.0\n", "it holds a control character"},
      {"1.5.0\x7f", "it holds a control character"},
      {"1.5.0\xc2\x9b", "it holds a control character"},
      {".", "it is a dot segment"},
      {"..", "it is a dot segment"},
  };
  for (const Case& c : cases) {
    Result<void> checked = CheckVersionSegment(c.version);
    if (*c.reason == '\0') {
      EXPECT_TRUE(checked) << c.version;
    } else {
      ASSERT_FALSE(checked) << c.version;
      // The reason is the message's last parenthesis, and no reason in the table contains "(", so
      // searching from the end isolates it.
      EXPECT_EQ(checked.error().message().substr(checked.error().message().rfind('(')),
                std::string("(") + c.reason + ")")
          << c.version;
    }
  }
  // The scan stops at the first offending byte, so the slash is reported and not the escape
  // character after it, which appears only in escaped form in the quoted version.
  EXPECT_EQ(CheckVersionSegment("1.5.0/\x1b").error().message(),
            "latest version \"1.5.0/\\x1b\" cannot be one segment of a release's address (it "
            "holds \"/\")");
}

}  // namespace
}  // namespace tarnwick::selfupdate
