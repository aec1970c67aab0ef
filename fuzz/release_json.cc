// Bodies of the latest-release document through the release decoder.
//
// Beyond "never crashes": the body decodes exactly when it is one JSON value,
// nested at most kMaxJsonDepth levels deep, that is null or an object whose
// "tag_name" is text or null (checked with the strict parser on its own), and
// then the result is "tag_name" without one leading "v".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "selfupdate/release.h"
#include "sys/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto version = tarnwick::selfupdate::ParseLatestVersion(body);

  std::string expected;
  bool valid = false;
  int levels = 0;  // the parser reports each array's or object's start at its depth, from 0
  auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      levels = std::max(levels, depth + 1);
    }
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(body, count, false);
  if (!doc.is_discarded() && levels <= tarnwick::sys::kMaxJsonDepth) {
    if (doc.is_null()) {
      valid = true;
    } else if (doc.is_object()) {
      auto it = doc.find("tag_name");
      if (it == doc.end() || it->is_null()) {
        valid = true;
      } else if (it->is_string()) {
        valid = true;
        expected = it->get<std::string>();
        if (expected.starts_with('v')) expected.erase(0, 1);
      }
    }
  }
  if (valid != version.has_value() || (valid && *version != expected)) {
    std::fprintf(stderr, "contract broken: decoder %s, expected %s\n",
                 version ? ("\"" + *version + "\"").c_str() : version.error().message().c_str(),
                 valid ? ("\"" + expected + "\"").c_str() : "a failure");
    std::abort();
  }
  return 0;
}
