// Where the reader attaches the comments it finds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "yaml/read_test_util.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {
namespace {

// Each case gives a name, a YAML source and the expected dump of the tree. In the dump a mapping's
// keys and values follow each other as siblings, and head=, line= and foot= show where a comment
// ended up. A "|" parts the lines of a head or foot comment, while comments gathered from a flow
// collection are joined by a space, as in "# one # after". A foot comment of a pair is expected on
// its key, but a line comment sits on the value unless that value is a block collection, as in "a:
// # about a" above a nested mapping.
TEST(ReadCommentsTest, Attachment) {
  // Two cases show how columns and blank lines decide. With "# x" at column 0 and "# y" at column
  // 2 after a nested mapping, x falls to the outer level and y may go no deeper than x, so both
  // become the head of c. With "# f1", "# f2" and "# h" before b, the first two have a blank line
  // after them and become the foot of a; only h touches b and is its head. A sequence at its key's
  // column shares that column with the mapping, so "# end" goes to the key "jobs" and not to the
  // item b.
  const ReadCase cases[] = {
      {"line comments", "x: &x 0\na: 1 # one\nb: 'x'   # two\nc: [1, 2] # three\nd: *x # four\n",
       "doc\n  map !!map\n    scalar !!str \"x\"\n    scalar !!int \"0\" &x\n"
       "    scalar !!str \"a\"\n    scalar !!int \"1\" line=# one\n"
       "    scalar !!str \"b\"\n    scalar !!str S \"x\" line=# two\n"
       "    scalar !!str \"c\"\n    seq !!seq W line=# three\n"
       "      scalar !!int \"1\"\n      scalar !!int \"2\"\n"
       "    scalar !!str \"d\"\n    alias \"x\" line=# four\n"},
      {"head and foot between entries", "a: 1\n# foot of a\n\n# head of b\nb: 2\n",
       "doc\n  map !!map\n"
       "    scalar !!str \"a\" foot=# foot of a\n    scalar !!int \"1\"\n"
       "    scalar !!str \"b\" head=# head of b\n    scalar !!int \"2\"\n"},
      {"comment block touching the next entry is its head", "a: 1\n# about b\nb: 2\n",
       "doc\n  map !!map\n"
       "    scalar !!str \"a\"\n    scalar !!int \"1\"\n"
       "    scalar !!str \"b\" head=# about b\n    scalar !!int \"2\"\n"},
      {"several blocks before an entry", "a: 1\n# f1\n\n# f2\n\n# h\nb: 2\n",
       "doc\n  map !!map\n"
       "    scalar !!str \"a\" foot=# f1|# f2\n    scalar !!int \"1\"\n"
       "    scalar !!str \"b\" head=# h\n    scalar !!int \"2\"\n"},
      {"top of file", "# license\n\n# about the file\na: 1 # one\n",
       "doc head=# license\n  map !!map head=# about the file\n"
       "    scalar !!str \"a\"\n    scalar !!int \"1\" line=# one\n"},
      {"key of a nested block", "a: # about a\n  b: 1\n",
       "doc\n  map !!map\n    scalar !!str \"a\" line=# about a\n    map !!map\n"
       "      scalar !!str \"b\"\n      scalar !!int \"1\"\n"},
      {"anchored nested block", "a: &x # about a\n  b: 1\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    map !!map &x line=# about a\n"
       "      scalar !!str \"b\"\n      scalar !!int \"1\"\n"},
      {"value on the next line takes the key's line comment", "a: # c\n  value\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!str \"value\" line=# c\n"},
      {"empty value", "a: # c\nb:\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!null \"\" line=# c\n"
       "    scalar !!str \"b\"\n    scalar !!null \"\"\n"},
      {"comments after an absent value wait for the next entry", "a:\n  # c\nb: 1\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!null \"\"\n"
       "    scalar !!str \"b\" head=# c\n    scalar !!int \"1\"\n"},
      {"a sequence at its key's column", "jobs:\n- a\n- b\n# end\n",
       "doc\n  map !!map\n    scalar !!str \"jobs\" foot=# end\n    seq !!seq\n"
       "      scalar !!str \"a\"\n      scalar !!str \"b\"\n"},
      {"comment right after a flow collection", "a: 'q'# c\nb: [x]# d\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!str S \"q\" line=# c\n"
       "    scalar !!str \"b\"\n    seq !!seq W line=# d\n      scalar !!str \"x\"\n"},
      {"head of a value on its own line", "a:\n  # h\n  value\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!str \"value\" head=# h\n"},
      {"first entry of a nested block", "a:\n  # h\n  b: 1\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    map !!map\n"
       "      scalar !!str \"b\" head=# h\n      scalar !!int \"1\"\n"},
      {"foot of a nested block ended by a dedent", "a:\n  b: 1\n  # foot b\nc: 2\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    map !!map\n"
       "      scalar !!str \"b\" foot=# foot b\n      scalar !!int \"1\"\n"
       "    scalar !!str \"c\"\n    scalar !!int \"2\"\n"},
      {"comments at two depths after a nested block",
       "a:\n  b:\n    c: 1\n    # foot c\n  # foot b\n\n# foot a\n\nd: 2\n",
       "doc\n  map !!map\n    scalar !!str \"a\" foot=# foot a\n    map !!map\n"
       "      scalar !!str \"b\" foot=# foot b\n      map !!map\n"
       "        scalar !!str \"c\" foot=# foot c\n        scalar !!int \"1\"\n"
       "    scalar !!str \"d\"\n    scalar !!int \"2\"\n"},
      {"a shallower comment keeps later ones shallow", "a:\n  b: 1\n# x\n  # y\nc: 2\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    map !!map\n"
       "      scalar !!str \"b\"\n      scalar !!int \"1\"\n"
       "    scalar !!str \"c\" head=# x|# y\n    scalar !!int \"2\"\n"},
      {"sequence items", "- a # la\n# h\n- b\n# f\n\n- c\n",
       "doc\n  seq !!seq\n    scalar !!str \"a\" line=# la\n"
       "    scalar !!str \"b\" head=# h foot=# f\n    scalar !!str \"c\"\n"},
      {"mapping items", "k:\n  - n: 1\n    # h\n    m: 2\n  # next\n  - n: 3\n",
       "doc\n  map !!map\n    scalar !!str \"k\"\n    seq !!seq\n"
       "      map !!map\n        scalar !!str \"n\"\n        scalar !!int \"1\"\n"
       "        scalar !!str \"m\" head=# h\n        scalar !!int \"2\"\n"
       "      map !!map head=# next\n        scalar !!str \"n\"\n        scalar !!int \"3\"\n"},
      {"comment on the dash line", "- # about\n  k: v\n",
       "doc\n  seq !!seq\n    map !!map line=# about\n      scalar !!str \"k\"\n"
       "      scalar !!str \"v\"\n"},
      {"block scalar header", "a: |  # note\n  text\n# after\nb: >-\n  x\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!str L \"text\\n\" line=# note\n"
       "    scalar !!str \"b\" head=# after\n    scalar !!str F \"x\"\n"},
      {"hash inside scalars", "a: 'x # y'\nb: \"#z\"\nc: d#e\nd: |\n  # kept\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!str S \"x # y\"\n"
       "    scalar !!str \"b\"\n    scalar !!str D \"#z\"\n"
       "    scalar !!str \"c\"\n    scalar !!str \"d#e\"\n"
       "    scalar !!str \"d\"\n    scalar !!str L \"# kept\\n\"\n"},
      {"flow collections gather their comments", "a: [1, # one\n  2] # after\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    seq !!seq W line=# one # after\n"
       "      scalar !!int \"1\"\n      scalar !!int \"2\"\n"},
      {"end of file", "a:\n  b: 1\n# end\n",
       "doc\n  map !!map\n    scalar !!str \"a\" foot=# end\n    map !!map\n"
       "      scalar !!str \"b\"\n      scalar !!int \"1\"\n"},
      {"document marker line", "--- # doc\nx # root\n# after\n",
       "doc foot=# after\n  scalar !!str \"x\" head=# doc line=# root\n"},
      {"trailing blanks are trimmed", "a: 1 # c  \t\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\" line=# c\n"},
      {"byte-order mark and non-ASCII text", "\xEF\xBB\xBF# é\nä: ö # ü\n  # x\n",
       "doc\n  map !!map head=# é\n    scalar !!str \"ä\" foot=# x\n"
       "    scalar !!str \"ö\" line=# ü\n"},
      {"U+0085, U+2028 and U+2029 end a comment as a line feed does",
       "a: 1 # one\xC2\x85# two\xE2\x80\xA8  # three\xE2\x80\xA9\x62: 2\n",
       "doc\n  map !!map\n    scalar !!str \"a\"\n    scalar !!int \"1\" line=# one\n"
       "    scalar !!str \"b\" head=# two|# three\n    scalar !!int \"2\"\n"},
      {"comment after the properties of a block collection", "- &m !!map # c\n  k: v\n",
       "doc\n  seq !!seq\n    map !!map T &m line=# c\n      scalar !!str \"k\"\n"
       "      scalar !!str \"v\"\n"},
      {"comments after and before the dash of a nested sequence", "- x\n# h\n-\n  # first\n  - y\n",
       "doc\n  seq !!seq\n    scalar !!str \"x\"\n    seq !!seq head=# h\n"
       "      scalar !!str \"y\" head=# first\n"},
      {"comments after and before the \"?\" of a sequence as a key",
       "# h\n?\n  # first\n  - a\n: b\n",
       "doc\n  map !!map head=# h\n    seq !!seq\n      scalar !!str \"a\" head=# first\n"
       "    scalar !!str \"b\"\n"},
  };
  // The range comes from the array itself, so a new case needs no count to be changed. In the case
  // with U+2029 the key b is written as \x62 because a plain b is a hex digit and would be read as
  // part of the escape before it. The last two cases cover comments on both sides of an indicator:
  // "# h" lies before the dash or "?" and is placed at once, as the head of the nested sequence or
  // of the whole mapping, while "# first" lies after it and is held until the first item of the
  // sequence arrives.
  RunCases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace tarnwick::yaml
