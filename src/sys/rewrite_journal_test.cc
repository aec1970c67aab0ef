/*
 * Exercises the journal that lets an interrupted in-place rewrite be rolled back. The tests stage
 * a crash through the fixture: the old text is written, a journal is made from it, the file is
 * partly overwritten, and the journal is left behind. UndoInterruptedRewrite then runs on that
 * state, and its outcome, the file's bytes and the directory's entries are checked. The cases
 * cover a plain undo, a file reached through a symbolic link, a folder that refuses new files, and
 * a table of damaged or foreign things at the journal's name.
 */
#include "sys/rewrite_journal.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sys/file_io.h"
#include "sys/testing/scratch_dir.h"
#include "sys/testing/whole_file.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "image:\n  tag: a\n  # a comment the new text loses\n";
// At 57 bytes this is longer than the 49 of kOld, so writing it at offset 0 covers the old text
// entirely and grows the file. An undo must therefore also cut the file back to 49 bytes, not just
// write the old ones over it.
const std::string kHalfNew = "image:\n    tag: 1.4.3\n  tag: a\n  # a comment the new text";

class RewriteJournalTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  void Put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(path, text, 0644).has_value());
  }

  // An unreadable file yields a text that equals no expected content, so the comparison fails
  // instead of the test aborting.
  std::string Get(const std::string& path) { return ReadWholeFile(path).value_or("<missing>"); }

  // Writes the journal of `file` (holding kOld), then leaves the file as a
  // crash in the middle of the rewrite would: part new text, part old.
  std::string Crash(const std::string& file, const std::string& fallback = "") {
    Put(file, kOld);
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    // The stat is taken after the old text is in place and before the damage, so the journal
    // describes the file as it was when the rewrite began.
    Result<RewriteJournal> journal = RewriteJournal::Write(file, st, kOld, fallback);
    EXPECT_TRUE(journal.has_value()) << journal.error().message();
    std::string path = journal ? journal->path() : "";
    // Opened without O_TRUNC and written in place, so the file keeps its inode and is still the
    // one the journal was made for.
    int fd = open(file.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, kHalfNew.data(), kHalfNew.size(), 0),
              static_cast<ssize_t>(kHalfNew.size()));
    close(fd);
    return path;  // dropped without Finish: the journal stays
  }

  std::vector<std::string> Entries(const std::string& dir) { return ListDirectory(dir).value(); }

  // Each test gets a fresh fixture and so its own directory, but the rows of a table share one and
  // must clean up between them.
  ScratchDir scratch_{"rewrite-journal-test"};
};

TEST_F(RewriteJournalTest, ACrashedRewriteIsUndone) {
  const std::string file = Path("deploy.yaml");
  EXPECT_EQ(Crash(file), Path(".deploy.yaml.journal"));
  EXPECT_EQ(Get(file).substr(0, kHalfNew.size()), kHalfNew);

  Result<JournalOutcome> undone = UndoInterruptedRewrite(file, "");
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  EXPECT_EQ(*undone, JournalOutcome::kRestored);
  EXPECT_EQ(Get(file), kOld);
  EXPECT_EQ(Entries(scratch_.path()), std::vector<std::string>{"deploy.yaml"});
  // Nothing is left to undo.
  EXPECT_EQ(UndoInterruptedRewrite(file, "").value(), JournalOutcome::kNone);
  EXPECT_EQ(Get(file), kOld);
}

TEST_F(RewriteJournalTest, TheJournalOfAFileReachedThroughALinkLiesBesideTheFile) {
  fs::create_directory(Path("real"));
  const std::string file = Path("real/deploy.yaml");
  fs::create_symlink(file, Path("deploy.yaml"));
  EXPECT_EQ(Crash(file), Path("real/.deploy.yaml.journal"));
  EXPECT_EQ(UndoInterruptedRewrite(Path("deploy.yaml"), "").value(), JournalOutcome::kRestored);
  EXPECT_EQ(Get(file), kOld);
  EXPECT_EQ(Entries(Path("real")), std::vector<std::string>{"deploy.yaml"});
}

