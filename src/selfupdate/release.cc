#include "selfupdate/release.h"

#include <nlohmann/json.hpp>

#include "selfupdate/http_client.h"
#include "sys/quote.h"

namespace tarnwick::selfupdate {
namespace {

// "a number", "an array", ... for the decoder's messages.
std::string Described(const nlohmann::json& value) {
  std::string name = value.type_name();
  bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

// The library's exception text without its "[json.exception.<kind>.<id>] " tag.
// It quotes the body where decoding stopped, so it is escaped.
std::string DecoderText(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return sys::EscapeNonPrintable(text);
}

}  // namespace

Result<std::string> ParseLatestVersion(std::string_view body) {
  nlohmann::json document;
  try {
    // Strict: exactly one value, nothing but white space after it.
    document = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& error) {
    return Fail(DecoderText(error));
  }
  std::string tag;
  if (document.is_object()) {
    auto member = document.find("tag_name");
    if (member != document.end()) {
      if (member->is_string()) {
        tag = member->get<std::string>();
      } else if (!member->is_null()) {
        return Fail("\"tag_name\" is " + Described(*member) + ", not text or null");
      }
    }
  } else if (!document.is_null()) {
    return Fail("the release document is " + Described(document) + ", not an object or null");
  }
  if (!tag.empty() && tag[0] == 'v') tag.erase(0, 1);
  return tag;
}

Result<std::string> GetLatestVersion() {
  std::string address(kReleaseApiUrl);
  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error checking version"));
  Result<std::string> body = (*client)->GetText(address);
  if (!body) return Fail(body.error().Wrap("Error checking version"));
  Result<std::string> version = ParseLatestVersion(*body);
  if (!version) return Fail(version.error().Wrap("Error parsing JSON response"));
  return version;
}

}  // namespace tarnwick::selfupdate
