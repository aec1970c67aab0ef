/*
 * Builds small git directories by hand, reads them through the tag listing, HEAD resolution and
 * single-name lookup, and checks the results against values written in the tests and, in many of
 * them, against the real git run on the same files. The fixture lays out a fresh repository before
 * each test; a test then adds loose files and packed-refs, and the table tests rewrite those files
 * row by row in the same repository. Listing results come in two forms: one keeps listing order
 * and ids for exact checks, the other sorts short names and warnings so that it can be compared
 * with git's own output. The two name and id predicates are tested alone, without a repository.
 */
#include "git/refs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "git/packed_refs.h"
#include "git/ref_name.h"
#include "git/testing/git_run.h"
#include "git/testing/tag_references.h"
#include "sys/testing/odd_files.h"
#include "sys/testing/scratch_dir.h"

namespace tarnwick::git {
namespace {

namespace fs = std::filesystem;

// kA and kB differ in every digit, so a result shows which file or record it came from. No object
// is ever written for them: the tests run git commands that get by with the references alone.
constexpr const char* kA = "1111111111111111111111111111111111111111";
constexpr const char* kB = "2222222222222222222222222222222222222222";
// Treated differently by each reader: a loose tag holding it is warned about as broken, a packed
// record holding it is listed, LookupReference calls it absent, and ResolveHead returns it as it
// stands.
constexpr const char* kZero = "0000000000000000000000000000000000000000";

// A scratch git directory "r/.git" that git itself accepts, written by hand.
class RefsTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeGitDir(); }

  // Removes the whole of "r" first, so a test may call it again to start over or to change the id
  // length. HEAD names refs/heads/main, but that branch is not created: until a test writes it,
  // loose or packed, HEAD is unborn.
  void MakeGitDir(size_t hex_size = 40) {
    fs::remove_all(root_ + "/r");
    Write("r/.git/HEAD", "ref: refs/heads/main\n");
    // git accepts the objectFormat extension only under repository format version 1, so the
    // version has to change together with the id length.
    Write("r/.git/config",
          hex_size == 64
              ? "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = sha256\n"
              : "[core]\n\trepositoryformatversion = 0\n");
    // git takes a directory for a repository only when it finds HEAD, objects and refs in it.
    // Without these the comparisons with the real git would fail for a reason that has nothing to
    // do with references.
    fs::create_directories(root_ + "/r/.git/objects");
    fs::create_directories(root_ + "/r/.git/refs/tags");
    fs::create_directories(root_ + "/r/.git/refs/heads");
    // Must agree with the config written above: hex_size decides how many digits our readers
    // demand, while git takes its length from the config.
    repo_ = Repo{root_ + "/r/.git", root_ + "/r/.git", hex_size};
  }

