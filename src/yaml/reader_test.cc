/*
 * Checks which tree or which error text the reader gives for short YAML inputs. TagsAndStyles
 * compares one dump of a whole document, and AnchorsAndAliases walks the nodes by index. The other
 * two tests are tables whose rows hold a name, an input and the expected outcome, which is a dump,
 * "none" or an error line, and hand them to RunCases.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "yaml/read_test_util.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

TEST(ReadTest, TagsAndStyles) {
  // Each key pairs with one way of writing a value. Quoting keeps a scalar from being resolved, so
  // '1' is a string while plain 1 is an integer, and a quoted "<<" is an ordinary key rather than
  // a merge. The T flag marks a tag written in the source. The lone "!" of `i` is the exception:
  // it leaves no flag, and its 3 resolves as if nothing stood before it.
  EXPECT_EQ(DumpOf("a: 1\n"
                   "b: '1'\n"
                   "c: \"x\"\n"
                   "d: |\n  lit\n"
                   "e: >-\n  fold\n  ed\n"
                   "f: !!str 1\n"
                   "g: !<tag:yaml.org,2002:int> 2\n"
                   "h: !custom {k: v}\n"
                   "i: ! 3\n"
                   "j: [x, ~]\n"
                   "<<: {}\n"
                   "'<<': q\n"),
            "doc\n"
            "  map !!map\n"
            "    scalar !!str \"a\"\n"
            "    scalar !!int \"1\"\n"
            "    scalar !!str \"b\"\n"
            "    scalar !!str S \"1\"\n"
            "    scalar !!str \"c\"\n"
            "    scalar !!str D \"x\"\n"
            "    scalar !!str \"d\"\n"
            "    scalar !!str L \"lit\\n\"\n"
            "    scalar !!str \"e\"\n"
            "    scalar !!str F \"fold ed\"\n"
            "    scalar !!str \"f\"\n"
            "    scalar !!str T \"1\"\n"
            "    scalar !!str \"g\"\n"
            "    scalar !!int T \"2\"\n"
            "    scalar !!str \"h\"\n"
            "    map !custom TW\n"
            "      scalar !!str \"k\"\n"
            "      scalar !!str \"v\"\n"
            "    scalar !!str \"i\"\n"
            "    scalar !!int \"3\"\n"
            "    scalar !!str \"j\"\n"
            "    seq !!seq W\n"
            "      scalar !!str \"x\"\n"
            "      scalar !!null \"~\"\n"
            "    scalar !!merge \"<<\"\n"
            "    map !!map W\n"
            "    scalar !!str S \"<<\"\n"
            "    scalar !!str \"q\"\n");
}

TEST(ReadTest, AnchorsAndAliases) {
  auto doc = Read("base: &b {x: 1}\nuse: *b\nbase2: &b [2]\nuse2: *b\n");
  // Stops the test here on a failed read, because the lines below dereference `doc`.
  ASSERT_TRUE(doc.has_value());
  // A mapping's children alternate key and value, so the value of pair n is at 2n + 1: `base` at
  // 1, `use` at 3, `base2` at 5 and `use2` at 7.
  std::span<const Node> root = doc->Children(doc->Children(doc->top())[0]);
  EXPECT_EQ(doc->Anchor(root[1]), "b");
  const Node& use = root[3];
  EXPECT_EQ(use.kind, Kind::kAlias);
  // An alias node's value is the name it refers to, not the content of the anchored node.
  EXPECT_EQ(doc->Value(use), "b");
  // A redefined anchor: each definition and alias keeps its name.
  EXPECT_EQ(doc->Anchor(root[5]), "b");
  EXPECT_EQ(root[7].kind, Kind::kAlias);
  EXPECT_EQ(doc->Value(root[7]), "b");
}

TEST(ReadTest, DocumentsAndEmptyInput) {
  // "none" stands for input that holds no document at all, while a bare "---" does start one,
  // whose root is an empty null scalar. Reading ends with the first document, so broken text
  // behind the next marker or behind "..." gives no error. Duplicate keys both stay in the tree,
  // in source order.
  const ReadCase cases[] = {
      {"empty", "", "none\n"},
      {"blank lines", "\n\n  \n", "none\n"},
      {"only comments", "# one\n\n# two\n", "none\n"},
      {"markers", "---\na: 1\n...\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\"\n"},
      {"first of two", "a: 1\n---\nb: 2\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\"\n"},
      {"error after the first is not seen", "a: 1\n---\nb: [\n: : *nowhere\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\"\n"},
      {"second document with an error after its marker", "a: 1\n--- [\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\"\n"},
      {"explicit end then garbage", "a: 1\n...\n]]]\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\"\n"},
      {"empty document", "---\n", "doc\n  scalar !!null \"\"\n"},
      {"root scalar", "hello\n", "doc\n  scalar !!str \"hello\"\n"},
      {"duplicate keys", "k: 1\nk: 2\n",
       "doc\n  map !!map\n    scalar !!str \"k\"\n    scalar !!int \"1\"\n"
       "    scalar !!str \"k\"\n    scalar !!int \"2\"\n"},
      {"multi-line plain", "k: one\n  two\n\n  three\n",
       "doc\n  map !!map\n    scalar !!str \"k\"\n    scalar !!str \"one two\\nthree\"\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ReadTest, Errors) {
  const ReadCase cases[] = {
      {"unknown anchor", "a: *nope\n", "error: yaml: unknown anchor 'nope' referenced"},
      {"alias before its anchor", "a: *x\nb: &x 1\n", "error: yaml: unknown anchor 'x' referenced"},
      {"bad indentation", "a: 1\n  b: 2\n",
       "error: yaml: line 2: mapping values are not allowed in this context"},
      {"tab indentation", "a:\n\t- b\n",
       "error: yaml: line 2: found character that cannot start any token"},
      {"open flow", "a: [1, 2\nb: 3\n", "error: yaml: line 2: did not find expected ',' or ']'"},
      {"open quote", "a: \"x\n", "error: yaml: line 2: found unexpected end of stream"},
      {"bad key", "a: 1\nb\nc: 2\n", "error: yaml: line 3: could not find expected ':'"},
      {"text after the root that starts no document", "  a: 1\nb: 2\n",
       "error: yaml: line 2: did not find expected <document start>"},
      {"invalid UTF-8", "a: \xff\n", "error: yaml: line 1: invalid leading UTF-8 octet"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace tarnwick::yaml
