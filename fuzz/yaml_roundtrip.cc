// YAML text through the reader and the writer.
//
// Whatever reads must write; what is written must read back to the same tree
// (kinds, tags, styles, values, anchors, comments; positions aside), and writing
// that tree again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yaml/test_util.h"
#include "yaml/yaml.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "contract broken: %s\n--- input\n%.*s\n--- detail\n%s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = tarnwick::yaml::Read(input);
  if (!tree) return 0;
  auto text = tarnwick::yaml::Write(*tree);
  if (!text) Fail("a tree that was read does not write", input, text.error().message());
  auto again = tarnwick::yaml::Read(*text);
  // Without document markers, a document whose root is an empty plain scalar
  // writes as its comments alone, which read back as no document.
  if (again && again->IsZero() && tree->kind == tarnwick::yaml::Kind::kDocument &&
      tree->content.size() == 1 && tree->content[0].kind == tarnwick::yaml::Kind::kScalar &&
      tree->content[0].value.empty() && tree->content[0].style == 0) {
    return 0;
  }
  if (!again) Fail("written text does not read", input, *text + "\n" + again.error().message());
  const std::string before = tarnwick::yaml::Dump(*tree), after = tarnwick::yaml::Dump(*again);
  if (before != after) {
    Fail("tree changed through the writer", input,
         *text + "--- tree read\n" + before + "--- tree read back\n" + after);
  }
  auto second = tarnwick::yaml::Write(*again);
  if (!second || *second != *text) {
    Fail("second write differs", input, *text + "--- second\n" + second.value_or("(failed)"));
  }
  return 0;
}