  // Replaces a file that is already there, which the table tests rely on to go from row to row.
  // The content is written as given, so a test that wants a line end has to include it.
  void Write(const std::string& rel, const std::string& content) {
    fs::path path = fs::path(root_) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  // "<name>=<id>" for each listed tag, then "! <warning>" for each warning; or
  // "error: <message>".
  std::vector<std::string> Listed() {
    // Tags keep their listing order, and warnings follow in a block of their own even though they
    // arise in the middle of the walk. On failure the error is the sole element: tags met before
    // it are not shown.
    std::vector<std::string> warnings, shown;
    Result<std::vector<Reference>> refs = ListTagReferences(repo_, &warnings);
    if (!refs) return {"error: " + refs.error().message()};
    for (const Reference& r : *refs) shown.push_back(r.name + "=" + r.id);
    for (const std::string& w : warnings) shown.push_back("! " + w);
    return shown;
  }

  // The short names `git tag --list` prints here, sorted, and its warnings as
  // "! <warning>" (sorted); "error: ..." when it fails.
  std::vector<std::string> GitListed() {
    // Failures are not comparable with OursLikeGit() by equality: git's text begins with "fatal: "
    // and keeps its line end, ours has neither. Tests therefore compare the two forms where both
    // sides succeed.
    GitRun run = RunRealGit(root_ + "/r", {"tag", "--list"});
    if (!run.ok) return {"error: " + run.err};
    std::vector<std::string> names, warnings;
    std::istringstream out(run.out), err(run.err);
    for (std::string line; std::getline(out, line);) names.push_back(line);
    for (std::string line; std::getline(err, line);) {
      // The 9 dropped bytes are "warning: ", which leaves the same text our warnings have. Other
      // lines on git's error output are ignored.
      if (line.starts_with("warning: ")) warnings.push_back("! " + line.substr(9));
    }
    std::sort(names.begin(), names.end());
    std::sort(warnings.begin(), warnings.end());
    names.insert(names.end(), warnings.begin(), warnings.end());
    return names;
  }

  // Listed() in the form of GitListed(): short names sorted, then warnings.
  std::vector<std::string> OursLikeGit() {
    std::vector<std::string> warnings;
    Result<std::vector<Reference>> refs = ListTagReferences(repo_, &warnings);
    if (!refs) return {"error: " + refs.error().message()};
    std::vector<std::string> names;
    // 10 is the length of "refs/tags/", so "refs/tags/ci/v1" becomes "ci/v1", as git prints it.
    // Ids are left out because `git tag --list` prints none; a wrong id can be noticed only
    // through Listed().
    for (const Reference& r : *refs) names.push_back(r.name.substr(10));
    std::sort(names.begin(), names.end());
    std::sort(warnings.begin(), warnings.end());
    for (const std::string& w : warnings) names.push_back("! " + w);
    return names;
  }

  // Has to stand before root_, which is initialized from it: members are initialized in the order
  // of their declaration.
  sys::ScratchDir scratch_{"tarnwick-refs"};
  const std::string root_ = scratch_.path();
  // Filled in by MakeGitDir, and so valid from SetUp on; a test that calls MakeGitDir again gets
  // the new id length here too.
  Repo repo_;
};

// The bad bytes are appended to 39 good digits, so the length is right and the byte alone can be
// the cause of a refusal. The bytes next to the digit ranges catch a bound that is off by one, and
// 0xe1 is 'a' (0x61) with the top bit set, which catches a check that drops that bit.
TEST(IsHexId, EveryByteADigitOfEitherCaseAndTheExactLength) {
  const std::string sha1(40, 'a');
  const std::string sha256(64, 'F');
  struct Row {
    std::string text;
    size_t hex_size;
    bool id;
  } rows[] = {
      {sha1, 40, true},
      {sha256, 64, true},
      {"0123456789abcdefABCDEF0123456789abcdef01", 40, true},
      {sha1, 64, false},
      {sha1.substr(1), 40, false},
      {sha1 + "0", 40, false},
      {sha1.substr(1) + "g", 40, false},
      {sha1.substr(1) + "G", 40, false},
      {sha1.substr(1) + "/", 40, false},  // just below '0'
      {sha1.substr(1) + ":", 40, false},  // just above '9'
      {sha1.substr(1) + "@", 40, false},  // just below 'A'
      {sha1.substr(1) + "`", 40, false},  // just below 'a'
      {sha1.substr(1) + "\xe1", 40, false},
      {sha1.substr(1) + std::string(1, '\0'), 40, false},
      {"", 40, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsHexId(row.text, row.hex_size), row.id);
  }
}

// The names carry no expected result: git's own verdict is the expectation, asked once with and
// once without one-level names allowed. "HEAD" has a single component and so passes in just one of
// the two rounds, while "@" fails in both.
TEST(IsValidReferenceName, AsGitCheckRefFormat) {
  const char* names[] = {
      "refs/tags/v1.2.3",
      "refs/tags/1.2.3-rc.1+b.7",
      "refs/tags/ci/v1",
      "refs/tags/a@b",
      "refs/tags/v1-",
      "refs/heads/-x",
      "refs/tags/@",
      "refs/tags/-v1",
      "refs/tags/a{b}",
      "refs/tags/\xc3\xa9t\xc3\xa9",
      "refs/tags/v1.2.3-rc.lock",
      "refs/tags/v1.",
      "tags",
      "HEAD",
      "ORIG_HEAD",
      "@",
      "refs//v1",
      "refs/tags/.v1",
      "refs/tags/a..b",
      "refs/tags/a.",
      "/refs/x",
      "refs/x/",
      "refs/tags/a\x01",
      "refs/tags/a\x7f",
      "refs/tags/a~1",
      "refs/tags/a^",
      "refs/tags/a:b",
      "refs/tags/a?",
      "refs/tags/a*",
      "refs/tags/a[",
      "refs/tags/a b",
      "refs/tags/a\tb",
      "refs/tags/a@{1}",
      "refs/tags/a\\b",
      "refs/tags/",
      "refs/tags/x.lock/y",
      "refs/tags/.lock",
      "refs/tags/a/.b",
      "refs/tags/a.lock.b",
      "refs/..",
      "refs/tags/...",
  };
  for (const char* name : names) {
    for (bool one_level : {false, true}) {
      // PrintToString escapes control bytes, so that a failing name such as "refs/tags/a\x01" can
      // be read in the trace.
      SCOPED_TRACE(testing::PrintToString(std::string(name)) + (one_level ? " one level" : ""));
      std::vector<std::string> args = {"check-ref-format"};
      if (one_level) args.push_back("--allow-onelevel");
      args.push_back(name);
      // check-ref-format judges the text alone and needs no repository, hence the root directory
      // as the place to run it.
      EXPECT_EQ(IsValidReferenceName(name, one_level), RunRealGit("/", args).ok);
    }
  }
}

// Loose entries come in byte order, so "ci" is first and "v10" precedes "v2" ('1' is below '2').
// The loose files hold kA and the packed records kB: v2 shown with kA proves that the loose file
// won, and a-packed with kB that its peeled line was not taken for its id.
TEST_F(RefsTest, ListsLooseInNameOrderThenUnhiddenPacked) {
  Write("r/.git/refs/tags/v2", std::string(kA) + "\n");
  Write("r/.git/refs/tags/v10", std::string(kA) + "\n");
  Write("r/.git/refs/tags/ci/v1", std::string(kA) + "\n");
  Write("r/.git/refs/heads/main", std::string(kB) + "\n");
  // v0 stands after v2 although the header says sorted. The listing keeps file order all the same,
  // and the search for hidden names copes with the step back: after v2 its cursor is at 2, the
  // name before it (v10) is not below v0, so it starts again from 0.
  Write("r/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + std::string(kB) +
                                  " refs/heads/x\n" + std::string(kB) + " refs/tags/a-packed\n^" +
                                  kA + "\n" + kB + " refs/tags/v2\n" + kB + " refs/tags/v0\n");
  std::string a = kA, b = kB;
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/ci/v1=" + a, "refs/tags/v10=" + a,
                                                "refs/tags/v2=" + a, "refs/tags/a-packed=" + b,
                                                "refs/tags/v0=" + b}));
  EXPECT_EQ(OursLikeGit(), GitListed());
}

