// Table tests of what texts read as, shared by the reader's tests.
#ifndef TARNWICK_YAML_READ_TEST_UTIL_H_
#define TARNWICK_YAML_READ_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "yaml/test_util.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {

// The dump of what `text` reads as, or "error: " and the error.
inline std::string DumpOf(std::string_view text) {
  auto doc = Read(std::string(text));
  if (!doc) return "error: " + doc.error().message();
  return Dump(*doc);
}

// A text and the dump it must read as.
struct ReadCase {
  const char* name;
  std::string_view input;
  std::string_view dump;
};

// Checks each case, naming the ones that fail.
inline void RunCases(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c) {
    EXPECT_EQ(DumpOf(c->input), c->dump) << "case: " << c->name;
  }
}

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_READ_TEST_UTIL_H_