// A folder closed to new files keeps the journal in the directory given. Run as
// the user nobody when the tests run as root, to whom no folder is closed.
TEST_F(RewriteJournalTest, AFolderClosedToNewFilesSendsTheJournalElsewhere) {
  constexpr uid_t kNobody = 65534;
  fs::create_directory(Path("closed"));
  fs::create_directory(Path("data"));
  const std::string file = Path("closed/deploy.yaml");
  Put(file, kOld);
  // User nobody must be able to pass through the scratch directory to reach the file.
  chmod(scratch_.path().c_str(), 0755);
  chmod(Path("closed").c_str(), 0555);
  if (geteuid() == 0) {
    // Only the data directory and the file change owner; the closed folder stays root's, so mode
    // 0555 keeps nobody from creating entries in it.
    ASSERT_EQ(chown(Path("data").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  // Dropping root cannot be reversed, so it happens in a child and the parent keeps its rights for
  // the checks afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go before the user id, because once that is given up the process may no longer change
    // them.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(2);
    }
    std::string journal = Crash(file, Path("data"));
    bool elsewhere =
        journal.rfind(Path("data/rewrite-"), 0) == 0 && fs::exists(journal) && Get(file) != kOld;
    Result<JournalOutcome> undone = UndoInterruptedRewrite(file, Path("data"));
    // A failed EXPECT in the child is not seen by the parent, so the exit status carries the
    // verdict: 1 for a failed check, 2 for a failed switch of user. _exit skips the destructors
    // and exit handlers the parent will run itself.
    _exit(elsewhere && undone && *undone == JournalOutcome::kRestored ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Get(file), kOld);
  EXPECT_EQ(Entries(Path("data")), std::vector<std::string>{});
  EXPECT_EQ(Entries(Path("closed")), std::vector<std::string>{"deploy.yaml"});
  chmod(Path("closed").c_str(), 0755);
}

// What may stand at the journal's name, and what the file then gets.
TEST_F(RewriteJournalTest, OnlyAWholeJournalOfThisVeryFileIsApplied) {
  const std::string file = Path("deploy.yaml");
  const std::string journal = Path(".deploy.yaml.journal");
  struct Row {
    const char* what;
    // Turns the whole journal of a crashed rewrite into what the row is about.
    std::function<void(const std::string& whole)> make;
    JournalOutcome outcome;
    bool journal_stays;
  };
  // The inner lambda copies keep, which is gone once cut returns. substr returns the whole text
  // when keep exceeds its length, so a row cuts something only while the journal is longer than
  // its number.
  auto cut = [&](size_t keep) {
    return [&, keep](const std::string& whole) { Put(journal, whole.substr(0, keep)); };
  };
  const Row rows[] = {
      {"empty: cut short at once", cut(0), JournalOutcome::kDiscarded, false},
      {"cut in its first line", cut(9), JournalOutcome::kDiscarded, false},
      {"cut in the old text", cut(100), JournalOutcome::kDiscarded, false},
      {"its last byte missing",
       [&](const std::string& w) { Put(journal, w.substr(0, w.size() - 1)); },
       JournalOutcome::kDiscarded, false},
      {"a byte of the old text changed",
       [&](const std::string& w) {
         std::string bad = w;
         // Flipping one bit leaves the length unchanged, so only a check of the content can notice
         // it.
         bad[bad.size() - 12] ^= 1;
         Put(journal, bad);
       },
       JournalOutcome::kDiscarded, false},
      {"of a file since replaced by another",
       [&](const std::string&) {
         // Renaming keeps the old inode in use, so the new file surely gets another number
         // although its path and bytes are the same.
         fs::rename(file, Path("aside"));
         Put(file, kHalfNew);
       },
       JournalOutcome::kDiscarded, false},
      // Its inode number may well be the old one's; its birth time is not.
      {"of a file since removed and made anew",
       [&](const std::string&) {
         fs::remove(file);
         Put(file, kHalfNew);
       },
       JournalOutcome::kDiscarded, false},
      {"someone else's file of that name", [&](const std::string&) { Put(journal, "notes\n"); },
       JournalOutcome::kNone, true},
      {"a symbolic link",
       [&](const std::string& w) {
         // The link leads to a whole, matching journal, so being a link is the only ground for
         // refusing it.
         Put(Path("elsewhere"), w);
         fs::remove(journal);
         fs::create_symlink(Path("elsewhere"), journal);
       },
       JournalOutcome::kNone, true},
      {"a directory",
       [&](const std::string&) {
         fs::remove(journal);
         fs::create_directory(journal);
       },
       JournalOutcome::kNone, true},
  };
  struct statx birth;
  // statx can succeed without supplying a birth time; the mask tells whether it did.
  const bool births_kept = statx(AT_FDCWD, scratch_.path().c_str(), 0, STATX_BTIME, &birth) == 0 &&
                           (birth.stx_mask & STATX_BTIME) != 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row is found by its wording, so rewording that text would disable the skip.
    if (!births_kept && std::string_view(row.what).find("made anew") != std::string_view::npos) {
      continue;  // the file system keeps no birth times here
    }
    // Earlier rows may leave a file, a link or a directory here; remove_all handles each, does not
    // follow the link, and accepts a missing name.
    fs::remove_all(journal);
    Crash(file);
    const std::string whole = Get(journal);
    row.make(whole);
    // Read after the row's change, since some rows replace the file itself.
    const std::string made = Get(file);
    Result<JournalOutcome> undone = UndoInterruptedRewrite(file, "");
    ASSERT_TRUE(undone.has_value()) << undone.error().message();
    EXPECT_EQ(*undone, row.outcome);
    EXPECT_EQ(Get(file), made);  // never changed by a journal that is not applied
    // symlink_status looks at the link itself rather than its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(journal)), row.journal_stays);
    fs::remove(Path("elsewhere"));
    fs::remove(Path("aside"));
  }
}

}  // namespace
}  // namespace tarnwick::sys