TEST_F(RefsTest, WalkOrderIsByEntryNameNotByFullName) {
  // By full name "refs/tags/a-b" sorts first ('-' is below '/'), but the walk
  // lists the directory "a" where its own name falls, before "a-b".
  Write("r/.git/refs/tags/a-b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a/b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a/a/x", std::string(kA) + "\n");
  Write("r/.git/refs/tags/a0", std::string(kA) + "\n");
  // A directory without entries adds neither a tag nor a warning.
  fs::create_directories(root_ + "/r/.git/refs/tags/empty");
  std::string a = kA;
  // Checked through Listed() alone, because GitListed() sorts the names and would hide a wrong
  // walk order.
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/a/a/x=" + a, "refs/tags/a/b=" + a,
                                                "refs/tags/a-b=" + a, "refs/tags/a0=" + a}));
}

// Exercises the cursor that HiddenNames keeps between lookups. With b and d loose, the packed
// order d, a, b, e, b, d moves it to 1 (d found), back to 0 (a not found), leaves it at 0 (b
// found), moves it to 2, the end (e not found), back to 0 (b found) and on to 1 (d found). A
// cursor that only moved forward would miss the second b and list it.
TEST_F(RefsTest, LooseHidesPackedInAnyPackedOrder) {
  Write("r/.git/refs/tags/b", std::string(kA) + "\n");
  Write("r/.git/refs/tags/d", std::string(kA) + "\n");
  std::string a = kA, b = kB;
  struct Case {
    std::vector<std::string> packed;
    bool sorted;
    // Records under heads are left out here too, as the listing skips whatever is not below
    // refs/tags/.
    std::vector<std::string> shown;  // the packed entries listed after the loose ones
  };
  const Case cases[] = {
      {{"heads/main", "tags/a", "tags/b", "tags/c", "tags/d", "tags/e"},
       true,
       {"refs/tags/a", "refs/tags/c", "refs/tags/e"}},
      // Backwards and jumping: each name is looked up afresh.
      {{"tags/e", "tags/d", "tags/c", "tags/b", "heads/main", "tags/a"},
       false,
       {"refs/tags/e", "refs/tags/c", "refs/tags/a"}},
      {{"tags/d", "tags/a", "tags/b", "tags/e", "tags/b", "tags/d"},
       false,
       {"refs/tags/a", "refs/tags/e"}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.packed));
    // The sorted header is written only for rows whose records really are in order; the other
    // files have no header at all.
    std::string data = c.sorted ? "# pack-refs with: peeled fully-peeled sorted \n" : "";
    // Each record is followed by a peeled line with the other id, so taking a peeled id for the
    // record's own would show in the result.
    for (const std::string& name : c.packed) data += b + " refs/" + name + "\n^" + a + "\n";
    Write("r/.git/packed-refs", data);
    std::vector<std::string> expected = {"refs/tags/b=" + a, "refs/tags/d=" + a};
    for (const std::string& name : c.shown) expected.push_back(name + "=" + b);
    EXPECT_EQ(Listed(), expected);
  }
}

TEST_F(RefsTest, LooseReferencesGitPassesOver) {
  // Each file below refs/tags, and whether git lists it (then with `id`), warns
  // about it, or passes it over without a word.
  const std::string a = kA, b = kB;
  struct Row {
    const char* name;
    std::string content;  // "->x": a symbolic link to x
    std::string shown;    // "=<id>", "! <warning>", or "" for nothing
  };
  // Some rows depend on others: the symbolic ones and the link point at "plain", "empty" and the
  // packed tag, so renaming or changing those alters several results. Ids in capitals come out in
  // lower case from a loose file. A symbolic reference that leads nowhere, to a bad name or to a
  // broken file gives no warning for itself.
  const Row rows[] = {
      {"plain", a + "\n", "=" + a},
      {"capitals", "ABCDEF0123456789ABCDEF0123456789ABCDEF01\n",
       "=abcdef0123456789abcdef0123456789abcdef01"},
      {"more-after-a-blank", a + " anything\nsecond line\n", "=" + a},
      {"no-line-end", a, "=" + a},
      {"empty", "", "! ignoring broken ref refs/tags/empty"},
      {"garbage", "not an id\n", "! ignoring broken ref refs/tags/garbage"},
      {"zero", std::string(kZero) + "\n", "! ignoring broken ref refs/tags/zero"},
      {"leading-blank", " " + a + "\n", "! ignoring broken ref refs/tags/leading-blank"},
      {"short", a.substr(1) + "\n", "! ignoring broken ref refs/tags/short"},
      {"id-then-garbage", a + "x\n", "! ignoring broken ref refs/tags/id-then-garbage"},
      {"v1~", a + "\n", "! ignoring ref with broken name refs/tags/v1~"},
      {"a..b", a + "\n", "! ignoring ref with broken name refs/tags/a..b"},
      {"symbolic", "ref: refs/tags/plain\n", "=" + a},
      {"symbolic-to-packed", "ref: refs/tags/packed\n", "=" + b},
      {"dangling-symbolic", "ref: refs/tags/nowhere\n", ""},
      {"symbolic-bad-name", "ref: refs/tags/a..b\n", ""},
      {"symbolic-to-broken", "ref: refs/tags/empty\n", ""},
      {".DS_Store", a + "\n", ""},
      {".hidden/v9", a + "\n", ""},
      {"v9.lock", a + "\n", ""},
      {"locked.lock/v9", a + "\n", ""},
      {"dangling-link", "->nowhere", ""},
      {"link-to-a-file", "->plain", "=" + a},
      // Read as a symbolic reference only once found, and a walk finds no
      // link whose target is not there.
      {"link-named-as-reference", "->refs/tags/plain", ""},
  };
  Write("r/.git/packed-refs", b + " refs/tags/packed\n");
  for (const Row& row : rows) {
    std::string path = root_ + "/r/.git/refs/tags/" + row.name;
    // Needed for rows such as ".hidden/v9" and "locked.lock/v9", whose file has a good name and is
    // passed over because the directory above it is not entered.
    fs::create_directories(fs::path(path).parent_path());
    if (row.content.starts_with("->")) {
      // A relative target is resolved from the directory of the link. "plain" therefore finds
      // refs/tags/plain, while "refs/tags/plain" would have to lie at refs/tags/refs/tags/plain,
      // which does not exist.
      fs::create_symlink(row.content.substr(2), path);
    } else {
      Write("r/.git/refs/tags/" + std::string(row.name), row.content);
    }
  }
  // This comparison is what covers the rows that must show nothing: the loop below skips them, and
  // a tag listed by mistake would make the two sides differ here.
  EXPECT_EQ(OursLikeGit(), GitListed());
  // In listing order, each where its name falls, the packed tag last.
  std::vector<std::string> listed = Listed();
  for (const Row& row : rows) {
    if (row.shown.empty()) continue;
    std::string expected_line =
        row.shown.starts_with('=') ? "refs/tags/" + std::string(row.name) + row.shown : row.shown;
    EXPECT_NE(std::find(listed.begin(), listed.end(), expected_line), listed.end())
        << expected_line << "\n"
        << testing::PrintToString(listed);
  }
  // Listed() puts warnings last, so the number of lines that are not warnings, less one, is the
  // index of the last tag.
  EXPECT_EQ(listed[std::count_if(listed.begin(), listed.end(),
                                 [](const std::string& s) { return !s.starts_with("!"); }) -
                   1],
            "refs/tags/packed=" + b);
}

