#include "selfupdate/release.h"

#include <nlohmann/json.hpp>

#include "selfupdate/http_client.h"
#include "sys/limits.h"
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

// Fails when arrays and objects in `body` nest deeper than sys::kMaxJsonDepth, naming
// where the level past it opens. Text in strings does not count; whether the
// body is JSON at all is left to the decoder.
Result<void> CheckNesting(std::string_view body) {
  int depth = 0;
  size_t line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > sys::kMaxJsonDepth) {
        // Worded as the decoder words its own errors.
        return Fail("parse error at line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": syntax error while parsing value - nesting " +
                    "deeper than " + std::to_string(sys::kMaxJsonDepth) + " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace

Result<std::string> ParseLatestVersion(std::string_view body) {
  // The decoder builds every level it reads, so a deep document is refused
  // before it is decoded.
  if (Result<void> nesting = CheckNesting(body); !nesting) return Fail(nesting.error());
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

Result<void> CheckVersionSegment(std::string_view version) {
  std::string reason;
  if (version == "." || version == "..") reason = "it is a dot segment";
  for (size_t i = 0; i < version.size() && reason.empty(); ++i) {
    auto c = static_cast<unsigned char>(version[i]);
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    bool c1 = c == 0xC2 && i + 1 < version.size() &&
              static_cast<unsigned char>(version[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(version[i + 1]) <= 0x9F;
    if (c == ' ' || c == '\t') {
      reason = "it holds a blank";
    } else if (c < 0x20 || c == 0x7F || c1) {
      reason = "it holds a control character";
    } else if (std::string_view("/\\?#%").find(static_cast<char>(c)) != std::string_view::npos) {
      reason = std::string("it holds \"") + static_cast<char>(c) + "\"";
    }
  }
  if (reason.empty()) return {};
  return Fail("latest version " + sys::Quote(version) +
              " cannot be one segment of a release's address (" + reason + ")");
}

Result<std::string> GetLatestVersion() {
  std::string address(kReleaseApiUrl);
  Result<HttpClient*> client = HttpClient::ForRequest(address);
  if (!client) return Fail(client.error().Wrap("Error checking version"));
  Result<std::string> body = (*client)->GetText(address);
  if (!body) return Fail(body.error().Wrap("Error checking version"));
  Result<std::string> version = ParseLatestVersion(*body);
  if (!version) return Fail(version.error().Wrap("Error parsing JSON response"));
  if (Result<void> segment = CheckVersionSegment(*version); !segment) {
    return Fail(segment.error().Wrap("Error checking version"));
  }
  return version;
}

}  // namespace tarnwick::selfupdate
