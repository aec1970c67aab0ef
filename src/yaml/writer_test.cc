#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "yaml/test_util.h"
#include "yaml/testing/builders.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

// The text of `input` read and written back.
std::string Rewritten(std::string_view input) {
  auto doc = Read(std::string(input));
  if (!doc) return "read error: " + doc.error().message();
  auto text = Write(*doc);
  if (!text) return "write error: " + text.error().message();
  return *text;
}

struct WriteCase {
  const char* name;
  std::string_view input;
  std::string_view output;
};

void RunCases(const WriteCase* begin, const WriteCase* end) {
  for (const WriteCase* c = begin; c != end; ++c) {
    EXPECT_EQ(Rewritten(c->input), c->output) << "case: " << c->name;
  }
}

TEST(WriteTest, Layout) {
  const WriteCase cases[] = {
      {"nested keys at the next multiple of four", "a:\n  b:\n   c: 1\n",
       "a:\n    b:\n        c: 1\n"},
      {"sequence under a key is indented", "a:\n- x\n- y\n", "a:\n    - x\n    - y\n"},
      {"content of a key at column 6 starts at column 8",
       "env:\n- name: x\n  items:\n  - a\n  opts:\n    k: v\n",
       "env:\n    - name: x\n      items:\n        - a\n      opts:\n        k: v\n"},
      {"collections in sequence items are compact", "- - a\n  - b\n-   k: v\n    j: w\n",
       "- - a\n  - b\n- k: v\n  j: w\n"},
      {"root sequence at column 0", "  - a\n  - b\n", "- a\n- b\n"},
      {"flow collections on one line", "a: [1,\n  2]\nb: {x: 1,\n   y: [z]}\nc: []\nd: {}\n",
       "a: [1, 2]\nb: {x: 1, y: [z]}\nc: []\nd: {}\n"},
      {"flow mapping with empty values", "a: {k: , j: }\n", "a: {k: , j: }\n"},
      {"markers and directives dropped", "%YAML 1.1\n---\na: 1\n...\n", "a: 1\n"},
      {"second document dropped", "a: 1\n---\nb: 2\n", "a: 1\n"},
      {"line feeds only", "a: 1\r\nb:\r\n  - c\r\n", "a: 1\nb:\n    - c\n"},
      {"last line ended", "a: 1", "a: 1\n"},
      {"empty input", "", ""},
      {"only comments", "# nothing\n", ""},
      {"empty document", "---\n", ""},
      {"root scalar", "--- hello\n", "hello\n"},
      {"explicit key", "? a\n: b\n", "a: b\n"},
      // No ": " line per level for absent values: the text grows with the
      // input, not with the square of its depth.
      {"collections as keys with absent values", "? - ? [a]\n? ? b\n", "?   - ? [a]\n?   b:\n"},
      {"an absent value with a comment keeps its line", "? - a\n: # c\n", "?   - a\n: # c\n"},
      {"empty values", "a:\nb: ~\n- \n", "read error: yaml: line 3: did not find expected key"},
      {"empty values and items", "a:\nb: ~\nc:\n  -\n  - ''\n", "a:\nb: ~\nc:\n    -\n    - ''\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(WriteTest, Scalars) {
  std::string long_value(300, 'x');
  const WriteCase cases[] = {
      {"styles kept", "a: plain\nb: 'single'\nc: \"double\"\n",
       "a: plain\nb: 'single'\nc: \"double\"\n"},
      {"multi-line plain joined", "a: one\n  two\n   three\n", "a: one two three\n"},
      {"multi-line quoted joined", "a: 'one\n  two'\nb: \"x\n  y\"\n",
       "a: 'one two'\nb: \"x y\"\n"},
      {"plain with an empty line goes double-quoted", "a: one\n\n  two\n", "a: \"one\\ntwo\"\n"},
      {"single-quoted spanning lines stays single-quoted", "k: ' a\n\n  b '\n",
       "k: ' a\n\n    b '\n"},
      {"escapes", "a: \"tab\\t nl\\n bell\\a nel\\N ls\\L é\"\n",
       "a: \"tab\\t nl\\n bell\\a nel\\N ls\\L é\"\n"},
      {"byte-order mark inside text", "a: x\xEF\xBB\xBFy\nb: \"\\uFEFFz\"\n",
       "a: x\xEF\xBB\xBFy\nb: \"\xEF\xBB\xBFz\"\n"},
      {"quotes inside quotes", "a: 'it''s'\nb: \"say \\\"hi\\\" \\\\o/\"\n",
       "a: 'it''s'\nb: \"say \\\"hi\\\" \\\\o/\"\n"},
      {"non-ASCII as it is", "a: Grüße ✓ 日本\n", "a: Grüße ✓ 日本\n"},
      {"literal re-indented", "a:\n  b: |\n   one\n     two\n",
       "a:\n    b: |\n        one\n          two\n"},
      {"chomping", "a: |-\n  x\nb: |\n  x\nc: |+\n  x\n\nd: >-\n  x\n",
       "a: |-\n    x\nb: |\n    x\nc: |+\n    x\n\nd: >-\n    x\n"},
      {"folded keeps its line breaks", "a: >\n  one\n  two\n\n  three\n   four\n  five\n",
       "a: >\n    one two\n\n    three\n     four\n    five\n"},
      {"indentation indicator", "a: |2\n    lead\n  x\n", "a: |4\n      lead\n    x\n"},
      // A tab where the indentation would be found is an error to the reader.
      {"indentation indicator before a tab", "a: |2\n  \tlead\n  x\n",
       "a: |4\n    \tlead\n    x\n"},
      {"indentation indicator before a tab after empty lines", "|1\n \r\r \t", "|4-\n\n\n    \t\n"},
      {"block scalars in items", "- |\n  x\n- k: >\n    y\n", "- |\n  x\n- k: >\n    y\n"},
      {"no line wrapped", "a:     LONG\n", "a: LONG\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
  std::string in = "a: " + long_value + "\nb: \"" + long_value + " " + long_value + "\"\n";
  EXPECT_EQ(Rewritten(in), in);
}

TEST(WriteTest, AnchorsAliasesTags) {
  const WriteCase cases[] = {
      {"anchors, aliases, merge keys",
       "base: &base\n  a: 1\nother:\n  <<: *base\n  b: &v 2\nlist: [*v, &w x]\n",
       "base: &base\n    a: 1\nother:\n    <<: *base\n    b: &v 2\nlist: [*v, &w x]\n"},
      {"anchored items", "- &m\n  k: v\n- &s\n  - x\n- &p v\n",
       "- &m\n  k: v\n- &s\n  - x\n- &p v\n"},
      {"explicit tags kept", "a: !!str 12\nb: !!float 1\nc: !custom x\nd: !!map {k: v}\n",
       "a: !!str 12\nb: !!float 1\nc: !custom x\nd: !!map {k: v}\n"},
      {"long core tag written short", "a: !<tag:yaml.org,2002:str> x\n", "a: !!str x\n"},
      {"other tags written verbatim", "%TAG !e! tag:example.com,2000:\n---\na: !e!app x\n",
       "a: !<tag:example.com,2000:app> x\n"},
      {"no tag for implicit types", "a: 12\nb: \"12\"\nc: true\n", "a: 12\nb: \"12\"\nc: true\n"},
      {"tags with escapes and flow indicators",
       "a: !a%20b x\nb: !<!c,d> y\nc: !!e%21 z\nd: !<x%23y> [1] # c\n",
       "a: !a%20b x\nb: !<!c,d> y\nc: !<tag:yaml.org,2002:e!> z\nd: !<x%23y> [1] # c\n"},
      {"tagged block collection", "a: !!set\n  ? x\n  ? y\n", "a: !!set\n    x:\n    y:\n"},
      {"anchored and tagged empty values in flow collections",
       "a: [x, &e, &f]\nb: {k: &g, &h : v}\nc: [!!null , !!str ]\n",
       "a: [x, &e, &f]\nb: {k: &g, &h: v}\nc: [!!null , !!str ]\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(WriteTest, Comments) {
  const WriteCase cases[] = {
      {"CR LF line breaks", "# top\r\na: 1 # c\r\nb:\r\n  - x\r\n",
       "# top\na: 1 # c\nb:\n    - x\n"},
      {"a lone CR ends a comment", "&a # c\r - e\n", "&a # c\n- e\n"},
      {"as a LF does", "&a # c\n - e\n", "&a # c\n- e\n"},
      {"line comment gets exactly one blank", "a: 1      # c\nb: [x]# after a flow\n",
       "a: 1 # c\nb: [x] # after a flow\n"},
      {"re-indented with their node", "a:\n  # head\n  b: 1\n  # foot\nc: 2\n",
       "a:\n    # head\n    b: 1\n    # foot\nc: 2\n"},
      {"top block separated by a blank line keeps it", "# top\n\n\n# about a\na: 1\n",
       "# top\n\n# about a\na: 1\n"},
      {"top block touching the first entry", "# top\na: 1\n", "# top\na: 1\n"},
      {"foot comment followed by one blank line", "a: 1\n# foot\n\n\n\nb: 2\n",
       "a: 1\n# foot\n\nb: 2\n"},
      {"other blank lines dropped", "a: 1\n\n\nb:\n\n  c: 2\n\n# head d\nd: 3\n",
       "a: 1\nb:\n    c: 2\n# head d\nd: 3\n"},
      {"sequence comments", "l:\n- a   # one\n# head b\n- b\n# foot b\n\n- c\n",
       "l:\n    - a # one\n    # head b\n    - b\n    # foot b\n\n    - c\n"},
      {"key comment before a nested block", "a:    # c\n  b: 1\n", "a: # c\n    b: 1\n"},
      {"comment on a dash line", "- # c\n  k: v\n", "- # c\n  k: v\n"},
      {"head of a value on its own line", "a:\n  # h\n  v # l\n", "a:\n    # h\n    v # l\n"},
      {"block scalar header", "a: >-   # c\n  x\n", "a: >- # c\n    x\n"},
      {"comments around a root scalar", "# h\nx # l\n# f\n", "# h\nx # l\n# f\n"},
      {"end of file", "a:\n  b: 1\n  # foot b\n# foot a\n",
       "a:\n    b: 1\n    # foot b\n# foot a\n"},
      // The comment after a root's anchor stays on the anchor's line.
      {"comments of a root anchor and of a key", "&r # c1\nk: # c2\nj: 1\n",
       "&r # c1\nk: # c2\nj: 1\n"},
      // An absent value has no line of its own, so both comments stay on the
      // key's line.
      {"comments of a key and of its absent value", "? k # c1\n: # c2\nj: 1\n",
       "k: # c1 # c2\nj: 1\n"},
      {"comments above the value of an explicit entry", "? &k\n# about v\n: v\n",
       "? &k\n# about v\n: v\n"},
      // Only "---" alone at column 0 is a document marker: the comment after a
      // scalar that merely begins with dashes stays on its line.
      {"comment after a key beginning with dashes", "---a: x # c\n", "---a: x # c\n"},
      {"comment after an indented \"---\"", "a:\n  --- # c\n", "a: --- # c\n"},
      {"root anchor's comment before a key beginning with dashes", "&r # c\n---a: x\n",
       "&r # c\n---a: x\n"},
      // A lone "!" is not kept, which leaves an absent value: the comments
      // above it wait for the next entry, as any absent value's do.
      {"comments above a value that is a lone tag", "k:\n  # c\n  !\n", "k:\n# c\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Deploy files as people write them: what follows the image lines, before and
// after.
TEST(WriteTest, FilesAsPeopleWriteThem) {
  const WriteCase cases[] = {
      // Single quotes stay; a line feed in the text is an empty line, and the
      // lines after the first start where a collection in the value's place
      // would.
      {"single-quoted over several lines", "k: ' a\n\n  b '\n", "k: ' a\n\n    b '\n"},
      {"single-quoted over several lines, nested", "m:\n  k: 'x\n\n\n   y'\n",
       "m:\n    k: 'x\n\n\n        y'\n"},
      {"single-quoted over several lines in an item", "s:\n- 'x\n\n  y'\n",
       "s:\n    - 'x\n\n      y'\n"},
      {"single-quoted starting and ending with a line feed", "k: '\n\n  x\n\n  '\n",
       "k: '\n\n    x\n\n    '\n"},
      {"single-quoted over several lines as a key", "? 'a\n\n  b'\n: c\n", "? 'a\n\n    b'\n: c\n"},
      {"single-quoted on one line in a flow collection", "f: ['a\n\n  b', 'c\n  d']\n",
       "f: [\"a\\nb\", 'c d']\n"},
      // A block scalar in a sequence item: two columns past its "- ".
      {"block scalar as an item", "s:\n  - |\n    x\n    y\n", "s:\n    - |\n      x\n      y\n"},
      {"block scalar as an item of an item", "s:\n  - - >-\n      x\n",
       "s:\n    - - >-\n        x\n"},
      {"block scalar as an item with an indentation indicator", "s:\n  - |2\n     lead\n    x\n",
       "s:\n    - |2\n       lead\n      x\n"},
      {"block scalar as the value of a key in an item", "s:\n  - k: |\n      x\n",
       "s:\n    - k: |\n        x\n"},
      // A collection as a key: an explicit entry ("? " and ": ").
      {"flow sequence as a key", "[a]: b\n", "? [a]\n: b\n"},
      {"flow mapping as a key", "m:\n  {a: 1, b: 2}: [x]\n", "m:\n    ? {a: 1, b: 2}\n    : [x]\n"},
      {"anchored flow sequence as a key", "&k [a]: b\n", "? &k [a]\n: b\n"},
      {"empty flow collections as keys", "[]: a\n{}: b\n", "[]: a\n{}: b\n"},
      // Block collections of an explicit entry: at the next multiple of four.
      {"block sequences as key and value", "? - a\n: - b\n", "?   - a\n:   - b\n"},
      {"block mappings as key and value", "? a: 1\n  b: 2\n: c: 3\n  d: 4\n",
       "?   a: 1\n    b: 2\n:   c: 3\n    d: 4\n"},
      {"explicit entry with block collections, nested", "m:\n  ? - a\n    - b\n  : - c\n",
       "m:\n    ?   - a\n        - b\n    :   - c\n"},
      {"anchored block sequence as a key", "? &k\n  - a\n: b\n", "? &k\n    - a\n: b\n"},
      {"block scalar as key and value", "? |\n  a\n: >\n  b\n", "? |\n    a\n: >\n    b\n"},
      // "---", "..." and a byte-order mark mean something only at the start of
      // a line: elsewhere a plain scalar holding them stays plain.
      {"plain scalars that begin like markers", "a: ---\nb: !t ...\nc: [--- x]\n",
       "a: ---\nb: !t ...\nc: [--- x]\n"},
      {"plain scalar beginning with a byte-order mark after a tag",
       "a: !!str \xEF\xBB\xBFx\nb: &b \xEF\xBB\xBFy\n",
       "a: !!str \xEF\xBB\xBFx\nb: &b \xEF\xBB\xBFy\n"},
      {"plain key beginning with dashes at column 0 is quoted", "m: {--- x: 1}\n? --- y\n: 2\n",
       "m: {--- x: 1}\n'--- y': 2\n"},
  };
  for (const WriteCase& c : cases) {
    std::string before = "image:\n  tag: v1.4.2\n" + std::string(c.input);
    std::string after = "image:\n    tag: v1.4.2\n" + std::string(c.output);
    std::string written = Rewritten(before);
    EXPECT_EQ(written, after) << "case: " << c.name;
    EXPECT_EQ(Rewritten(written), written) << "case: " << c.name;
  }
}

// Inputs a fuzz target found, each once written to text that read back to
// another tree or wrote differently a second time.
TEST(WriteTest, FuzzFindings) {
  const WriteCase cases[] = {
      // libyaml ends a comment at U+2028, U+2029 and U+0085 as at a line feed.
      {"comment ended by U+2028", "&a # c\xE2\x80\xA8 - e\n", "&a # c\n- e\n"},
      {"comment ended by U+0085", "&a # c\xC2\x85 - e\n", "&a # c\n- e\n"},
      {"comment ended by U+2029", "a: 1 # c\xE2\x80\xA9# d\xC2\x85  # e\xE2\x80\xA8\x62: 2\n",
       "a: 1 # c\n# d\n# e\nb: 2\n"},
      // A lone "!" is no tag: the empty value it leaves in a flow collection is
      // written with it, since nothing cannot stand there alone.
      {"lone tag in a flow sequence", "[!, x, ! ]\n", "[! , x, ! ]\n"},
      {"empty key in a flow mapping", "{? : x, ! : }\n", "{! : x, ! : }\n"},
      {"plain scalar with its own tag that begins like a marker", "!t ---\n", "!t ---\n"},
      // The ":" after a key is no blank: a plain key may end with a colon, or
      // be one, and "---" before it is no marker.
      {"plain keys that are or end with a colon", "!T ::\n-: a\n?: b\nc:: d\n---: e\n",
       "!T ::\n-: a\n?: b\nc:: d\n---: e\n"},
      {"explicit keys holding a colon", "? a:\n: 1\n? |\n  b:\n: 2\n",
       "?   a:\n: 1\n? |\n    b:\n: 2\n"},
      // A comment after the properties of a block collection, on their line,
      // is the collection's.
      {"comments after anchors and around explicit keys", "&A #\n ? &k\n -\n ? #\n -\n",
       "&A #\n? &k\n    -\n: #\n?   -\n"},
      {"comment after an anchor of an item", "- &m # c\n  k: v\n", "- &m # c\n  k: v\n"},
      {"comment after a tag of a key", "? !!seq # c\n  - a\n: b\n", "? !!seq # c\n    - a\n: b\n"},
      // A comment between the "-" or "?" and the first entry of the block
      // collection in its place is that entry's.
      {"comment above the first item of a nested sequence", "- -\n#\n   a\n", "-\n  #\n  - a\n"},
      {"comment above the first key of a mapping in an item", "- !\n#\n k:\n", "-\n  #\n  k:\n"},
      {"comment above the first item of a sequence as a key", "?\n  # c\n  - a\n: b\n",
       "?\n    # c\n    - a\n: b\n"},
      {"comment above an explicit key that is an anchored sequence", "&A\n#\n? &k\n- l:\n",
       "&A\n#\n? &k\n    - l:\n"},
      {"comments above an item and above its first entry", "l:\n  # c1\n  -\n    # c2\n    - a\n",
       "l:\n    # c1\n    -\n      # c2\n      - a\n"},
  };
  for (const WriteCase& c : cases) {
    std::string written = Rewritten(c.input);
    EXPECT_EQ(written, c.output) << "case: " << c.name;
    EXPECT_EQ(Rewritten(written), written) << "case: " << c.name;
  }
}

// Texts that must read back as the same string from a built "!!str" node.
TEST(WriteTest, StringsReadBackUnchanged) {
  const std::string values[] = {
      "",
      "true",
      "False",
      "null",
      "~",
      "12",
      "1.0",
      ".5",
      "0x1F",
      "1e3",
      ".inf",
      "2024-01-01",
      "<<",
      "a: b",
      "a:b",
      "a:",
      ":a",
      "- a",
      "-a",
      "-",
      "?",
      "? a",
      "#x",
      "a #b",
      "a#b",
      " lead",
      "trail ",
      "\ttab",
      "line\nbreak",
      "end\n",
      "'quoted'",
      "\"dq\"",
      "[x]",
      "{x}",
      "x, y",
      "&a",
      "*a",
      "!t",
      "|",
      ">",
      "%x",
      "@x",
      "`x",
      "---",
      "...",
      "--- x",
      "a\tb",
      "bell\a",
      "nel\xC2\x85",
      "ls\xE2\x80\xA8",
      "bom\xEF\xBB\xBF",
      "\xEF\xBB\xBFlead",
      "é ✓",
      std::string(1500, 'k'),
  };
  for (const std::string& v : values) {
    Document d;
    Node seq = NewSequence(d, {d.NewString(v)});
    Node flow = NewSequence(d, {d.NewString(v), d.NewString(v)});
    flow.style = kFlowStyle;
    d.SetTop(d.NewMapping({d.NewString("k"), d.NewString(v), d.NewString(v), d.NewString("as key"),
                           d.NewString("seq"), seq, d.NewString("flow"), flow}));
    auto text = Write(d);
    ASSERT_TRUE(text.has_value()) << v;
    auto back = Read(*text);
    ASSERT_TRUE(back.has_value()) << *text << back.error().message();
    std::span<const Node> root = back->Children(back->Children(back->top())[0]);
    ASSERT_EQ(root.size(), 8u) << *text;
    for (const Node* n : std::initializer_list<const Node*>{
             &root[1], &root[2], &back->Children(root[5])[0], &back->Children(root[7])[0],
             &back->Children(root[7])[1]}) {
      EXPECT_EQ(back->Value(*n), v) << *text;
      EXPECT_EQ(back->Tag(*n), "!!str") << *text;
      EXPECT_FALSE(n->HasStyle(kTaggedStyle)) << *text;
    }
  }
}

TEST(WriteTest, OtherTypesReadBackUnchanged) {
  struct Typed {
    std::string value;
    std::string_view tag;
  } cases[] = {{"12", "!!int"},   {"", "!!null"},   {"1.4.3", "!!null"},
               {"a: b", "!!int"}, {"x", "!custom"}, {"", "!custom"}};
  for (const Typed& c : cases) {
    Document d;
    Node flow = NewSequence(d, {d.NewScalar(c.value, c.tag)});
    flow.style = kFlowStyle;
    d.SetTop(NewSequence(d, {d.NewScalar(c.value, c.tag), flow}));
    auto text = Write(d);
    ASSERT_TRUE(text.has_value());
    auto back = Read(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    std::span<const Node> root = back->Children(back->Children(back->top())[0]);
    for (const Node* n :
         std::initializer_list<const Node*>{&root[0], &back->Children(root[1])[0]}) {
      EXPECT_EQ(back->Value(*n), c.value) << *text;
      EXPECT_EQ(back->Tag(*n), c.tag) << *text;
    }
  }
}

TEST(WriteTest, MappingOfRecords) {
  Document d;
  Node migrate = d.NewMapping(
      {d.NewString("source"), d.NewString(""), d.NewString("destination"), d.NewString("")});
  Node exp = d.NewMapping(
      {d.NewString("name"), d.NewString(""), d.NewString("output"), d.NewString("secrets.json")});
  Node azure = d.NewMapping({d.NewString("subscription"), d.NewString(""), d.NewString("migrate"),
                             migrate, d.NewString("export"), exp});
  d.SetTop(NewDocument(d, d.NewMapping({d.NewString("azure"), azure})));
  auto text = Write(d);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "azure:\n"
            "    subscription: \"\"\n"
            "    migrate:\n"
            "        source: \"\"\n"
            "        destination: \"\"\n"
            "    export:\n"
            "        name: \"\"\n"
            "        output: secrets.json\n");
  EXPECT_EQ(text->size(), 142u);
}

TEST(WriteTest, StopsPastItsSizeLimit) {
  // A comment line is indented to its entry's level: 1000 of them above an
  // item 1000 levels deep take about two million bytes.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "- ";
  std::string text = deep + "a\n";
  for (int i = 0; i < 1000; ++i) text += "#\n";
  text += std::string(1998, ' ') + "- b\n";
  auto doc = Read(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto full = Write(*doc);
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_GT(full->size(), 2000000u);
  EXPECT_EQ(Write(*doc, full->size()).value(), *full);
  EXPECT_EQ(Write(*doc, 100000).error().message(), "yaml: text longer than 100000 bytes");
  // The same text in pieces, and the same limit.
  std::string pieces;
  size_t count = 0;
  auto sink = [&](std::string_view piece) {
    pieces.append(piece);
    ++count;
    return true;
  };
  ASSERT_TRUE(Write(*doc, sink).has_value());
  EXPECT_EQ(pieces, *full);
  EXPECT_GT(count, 10u);
  pieces.clear();
  EXPECT_EQ(Write(*doc, sink, 100000).error().message(), "yaml: text longer than 100000 bytes");
  EXPECT_LE(pieces.size(), 100000u);
  EXPECT_EQ(pieces, full->substr(0, pieces.size()));
  // A sink that takes no more stops the writer.
  count = 0;
  auto refusing = [&](std::string_view) { return ++count < 3; };
  EXPECT_EQ(Write(*doc, refusing).error().message(), "yaml: output stopped");
  EXPECT_EQ(count, 3u);
}

TEST(WriteTest, Errors) {
  // The text of a tree whose top is `top`, built in `d`.
  Document d;
  auto write = [&d](Node top) {
    d.SetTop(top);
    return Write(d);
  };
  Node bad_anchor = d.NewString("x");
  d.SetAnchor(bad_anchor, "a.b");
  EXPECT_EQ(write(bad_anchor).error().message(),
            "yaml: anchor value must contain alphanumerical characters only");
  EXPECT_EQ(write(NewAlias(d, "")).error().message(),
            "yaml: alias value must contain alphanumerical characters only");
  EXPECT_EQ(write(d.NewString("\xff")).error().message(), "yaml: invalid UTF-8 in a scalar");
  // A comment cannot hold a line break other than the line feed that separates
  // two comment lines, nor a control character.
  for (std::string_view text : {"# a\xE2\x80\xA8"
                                "b",
                                "# a\xC2\x85", "# a\rb", "# \x1b"}) {
    Node head = d.NewString("x");
    d.SetComment(head, CommentPlace::kHead, text);
    EXPECT_EQ(write(head).error().message(), "yaml: line break or control character in a comment");
    Node line = d.NewString("x");
    d.SetComment(line, CommentPlace::kLine, text);
    EXPECT_EQ(write(line).error().message(), "yaml: line break or control character in a comment");
  }
  Node bad_comment = d.NewString("x");
  d.SetComment(bad_comment, CommentPlace::kFoot, "# \xC3");
  EXPECT_EQ(write(bad_comment).error().message(), "yaml: invalid UTF-8 in a comment");
  Node odd = d.NewMapping({d.NewString("k")});
  EXPECT_EQ(write(odd).error().message(), "yaml: mapping node has an odd number of children");
  EXPECT_EQ(write(Node{}).value(), "");
}

}  // namespace
}  // namespace tarnwick::yaml