// v2 is warned about and v3 is passed over in silence, yet neither packed record may come back in
// its place. The walk notes a loose name before it judges what the file holds, and that is what
// keeps an outdated packed id from being listed.
TEST_F(RefsTest, BrokenLooseFileHidesItsPackedRecord) {
  Write("r/.git/refs/tags/v2", "");
  Write("r/.git/refs/tags/v3", "ref: refs/tags/nowhere\n");
  Write("r/.git/packed-refs",
        std::string(kB) + " refs/tags/v1\n" + kB + " refs/tags/v2\n" + kB + " refs/tags/v3\n");
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/v1=" + std::string(kB),
                                                "! ignoring broken ref refs/tags/v2"}));
  EXPECT_EQ(OursLikeGit(), GitListed());
}

// A bad name under refs/heads/ draws no warning, since the tag prefix is checked before the name.
// Below refs/tags/ a refused name is merely warned about as long as it has no empty, "." or ".."
// component; with one, it ends the listing.
TEST_F(RefsTest, PackedRecordsGitPassesOver) {
  const std::string a = kA;
  Write("r/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + a +
                                  " refs/heads/a..b\n" + a + " refs/tags/.hidden\n" + kZero +
                                  " refs/tags/zero\n" + a + " refs/tags/v1\n" + a +
                                  " refs/tags/v1.lock\n" + a + " refs/tags/v2~\n");
  EXPECT_EQ(Listed(),
            std::vector<std::string>({"refs/tags/zero=" + std::string(kZero), "refs/tags/v1=" + a,
                                      "! ignoring ref with broken name refs/tags/.hidden",
                                      "! ignoring ref with broken name refs/tags/v1.lock",
                                      "! ignoring ref with broken name refs/tags/v2~"}));
  EXPECT_EQ(OursLikeGit(), GitListed());
  // A name that leaves refs/ ends the listing, as git ends.
  Write("r/.git/packed-refs", a + " refs/tags/v1\n" + a + " refs/tags/../../config\n");
  // The good v1 record before the dangerous one is not shown, because a failed listing yields its
  // error and nothing else.
  EXPECT_EQ(Listed(), std::vector<std::string>(
                          {"error: packed refname is dangerous: refs/tags/../../config"}));
  EXPECT_EQ(GitListed(),
            std::vector<std::string>(
                {"error: fatal: packed refname is dangerous: refs/tags/../../config\n"}));
}

