/*
 * Exercises tag resolution of plain texts, short and long tag forms, anchor names, lookup by key,
 * data comparison, positions, and the fields of nodes built by hand. Trees come from Read or from
 * a Document's builders, and nodes are read back through the Document they belong to, as a Node
 * holds just offsets and indexes into it. The comparison cases also run ReadsAs, which has to
 * agree with SameData while building no second tree.
 */
#include "yaml/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "yaml/schema.h"
#include "yaml/test_util.h"
#include "yaml/testing/builders.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

struct ResolveCase {
  std::string_view text;
  std::string_view tag;
};

// Neighbouring cases mark the borders between tags. Dates follow the calendar, so 2024-02-29 is a
// timestamp and 2023-02-29 a string. After a "T" a time needs a zone, while after a space it may
// not have one. An underscore may stand inside an integer or after its sign ("+_1") but not first
// ("_1"), and it spoils a float ("1_2.3"). Size does not count: an integer too long for 64 bits is
// still "!!int".
TEST(ResolvePlainTagTest, Table) {
  const ResolveCase cases[] = {
      {"", "!!null"},
      {"~", "!!null"},
      {"null", "!!null"},
      {"Null", "!!null"},
      {"NULL", "!!null"},
      {"nULL", "!!str"},
      {"true", "!!bool"},
      {"True", "!!bool"},
      {"TRUE", "!!bool"},
      {"false", "!!bool"},
      {"False", "!!bool"},
      {"FALSE", "!!bool"},
      {"tRUE", "!!str"},
      {"yes", "!!str"},
      {"on", "!!str"},
      {"off", "!!str"},
      {".inf", "!!float"},
      {".Inf", "!!float"},
      {".INF", "!!float"},
      {"+.inf", "!!float"},
      {"-.Inf", "!!float"},
      {"+.INF", "!!float"},
      {".nan", "!!float"},
      {".NaN", "!!float"},
      {".NAN", "!!float"},
      {"-.nan", "!!str"},
      {".iNF", "!!str"},
      {"2024-03-01", "!!timestamp"},
      {"2024-3-1", "!!timestamp"},
      {"2024-02-29", "!!timestamp"},
      {"2023-02-29", "!!str"},
      {"2024-13-01", "!!str"},
      {"2024-00-10", "!!str"},
      {"24-03-01", "!!str"},
      {"2024-03-001", "!!str"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
      {"2001-12-14T21:59:43Z", "!!timestamp"},
      {"2001-12-14T2:5:4.123456789Z", "!!timestamp"},
      {"2001-12-14T21:59:43", "!!str"},
      {"2001-12-14T21:59:43+0500", "!!str"},
      {"2001-12-14 21:59:43.10", "!!timestamp"},
      {"2001-12-14 21:59:43Z", "!!str"},
      {"2001-12-14 25:59:43", "!!str"},
      {"2001-12-14  21:59:43", "!!str"},
      {"0", "!!int"},
      {"12", "!!int"},
      {"-17", "!!int"},
      {"+42", "!!int"},
      {"1_000_000", "!!int"},
      {"0x1F", "!!int"},
      {"0xfe_ff", "!!int"},
      {"-0x1F", "!!int"},
      {"0x", "!!str"},
      {"0xG1", "!!str"},
      {"_1", "!!str"},
      {"+_1", "!!int"},
      {"0_x1F", "!!int"},
      {"0x_", "!!str"},
      {"0__", "!!int"},
      {"_", "!!str"},
      {"+-1", "!!str"},
      {"0b10_1", "!!int"},
      {"0b12", "!!str"},
      {"0o17", "!!int"},
      {"-0o17", "!!int"},
      {"0o18", "!!str"},
      {"017", "!!int"},
      {"0b101", "!!int"},
      {"-0b11", "!!int"},
      {"0b102", "!!str"},
      {"99999999999999999999999", "!!int"},
      {"1.5", "!!float"},
      {"-0.25", "!!float"},
      {".5", "!!float"},
      {"1.", "!!float"},
      {"1e3", "!!float"},
      {"6.02E+23", "!!float"},
      {"1e", "!!str"},
      {".", "!!str"},
      {"-", "!!str"},
      {"+", "!!str"},
      {"1.4.3", "!!str"},
      {"v1.4.3", "!!str"},
      {"latest", "!!str"},
      {"<<", "!!merge"},
      {"<<<", "!!str"},
      {"1_2.3", "!!str"},
      {"_1", "!!str"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(ResolvePlainTag(c.text), c.tag) << "text: " << c.text;
  }
}

// The prefix "tag:yaml.org,2002:" becomes "!!" even for "binary", which has no constant in node.h.
// A tag with neither form comes back as it is.
TEST(TagFormTest, ShortAndLong) {
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:str"), "!!str");
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:binary"), "!!binary");
  EXPECT_EQ(ShortTag("!custom"), "!custom");
  EXPECT_EQ(ShortTag("tag:example.com,2000:app"), "tag:example.com,2000:app");
  EXPECT_EQ(LongTag("!!int"), "tag:yaml.org,2002:int");
  EXPECT_EQ(LongTag("!custom"), "!custom");
}

TEST(AnchorNameTest, LettersDigitsUnderscoreDash) {
  EXPECT_TRUE(IsValidAnchorName("current"));
  EXPECT_TRUE(IsValidAnchorName("svc-1_A"));
  EXPECT_FALSE(IsValidAnchorName(""));
  EXPECT_FALSE(IsValidAnchorName("1.4.3"));
  EXPECT_FALSE(IsValidAnchorName("a b"));
  EXPECT_FALSE(IsValidAnchorName("é"));
}

// Quotes are not part of a key's text, so `image` and `'image'` are the same key to the lookup,
// and the earlier entry wins.
TEST(FindValueTest, FirstMatchingKeyByTextOnly) {
  auto doc = Read("image: first\n'image': second\n\"tag\": {a: 1}\n<<: {x: 1}\n");
  ASSERT_TRUE(doc.has_value());
  Document& d = *doc;
  // The reference stays valid for the whole test because no node is added after this.
  Node& root = d.Children(d.top())[0];
  Node* image = FindValue(d, root, "image");
  // ASSERT ends the test here, before a null pointer could be dereferenced.
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(d.Value(*image), "first");
  Node* tag = FindValue(d, root, "tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->kind, Kind::kMapping);
  // Keys brought in by a merge key are not looked at.
  EXPECT_EQ(FindValue(d, root, "x"), nullptr);
  EXPECT_EQ(FindValue(d, root, "missing"), nullptr);
  // Only mappings have entries.
  EXPECT_EQ(FindValue(d, *image, "image"), nullptr);
  // The document node has the root mapping as its child, yet the lookup does not step down into
  // it.
  EXPECT_EQ(FindValue(d, d.top(), "image"), nullptr);
}

// Quoting changes the data only through the tag: `v` is "!!str" either way, but `1` turns from
// "!!int" into "!!str". Entry order counts because nodes are compared one by one in file order. A
// comment alone makes no document, whereas "---" makes one, so it differs from empty text.
TEST(SameDataTest, DataCountsStylesAndCommentsDoNot) {
  struct Case {
    const char* name;
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"layout and comments", "# top\nk:   v # c\nl:\n  - 1\n", "k: v\nl: [1]\n", true},
      {"quoting a string", "k: v\n", "k: 'v'\n", true},
      {"quoting a number", "k: 1\n", "k: '1'\n", false},
      {"a tag that states the resolved type", "k: 1\n", "k: !!int 1\n", true},
      {"another tag", "k: 1\n", "k: !!str 1\n", false},
      {"value", "k: a\n", "k: b\n", false},
      {"key", "k: a\n", "j: a\n", false},
      {"order", "k: a\nj: b\n", "j: b\nk: a\n", false},
      {"one entry more", "k: a\n", "k: a\nj: b\n", false},
      {"kind", "k: [a]\n", "k: {a: }\n", false},
      {"anchor", "k: &x a\n", "k: &y a\n", false},
      {"alias", "k: &x a\nj: *x\n", "k: &x a\nj: x\n", false},
      {"no document", "", "# only a comment\n", true},
      {"no document and an empty one", "", "---\n", false},
  };
  for (const Case& c : cases) {
    Result<Document> a = Read(std::string(c.a));
    Result<Document> b = Read(std::string(c.b));
    // Both trees are dereferenced below, so a text that fails to read ends the whole test, not
    // just its own case.
    ASSERT_TRUE(a.has_value() && b.has_value()) << c.name;
    EXPECT_EQ(SameData(*a, a->top(), *b, b->top()), c.same) << c.name;
    // Swapping the sides would expose a comparison that walks the children of one tree only, as
    // with "one entry more".
    EXPECT_EQ(SameData(*b, b->top(), *a, a->top()), c.same) << c.name;
    // The same answer without building the second tree, from the whole text
    // and from the text in pieces.
    EXPECT_EQ(ReadsAs(c.b, *a).value(), c.same) << c.name;
    EXPECT_EQ(ReadsAs(c.a, *b).value(), c.same) << c.name;
    EXPECT_EQ(ReadsAs(InPieces(c.b, 3), *a).value(), c.same) << c.name;
  }
}

TEST(PositionTest, LineAndColumnOfReadNodes) {
  auto doc = Read("# c\nkey:\n  - item\n");
  ASSERT_TRUE(doc.has_value());
  // The inner call gives the root mapping and the outer one its nodes, so root[0] is the key and
  // root[1] the sequence.
  std::span<const Node> root = doc->Children(doc->Children(doc->top())[0]);
  EXPECT_EQ(doc->Position(root[0]).line, 2);
  EXPECT_EQ(doc->Position(root[0]).column, 1);
  const Node& item = doc->Children(root[1])[0];
  EXPECT_EQ(doc->Position(item).line, 3);
  // Two spaces, the dash and another space come before the text: 4 characters, hence column 5 when
  // counting from 1.
  EXPECT_EQ(doc->Position(item).column, 5);
}

TEST(SameDataTest, ABuiltNodeWithoutATagHasTheOneItReadsBackWith) {
  Document d;
  Node built = d.NewMapping({d.NewString("k"), d.NewScalar("12")});
  // NewScalar has stored "!!int" for "12", so the tag is cleared to make SameData work it out. The
  // change goes through Children because the mapping holds its own copies of the nodes it was
  // given.
  d.SetTag(d.Children(built)[1], {});
  d.SetTag(built, {});
  Result<Document> read = Read("k: 12\n");
  ASSERT_TRUE(read.has_value());
  const Node& root = read->Children(read->top())[0];
  EXPECT_TRUE(SameData(d, built, *read, root));
  d.Children(built)[1].style = kDoubleQuotedStyle;  // "12" is a string
  // Kind and text still match, so the tags alone tell the values apart: "!!str" for the quoted
  // one, "!!int" for the one read.
  EXPECT_FALSE(SameData(d, built, *read, root));
}

TEST(DocumentTest, FieldsSetInAnyOrderKeepTheirTexts) {
  // Fields are added to two nodes in turn, so each node's out-of-line record
  // grows both where it lies last and as a copy.
  Document d;
  // Neither node is placed in a tree: the setters change these local values, while the texts are
  // kept by `d`.
  Node a = d.NewScalar("a");
  Node b = d.NewScalar("b");
  d.SetAnchor(a, "x");
  d.SetComment(b, CommentPlace::kFoot, "# b foot");
  d.SetComment(a, CommentPlace::kFoot, "# a foot");
  d.SetTag(b, "!custom");
  d.AppendComment(a, CommentPlace::kFoot, "# more");
  d.SetComment(a, CommentPlace::kHead, "# a head");
  d.AppendComment(b, CommentPlace::kLine, "# one");
  // The space replaces the default line feed, which gives "# one # two". The append before this
  // one found an empty comment and so added no separator.
  d.AppendComment(b, CommentPlace::kLine, "# two", ' ');
  d.SetTag(a, "!other");
  d.SetAnchor(b, "y");
  d.SetComment(a, CommentPlace::kLine, "# a line");
  d.SetAnchor(a, "z");
  // A core tag is a code in the node itself, while "!custom" is a text in the out-of-line record,
  // so the new code must hide the older text.
  d.SetTag(b, kIntTag);
  EXPECT_EQ(d.Anchor(a), "z");
  EXPECT_EQ(d.Tag(a), "!other");
  EXPECT_EQ(d.Comment(a, CommentPlace::kHead), "# a head");
  EXPECT_EQ(d.Comment(a, CommentPlace::kLine), "# a line");
  EXPECT_EQ(d.Comment(a, CommentPlace::kFoot), "# a foot\n# more");
  EXPECT_EQ(d.Value(a), "a");
  EXPECT_EQ(d.Anchor(b), "y");
  EXPECT_EQ(d.Tag(b), "!!int");
  // This node has other fields out of line by now, but one that was never set still reads as
  // empty.
  EXPECT_EQ(d.Comment(b, CommentPlace::kHead), "");
  EXPECT_EQ(d.Comment(b, CommentPlace::kLine), "# one # two");
  EXPECT_EQ(d.Comment(b, CommentPlace::kFoot), "# b foot");
  EXPECT_EQ(d.Value(b), "b");
  // Clearing keeps the others.
  d.SetComment(a, CommentPlace::kFoot, {});
  d.SetAnchor(a, {});
  EXPECT_EQ(d.Comment(a, CommentPlace::kFoot), "");
  EXPECT_EQ(d.Anchor(a), "");
  EXPECT_EQ(d.Comment(a, CommentPlace::kLine), "# a line");
  EXPECT_EQ(d.Tag(a), "!other");
}

TEST(BuildersTest, TypesOfBuiltNodes) {
  Document doc;
  EXPECT_EQ(doc.Tag(doc.NewScalar("12")), "!!int");
  EXPECT_EQ(doc.Tag(doc.NewScalar("")), "!!null");
  EXPECT_EQ(doc.Tag(doc.NewScalar("x", "!custom")), "!custom");
  EXPECT_EQ(doc.Tag(doc.NewString("12")), "!!str");
  // The style stays plain although a plain "12" would read back as an integer: the writer adds the
  // quotes when it needs them.
  EXPECT_EQ(doc.NewString("12").style, 0);
  Node m = doc.NewMapping({doc.NewString("k"), NewSequence(doc)});
  EXPECT_EQ(m.kind, Kind::kMapping);
  EXPECT_EQ(doc.Tag(m), "!!map");
  // Stops the test before the index [1] could run past the end.
  ASSERT_EQ(doc.Children(m).size(), 2u);
  EXPECT_EQ(doc.Tag(doc.Children(m)[1]), "!!seq");
  Node d = NewDocument(doc, m);
  EXPECT_EQ(d.kind, Kind::kDocument);
  ASSERT_EQ(doc.Children(d).size(), 1u);
  EXPECT_FALSE(d.IsZero());
  EXPECT_TRUE(Node{}.IsZero());
  EXPECT_TRUE(Document().IsZero());
}

}  // namespace
}  // namespace tarnwick::yaml
