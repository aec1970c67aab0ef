#include "selfupdate/release.h"

#include <gtest/gtest.h>

namespace tarnwick::selfupdate {
namespace {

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

}  // namespace
}  // namespace tarnwick::selfupdate