TEST_F(RefsTest, PackedRecordsAcrossReadsAndLongerThanOne) {
  // Some 400 KiB of records, so that many end across the reads; one name longer
  // than a read (a path of many components).
  std::vector<std::string> expected;
  // Leaves out "sorted", which sends the lookups at the end of this test through the whole file
  // instead of into a bisection.
  std::string data = "# pack-refs with: peeled \n";
  std::string long_name = "refs/tags/long";
  while (long_name.size() < 150'000) long_name += "/" + std::string(200, 'x');
  for (int i = 0; i < 6000; ++i) {
    std::string name = i == 3000 ? long_name : "refs/tags/t" + std::to_string(i);
    // For i = 7 this gives "<kA> refs/tags/t7", a carriage return and line end, then "^<kB>" and a
    // line end; for i = 8 just the record and its line end. Varying the lengths lets the ends of
    // reads fall at different places within a line.
    data += std::string(kA) + " " + name + (i % 7 == 0 ? "\r\n^" + std::string(kB) : "") + "\n";
    expected.push_back(name + "=" + kA);
  }
  data += std::string(kB) + " refs/tags/last\n";
  expected.push_back("refs/tags/last=" + std::string(kB));
  Write("r/.git/packed-refs", data);
  EXPECT_EQ(Listed(), expected);
  // Unsorted: the lookups read every line.
  auto lookup = [&](const char* name) {
    // -1 is no value of RefPresence, so a failed lookup cannot pass for one of the expected
    // answers.
    Result<RefPresence> presence = LookupReference(repo_, name);
    return presence ? static_cast<int>(*presence) : -1;
  };
  EXPECT_EQ(lookup("refs/tags/t5999"), static_cast<int>(RefPresence::kPresent));
  EXPECT_EQ(lookup("refs/tags/last"), static_cast<int>(RefPresence::kPresent));
  EXPECT_EQ(lookup("refs/tags/t6000"), static_cast<int>(RefPresence::kAbsent));
}

// Shows that a lookup reports what is stored and does not follow it: "symbolic" is present
// although its target does not exist. "zero" is absent although its file is there, and "empty" is
// broken rather than absent, which tells a caller that something occupies the name.
TEST_F(RefsTest, LookupReference) {
  Write("r/.git/refs/tags/loose", std::string(kA) + "\n");
  Write("r/.git/refs/tags/symbolic", "ref: refs/tags/nowhere\n");
  Write("r/.git/refs/tags/empty", "");
  Write("r/.git/refs/tags/zero", std::string(kZero) + "\n");
  Write("r/.git/refs/tags/dir/x", std::string(kA) + "\n");
  Write("r/.git/packed-refs", std::string(kA) + " refs/tags/dir\n" + kA + " refs/tags/packed\n");
  const std::pair<const char*, RefPresence> rows[] = {
      {"refs/tags/loose", RefPresence::kPresent},
      {"refs/tags/packed", RefPresence::kPresent},
      {"refs/tags/symbolic", RefPresence::kPresent},
      {"refs/tags/empty", RefPresence::kBroken},
      {"refs/tags/zero", RefPresence::kAbsent},
      {"refs/tags/none", RefPresence::kAbsent},
      // A directory in the way leaves the packed record of its name.
      {"refs/tags/dir", RefPresence::kPresent},
      {"refs/tags/dir/y", RefPresence::kAbsent},
  };
  for (const auto& [name, presence] : rows) {
    Result<RefPresence> got = LookupReference(repo_, name);
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_EQ(static_cast<int>(*got), static_cast<int>(presence)) << name;
  }
}

TEST_F(RefsTest, PackedLookupSortedAndUnsorted) {
  std::vector<std::string> names;
  // Yields t100, t102 and so on to t158. All have three digits, so the order of the numbers is
  // also the byte order that the sorted header promises.
  for (int i = 0; i < 60; i += 2) names.push_back("refs/tags/t" + std::to_string(100 + i));
  // The same names, once sorted with the trait declared, once shuffled without it.
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    std::string data =
        sorted ? "# pack-refs with: peeled fully-peeled sorted \n" : "# pack-refs with: peeled \n";
    std::vector<std::string> order = names;
    // In the second pass the records run from t158 down to t100. A bisection would go astray in
    // them, so they are found only if the lack of the trait leads to a full read.
    if (!sorted) std::reverse(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      data += std::string(i % 2 ? kA : kB) + " " + order[i] + "\n";
      if (i % 3 == 0) data += "^" + std::string(kA) + "\n";  // peeled lines in between
    }
    Write("r/.git/packed-refs", data);
    // The odd numbers fall between two records, and t159 and t160 behind the last. So does t99,
    // because '9' is above '1' in byte order; no name asked for here sorts before the first
    // record.
    for (int i = 99; i < 161; ++i) {
      std::string name = "refs/tags/t" + std::to_string(i);
      bool present = std::find(names.begin(), names.end(), name) != names.end();
      Result<RefPresence> got = LookupReference(repo_, name);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got == RefPresence::kPresent, present) << name;
    }
  }
  // HEAD's branch found by bisection, with its value.
  Write("r/.git/packed-refs", "# pack-refs with: sorted\n" + std::string(kA) + " refs/heads/a\n" +
                                  std::string(kB) + " refs/heads/main\n" + std::string(kA) +
                                  " refs/heads/z\n");
  // HEAD still names refs/heads/main from MakeGitDir and there is no loose file for it, so the id
  // must come from packed-refs. Both neighbours hold kA, which would give away a search that
  // stopped one record off.
  EXPECT_EQ(ResolveHead(repo_).value_or("error"), kB);
}

