// Trees as deep as the reader allows, and deeper ones built by hand: every walk
// over them (reading, writing, comparing, dropping) must finish
// without running out of stack, also in the sanitizer build, whose frames are
// larger.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sys/limits.h"
#include "yaml/testing/builders.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// One shape of nesting: `levels` collections, each inside the one before,
// written as the writer writes them (so the text reads and writes back as it
// is). The first collection starts on line 1.
struct Shape {
  const char* name;
  std::string (*text)(int levels);
};

const Shape kShapes[] = {
    {"flow sequences", [](int n) { return Repeat("[", n) + Repeat("]", n) + "\n"; }},
    {"flow mappings", [](int n) { return Repeat("{a: ", n) + "b" + Repeat("}", n) + "\n"; }},
    {"block sequences", [](int n) { return Repeat("- ", n) + "a\n"; }},
    // A block mapping as an explicit key is written on its "?" line, at the
    // next multiple of four columns.
    {"block mappings", [](int n) { return Repeat("?   ", n - 1) + "a: b\n"; }},
    {"block sequence of flow mappings",
     [](int n) {
       return Repeat("- ", n / 2) + Repeat("{a: ", n - n / 2) + Repeat("}", n - n / 2) + "\n";
     }},
};

TEST(DepthTest, TheDeepestTreeReadsWritesComparesAndDrops) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::string text = shape.text(sys::kMaxYamlDepth);
    Result<Document> doc = Read(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    Result<std::string> written = Write(*doc);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, text);
    Result<Document> again = Read(*written);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_TRUE(SameData(*doc, doc->top(), *again, again->top()));
  }
}

TEST(DepthTest, OneLevelMoreIsASyntaxErrorAtItsLine) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Result<Document> doc = Read("# deep\n" + shape.text(sys::kMaxYamlDepth + 1));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(),
              "yaml: line 2: collections nested more than 10000 levels deep");
  }
  // Far deeper input stops at the same place, before libyaml has read it all.
  Result<Document> doc = Read("x:\n  y: " + Repeat("[", 100000) + Repeat("]", 100000) + "\n");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "yaml: line 2: collections nested more than 10000 levels deep");
}

// A tree whose top is `levels` sequences around a scalar, built without
// recursion.
Document Chain(int levels) {
  Document d;
  Node n = d.NewScalar("a");
  for (int i = 0; i < levels; ++i) n = NewSequence(d, {n});
  d.SetTop(n);
  return d;
}

TEST(DepthTest, TreesBuiltDeeperThanTheLimit) {
  EXPECT_EQ(Write(Chain(sys::kMaxYamlDepth)).value(), Repeat("- ", sys::kMaxYamlDepth) + "a\n");
  EXPECT_EQ(Write(Chain(sys::kMaxYamlDepth + 1)).error().message(),
            "yaml: collections nested more than 10000 levels deep");
  Document flow = Chain(sys::kMaxYamlDepth + 1);
  flow.Children(flow.top())[0].style = kFlowStyle;
  EXPECT_EQ(Write(flow).error().message(), "yaml: collections nested more than 10000 levels deep");

  // Comparing and dropping do not recurse at all.
  Document a = Chain(200000);
  Document b = Chain(200000);
  EXPECT_TRUE(SameData(a, a.top(), b, b.top()));
  Node* innermost = &b.top();
  while (!b.Children(*innermost).empty()) innermost = &b.Children(*innermost)[0];
  b.SetValue(*innermost, "ab");
  EXPECT_FALSE(SameData(a, a.top(), b, b.top()));
}

}  // namespace
}  // namespace tarnwick::yaml