TEST_F(RefsTest, SortedLookupOfLongRecordsAndFileEnds) {
  // Records far longer than one read around the middle, each with its own value
  // and a peeled line.
  std::vector<std::string> names;
  // The names grow with i: one part of 151 bytes for the first four, ten for the last four, so
  // from 164 to 1,523 bytes in all. A part has 150 bytes besides its slash, below the 255 that
  // common file systems allow, since a lookup tries the loose path of the name first.
  for (int i = 0; i < 40; ++i) {
    std::string name = "refs/tags/";
    for (int part = 0; part <= i / 4; ++part) {
      name += std::string(150, static_cast<char>('a' + (i + part) % 26)) + "/";
    }
    names.push_back(name + std::to_string(100 + i));
  }
  // Must come before the records are written, as the header declares them sorted, and before
  // value_of is used, whose argument is a position in the sorted list.
  std::sort(names.begin(), names.end());
  // A different id of 40 digits for each record: 7 gives 36 times 'c' and then "1007". An id taken
  // from a neighbouring record would be noticed.
  auto value_of = [](size_t i) {
    std::string digits = std::to_string(1000 + i);
    return std::string(40 - digits.size(), 'c') + digits;
  };
  std::string data = "# pack-refs with: peeled sorted \n";
  for (size_t i = 0; i < names.size(); ++i) {
    data += value_of(i) + " " + names[i] + "\n^" + kB + "\n";
  }
  Write("r/.git/packed-refs", data);
  for (size_t i = 0; i < names.size(); ++i) {
    // LookupReference tells only whether a record exists; pointing HEAD at the name and resolving
    // it also brings out the id that the bisection found.
    Write("r/.git/HEAD", "ref: " + names[i] + "\n");
    EXPECT_EQ(ResolveHead(repo_).value_or("error"), value_of(i)) << names[i].size();
    // With the added "x" the name sorts directly behind its record, so the search ends right
    // beside a near match and must still say absent. The fallback kPresent makes an error fail the
    // check as well.
    EXPECT_EQ(LookupReference(repo_, names[i] + "x").value_or(RefPresence::kPresent),
              RefPresence::kAbsent);
  }
  // The bisection reads only the records it visits: a damaged first line is
  // never reached on the way to the last records (reading every line would fail
  // on it); a name below all others reaches it.
  std::string header = "# pack-refs with: peeled sorted \n";
  // The damaged line goes in behind the header, which has to remain the first line for the file to
  // count as sorted.
  Write("r/.git/packed-refs", header + "damaged\n" + data.substr(header.size()));
  for (size_t i = names.size() - 4; i < names.size(); ++i) {
    Write("r/.git/HEAD", "ref: " + names[i] + "\n");
    Result<std::string> value = ResolveHead(repo_);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, value_of(i));
  }
  // '0' is below the letters that follow "refs/tags/" in the other names, so this search is driven
  // to the very start of the records.
  EXPECT_EQ(LookupReference(repo_, "refs/tags/0").error().message(),
            "unexpected line in " + root_ + "/r/.git/packed-refs: damaged");
  // The last record without its line end is refused, as a file cut short; a
  // header alone and an empty file hold no reference.
  Write("r/.git/packed-refs", "# pack-refs with: sorted\n" + std::string(kA) + " refs/tags/a\n" +
                                  std::string(kA) + " refs/tags/b");
  // The name sorts behind both records. The error arises because the last line must be whole even
  // in a bisection.
  EXPECT_EQ(LookupReference(repo_, "refs/tags/c").error().message(),
            "unterminated line in " + root_ + "/r/.git/packed-refs: " + kA + " refs/tags/b");
  for (const char* text : {"# pack-refs with: sorted\n", ""}) {
    Write("r/.git/packed-refs", text);
    EXPECT_EQ(LookupReference(repo_, "refs/tags/a").value_or(RefPresence::kPresent),
              RefPresence::kAbsent)
        << text;
  }
}

TEST_F(RefsTest, PackedRefsLinesAsGitReadsThem) {
  const std::string a = kA, path = root_ + "/r/.git/packed-refs";
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  struct Row {
    const char* what;
    std::string text;
    // Names are joined by blanks. "%p" stands for the path of packed-refs, which lies in the
    // scratch directory and is known only at run time.
    std::string listed;  // the names listed, or the error
  };
  // The peeled-line rows mark out where such a line may stand: directly after a record and once,
  // so not first, not after the header and not twice. The last two rows hold the limit for quoting
  // a line: 79 bytes are shown whole, 80 are cut to 75 and "...".
  const Row rows[] = {
      {"header, records, peeled lines",
       "# pack-refs with: peeled fully-peeled sorted \n" + a + " refs/tags/a\n^" + a + "\n" + a +
           " refs/tags/b\n",
       "refs/tags/a refs/tags/b"},
      {"a tab between id and name", a + "\trefs/tags/a\n", "refs/tags/a"},
      {"an id in capitals", upper + " refs/tags/a\n", "refs/tags/a"},
      {"empty", "", ""},
      {"another header", "# made by hand\n", "unexpected line in %p: # made by hand"},
      {"a comment after the first line", a + " refs/tags/a\n# pack-refs with: x\n",
       "unexpected line in %p: # pack-refs with: x"},
      {"no id", "zzzz refs/tags/v9.0.0\n", "unexpected line in %p: zzzz refs/tags/v9.0.0"},
      {"an id of 39 digits", a.substr(1) + " refs/tags/a\n",
       "unexpected line in %p: " + a.substr(1) + " refs/tags/a"},
      {"no name", a + " \n", "unexpected line in %p: " + a + " "},
      {"another separator", a + "-refs/tags/a\n", "unexpected line in %p: " + a + "-refs/tags/a"},
      {"an empty line", a + " refs/tags/a\n\n", "unexpected line in %p: "},
      {"a peeled line first", "^" + a + "\n", "unexpected line in %p: ^" + a},
      {"a peeled line after the header", "# pack-refs with: peeled\n^" + a + "\n",
       "unexpected line in %p: ^" + a},
      {"two peeled lines", a + " refs/tags/a\n^" + a + "\n^" + a + "\n",
       "unexpected line in %p: ^" + a},
      {"a short peeled line", a + " refs/tags/a\n^" + a.substr(1) + "\n",
       "unexpected line in %p: ^" + a.substr(1)},
      {"the last line cut short", a + " refs/tags/a\n" + a + " refs/tags/b",
       "unterminated line in %p: " + a + " refs/tags/b"},
      {"a line of 80 bytes or more, named by its start", std::string(80, 'z') + "\n",
       "unexpected line in %p: " + std::string(75, 'z') + "..."},
      {"a line of 79 bytes, named whole", std::string(79, 'z') + "\n",
       "unexpected line in %p: " + std::string(79, 'z')}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write("r/.git/packed-refs", row.text);
    std::string expected = row.listed;
    if (size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, path);
    Result<std::vector<Reference>> refs = ListTagReferences(repo_);
    std::string listed;
    if (!refs) listed = refs.error().message();
    // After a failure this runs over an empty list, so `listed` keeps the error message alone.
    for (const Reference& ref : refs.value_or(std::vector<Reference>())) {
      listed += (listed.empty() ? "" : " ") + ref.name;
    }
    EXPECT_EQ(listed, expected);
    // git reads or refuses the same files, when it reads them whole (a listing
    // of tags alone starts where they sort and may never reach a damaged line).
    EXPECT_EQ(RunRealGit(root_ + "/r", {"for-each-ref", "--format=%(refname)"}).ok, !!refs);
  }
}

TEST_F(RefsTest, PackedIdsOfHexadecimalDigitsOnly) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Every byte value in turn, at a place that moves through the id.
  for (int c = 1; c < 256; ++c) {
    // A line end inside the id would split the record in two and test something else.
    if (c == '\n') continue;
    std::string id(kA);
    // The place is the byte value modulo 40: 'a' (97) goes to 17, 255 to 15. Only multiples of 40
    // land on the first place, so neither '#' (35) nor '^' (94) ever opens the line, where it
    // would make it a header or a peeled line.
    id[static_cast<size_t>(c) % 40] = static_cast<char>(c);
    Write("r/.git/packed-refs", id + " refs/tags/v1\n");
    bool hex = digits.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(ListTagReferences(repo_).has_value(), hex) << c;
  }
}

TEST_F(RefsTest, PackedLineLengthIsBounded) {
  const std::string path = root_ + "/r/.git/packed-refs";
  // A record of 1 MiB is read; one beyond 1 MiB and a bit is not held whole, in
  // a listing nor in the lookup of a sorted file.
  std::string name = "refs/tags/" + std::string((1 << 20) - 52, 'x');
  // 40 digits, a blank, 10 bytes of "refs/tags/", 1,048,524 times 'x' and the line end make
  // 1,048,576 bytes, exactly 1 MiB.
  Write("r/.git/packed-refs", std::string(kA) + " " + name + "\n");
  Result<std::vector<Reference>> refs = ListTagReferences(repo_);
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_EQ(refs->size(), 1u);
  std::string huge = std::string(kA) + " refs/tags/" + std::string(3 << 20, 'y');
  Write("r/.git/packed-refs", huge + "\n");
  EXPECT_EQ(ListTagReferences(repo_).error().message(),
            "unexpected line in " + path + ": " + huge.substr(0, 75) + "...");
  Write("r/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + huge + "\n");
  // The listing quotes the line from its id on, but here the quoted part is all 'y': the bisection
  // started in the middle of the record, and the text shown comes from there.
  EXPECT_EQ(LookupReference(repo_, "refs/tags/a").error().message(),
            "unexpected line in " + path + ": " + std::string(75, 'y') + "...");
}

TEST_F(RefsTest, LooseFilesOfOtherKinds) {
  // Set before any listing, as opening a FIFO without a writer or reading /dev/zero to its end
  // would otherwise never finish.
  sys::Deadline deadline(20);
  Write("r/.git/refs/tags/v1.0.0", std::string(kA) + "\n");
  // A FIFO or a link to a device is no reference: an error at once, neither a
  // wait for a writer nor an endless read.
  std::string fifo = root_ + "/r/.git/refs/tags/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Unlike a loose file with bad content, which costs a warning, a file of this kind fails the
  // whole listing, so v1.0.0 is not shown either.
  EXPECT_EQ(Listed(), std::vector<std::string>({"error: read " + fifo + ": not a regular file"}));
  // Each odd file is removed before the next step, since it would make every later listing fail.
  fs::remove(fifo);
  std::string zero = root_ + "/r/.git/refs/tags/zero";
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(Listed(), std::vector<std::string>({"error: read " + zero + ": not a regular file"}));
  fs::remove(zero);
  // A file far longer than a reference is read only as far as an id needs.
  Write("r/.git/refs/tags/long", std::string(kB) + "\n" + std::string(100000, 'a'));
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/long=" + std::string(kB),
                                                "refs/tags/v1.0.0=" + std::string(kA)}));
  fs::remove(root_ + "/r/.git/refs/tags/long");
  // A link to a directory is walked like one.
  Write("elsewhere/v2.0.0", std::string(kA) + "\n");
  // The tags are listed under the name of the link, "linked/v2.0.0", and not under the place the
  // link leads to.
  fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/r/.git/refs/tags/linked");
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/linked/v2.0.0=" + std::string(kA),
                                                "refs/tags/v1.0.0=" + std::string(kA)}));
  // A link back to a directory being walked ends the walk with an error.
  fs::create_directory_symlink(".", root_ + "/elsewhere/self");
  // "self" points at its own directory, so linked/self has the device and inode of linked, which
  // is still open in the walk. That match stops it at the first repetition instead of descending
  // until the path is too long.
  EXPECT_EQ(Listed(), std::vector<std::string>({"error: open " + root_ +
                                                "/r/.git/refs/tags/linked/self: too many levels "
                                                "of symbolic links"}));
}

TEST_F(RefsTest, HeadAsGitResolvesIt) {
  const std::string a = kA;
  Write("r/.git/refs/heads/main", a + "\n");
  Write("r/.git/ORIG_HEAD", std::string(kB) + "\n");
  // A file that must never be read as a reference.
  Write("r/.git/secret", std::string(kB) + "\n");
  struct Row {
    std::string head;
    std::string main;    // refs/heads/main, when not empty
    std::string result;  // the id, or the error
  };
  // What follows the value counts differently in the two forms: after an id, white space and
  // anything else is ignored, while after "ref:" a second line belongs to the name and makes it
  // invalid. White space around the name is dropped. An error names the reference that holds the
  // bad value, which is refs/heads/main in the row where HEAD itself is good.
  const Row rows[] = {
      {"ref: refs/heads/main", "", a},
      {"ref:refs/heads/main", "", a},
      {"ref: \t refs/heads/main \n\n", "", a},
      {a, "", a},
      {"ABCDEF0123456789ABCDEF0123456789ABCDEF01", "", "abcdef0123456789abcdef0123456789abcdef01"},
      {a + "\nsecond line", "", a},
      {a + " and more", "", a},
      {"ref: refs/heads/main\nsecond line", "",
       "invalid reference HEAD: ref: refs/heads/main\nsecond line"},
      {a + "x", "", "invalid reference HEAD: " + a + "x"},
      {"ref: refs/heads/../../secret", "", "invalid reference HEAD: ref: refs/heads/../../secret"},
      {"ref: refs/heads/a..b", "", "invalid reference HEAD: ref: refs/heads/a..b"},
      {"ref: refs/heads/main.lock", "", "invalid reference HEAD: ref: refs/heads/main.lock"},
      {"ref: refs//heads/main", "", "invalid reference HEAD: ref: refs//heads/main"},
      {"ref: refs/heads/nowhere", "", "reference not found"},
      // A branch may name a one-level reference, read from the git directory.
      {"ref: refs/heads/main", "ref: ORIG_HEAD", kB},
      {"ref: refs/heads/main", "ref: refs/heads/../../secret",
       "invalid reference refs/heads/main: ref: refs/heads/../../secret"},
      {"ref: refs/heads/main", std::string(kZero), kZero},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head + " / " + row.main);
    // HEAD is written exactly as the row gives it, mostly without a line end, while the branch
    // always gets one.
    Write("r/.git/HEAD", row.head);
    Write("r/.git/refs/heads/main", row.main.empty() ? a + "\n" : row.main + "\n");
    Result<std::string> head = ResolveHead(repo_);
    EXPECT_EQ(head ? *head : head.error().message(), row.result);
    // git resolves exactly the same HEADs to the same commit.
    GitRun git = RunRealGit(root_ + "/r", {"rev-parse", "--verify", "--quiet", "HEAD"});
    // git prints the id with a line end, so one is added to ours. Failures are compared only as
    // failures, since --quiet and our messages differ in wording.
    EXPECT_EQ(git.ok ? git.out : "fails", head ? *head + "\n" : "fails") << git.err;
  }
}

TEST_F(RefsTest, SymbolicChainAsLongAsGitFollows) {
  // HEAD -> s1 -> ... -> sN, sN holding the id: git reads five references at
  // most, so four symbolic steps after HEAD's own are the most it follows.
  for (int steps = 1; steps <= 6; ++steps) {
    SCOPED_TRACE(steps);
    MakeGitDir();
    Write("r/.git/HEAD", "ref: refs/heads/s1\n");
    // With three steps s1 names s2, s2 names s3 and s3 holds the id: HEAD and three files, four
    // reads. Five steps would take six reads, one more than allowed.
    for (int i = 1; i < steps; ++i) {
      Write("r/.git/refs/heads/s" + std::to_string(i), "ref: refs/heads/s" + std::to_string(i + 1));
    }
    Write("r/.git/refs/heads/s" + std::to_string(steps), std::string(kA) + "\n");
    Result<std::string> head = ResolveHead(repo_);
    GitRun git = RunRealGit(root_ + "/r", {"rev-parse", "--verify", "--quiet", "HEAD"});
    EXPECT_EQ(head.has_value(), git.ok);
    // Pins the number itself: the comparison with git above would also hold if both sides failed
    // for some other reason.
    EXPECT_EQ(head.has_value(), steps <= 4);
  }
}

TEST_F(RefsTest, Sha256Repository) {
  // Replaces the repository that SetUp made, along with repo_, before anything is written into it.
  MakeGitDir(64);
  const std::string id(64, 'c'), id40(kA);
  Write("r/.git/refs/heads/main", id + "\n");
  Write("r/.git/refs/tags/v1", id + "\n");
  // An id of 40 digits is too short here. In a loose file that costs this one tag and a warning,
  // whereas the same id in packed-refs, tried at the end, fails the whole listing.
  Write("r/.git/refs/tags/v2", id40 + "\n");
  Write("r/.git/packed-refs", id + " refs/tags/v3\n");
  EXPECT_EQ(ResolveHead(repo_).value_or("error"), id);
  EXPECT_EQ(Listed(), std::vector<std::string>({"refs/tags/v1=" + id, "refs/tags/v3=" + id,
                                                "! ignoring broken ref refs/tags/v2"}));
  EXPECT_EQ(OursLikeGit(), GitListed());
  // A SHA-1 record in a SHA-256 repository is damage.
  Write("r/.git/packed-refs", id40 + " refs/tags/v3\n");
  EXPECT_EQ(Listed(), std::vector<std::string>({"error: unexpected line in " + root_ +
                                                "/r/.git/packed-refs: " + id40 + " refs/tags/v3"}));
}

}  // namespace
}  // namespace tarnwick::git
