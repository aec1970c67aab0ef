/*
 * Supplies the manual page's hand-written content: the date and source for its footer, then its
 * titled sections. A section is a title, an introductory text and a list of terms with their
 * descriptions; either of the last two may be empty, as ENVIRONMENT has entries alone and SECURITY
 * has prose alone. The figures under LIMITS are formatted from the sys constants, so they follow a
 * changed limit without an edit here. The remaining prose is fixed text and has to be kept in step
 * by hand with the behaviour it describes.
 */
#include <string>

#include "cmd/commands.h"
#include "sys/limits.h"
#include "version/version.h"

namespace tarnwick::cmd {
namespace {

// Shifting right by 20 bits divides by 1,048,576 and drops the remainder: 10,485,760 gives "10
// MiB", 1,572,864 gives "1 MiB", and a value below 1,048,576 gives "0 MiB". A limit passed here
// should therefore be a whole number of MiB, or the page would state less than the constant says.
// Limits of another scale are formatted where they are used, with >> 10 for KiB and >> 30 for GiB,
// which round down in the same way, or as a plain count of bytes.
std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// Takes its variable parts from the version values and the sys limits. The environment variables
// and paths in the text are only named, not looked up, so the page does not depend on the home
// directory or settings of whoever produces it. Each call builds a new Manual, and the caller owns
// the result.
cli::Manual ProgramManual() {
  cli::Manual manual;
  // Copied into a std::string for the find and substr below.
  const std::string date = version::Date;
  // Keeps what stands before the first capital T, so a time stamp of the form YYYY-MM-DDThh:mm:ssZ
  // becomes YYYY-MM-DD. When there is no T, find returns npos and substr(0, npos) keeps the whole
  // text, so a plain date or an empty string passes through unchanged.
  manual.date = date.substr(0, date.find('T'));
  // The literal is wrapped in a std::string so that + joins text even if version::Version is a
  // character pointer, since two pointers cannot be added. A version of 1.2.3 gives "tarnwick
  // 1.2.3".
  manual.source = std::string("tarnwick ") + version::Version;
  // Assigns the whole list at once, in the order in which the sections are written here.
  // Neighbouring literals are joined with nothing between them, so a piece that continues on the
  // next line must end with its own blank. Where a number is inserted with +, one side of each +
  // has to be a std::string: "At most " + MiB(...) works because MiB returns one, and the other
  // figures go through std::to_string for the same reason. Literals that touch are joined before
  // any + is applied, so a sentence may be split freely between two insertions.
  manual.sections = {
      {"ENVIRONMENT",
       "",
       {
           {"HOME",
            "The home directory, below which the data directory lies. When it is unset or "
            "empty, the home directory is taken from the password database (getent passwd), "
            "then from the shell."},
           {"PWD",
            "The working directory as the shell names it. tag bump --hd looks for .velmora "
            "from there when it names the current directory, so that a directory reached "
            "through a symbolic link is climbed along the path the shell shows."},
           {"PATH", "Where tag bump finds git."},
           {"GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES, GIT_DISCOVERY_ACROSS_FILESYSTEM",
            "Which repository tag bump reads and tags, found as git itself finds it, so that "
            "the git it starts acts on the same one."},
           {"TMPDIR",
            "The directory in which update makes its work directory; /tmp when unset or "
            "empty."},
           {"HTTPS_PROXY, NO_PROXY",
            "The proxy that update sends its requests through, and the hosts it reaches "
            "directly. The lower-case names are read when the upper-case ones are unset."},
           {"SSL_CERT_FILE, SSL_CERT_DIR",
            "A file, or a directory, of certificate authorities that update trusts instead of "
            "the system's trust store."},
           {"NO_COLOR", "Set to a non-empty value: log lines on standard error are not coloured."},
           {"CLICOLOR", "Set to 0: log lines are not coloured, unless CLICOLOR_FORCE asks for it."},
           {"CLICOLOR_FORCE",
            "Set to anything other than 0: log lines are coloured even when standard error is "
            "not a terminal that shows colours, unless NO_COLOR is set."},
           {"TERM, COLORTERM",
            "Whether the terminal on standard error shows colours, and how many."},
       }},
      {"FILES",
       "",
       {
           {"~/.local/share/tarnwick",
            "The data directory, created with owner-only permissions by the first run."},
           {"~/.local/share/tarnwick/config.yaml",
            "The configuration file. Before the first command that runs, a default one is "
            "written and announced on standard output. No command reads a value from it yet."},
           {"~/.local/share/tarnwick/tarnwick_db",
            "The store. A run holds its lock from start to end, so that two runs never "
            "overlap: a second run started meanwhile fails at once."},
           {".velmora/<folder>/deploy.yaml",
            "A deploy file of the velmora platform. tag bump --hd <folder> writes the new tag "
            "into its image.tag entry and keeps the rest of the file as it was. .velmora is "
            "looked for in the working directory and in up to four directories above it; "
            "<folder> may lie at any depth below it."},
           {".velmora/<folder>/.deploy.yaml.journal",
            "The previous text of a deploy file that is being rewritten in place (one with "
            "other names, a mount point of its own, or attributes a new file could not get). "
            "It exists only while the file changes; one left by a crash is put back by the "
            "next tag bump --hd <folder>, which says so in a warning. When the deploy file's "
            "folder cannot take it, it is kept in the data directory as "
            "rewrite-<device>-<inode>.journal."},
       }},
      {"LIMITS",
       "The largest inputs the program reads. Past a limit the command ends with an error, "
       "unless the entry says otherwise; update then removes its work directory.",
       {
           {"Configuration file", "At most " + MiB(sys::kMaxConfigFileSize) +
                                      ", its collections nested at most " +
                                      std::to_string(sys::kMaxYamlDepth) + " levels deep."},
           {"Deploy file",
            "At most " + MiB(sys::kMaxDeployFileSize) + ", its collections nested at most " +
                std::to_string(sys::kMaxYamlDepth) + " levels deep; its new text at most " +
                MiB(sys::kMaxDeployWrittenSize) +
                ". A deploy file that is a symbolic link is followed through at most " +
                std::to_string(sys::kMaxLinkHops) +
                " links. .velmora is looked for in the working directory and in up to " +
                std::to_string(sys::kMaxVelmoraClimbs) + " directories above it."},
           {"Rewrite journal", "At most " + std::to_string(sys::kMaxJournalSize >> 30) +
                                   " GiB; a larger file with a journal's name is not taken "
                                   "for one and is left alone."},
           {"Git repository",
            "A .git file at most " + std::to_string(sys::kMaxGitFile >> 10) +
                " KiB, a configuration file at most " + MiB(sys::kMaxGitConfigFile) +
                ", a line of packed-refs at most " + MiB(sys::kMaxPackedRefsLine) + "; at most " +
                std::to_string(sys::kMaxRefReads) +
                " references are read to resolve a name, as git does. Of a loose reference the "
                "first " +
                std::to_string(sys::kMaxLooseRef) +
                " bytes are read, and of the error output of the git that tag bump starts the "
                "first " +
                std::to_string(sys::kMaxCapturedStderr >> 10) + " KiB are kept."},
           {"Store key", "At most " + std::to_string(sys::kMaxKeySize) + " bytes."},
           {"Release document",
            "At most " + MiB(sys::kMaxTextBody) + ", arrays and objects nested at most " +
                std::to_string(sys::kMaxJsonDepth) +
                " levels deep. Its version must be one segment of a release's address: it may "
                "not be . or .., nor hold a slash, backslash, ?, #, %, blank or control "
                "character."},
           {"Checksum file", "At most " + MiB(sys::kMaxTextBody) +
                                 "; its signature, when the release is "
                                 "signed, at most " +
                                 std::to_string(sys::kSignifyFileLimit) + " bytes."},
           {"Redirects", "At most " + std::to_string(sys::kMaxRedirects) +
                             " in a row, each with a body of at most " +
                             std::to_string(sys::kMaxRedirectBody >> 10) + " KiB."},
           {"Release archive", "At most " + MiB(sys::kMaxArchiveSize) +
                                   ", decompressing to at most " + MiB(sys::kMaxDecompressedSize) +
                                   "; the program in it at most " + MiB(sys::kMaxProgramSize) +
                                   "."},
           {"Running program",
            "update finds the program it replaces in /proc/self/maps, which it reads up to " +
                MiB(sys::kMaxMapsFile) + "."},
       }},
      {"EXIT STATUS",
       "",
       {
           {"0", "The command ran, or a help text was shown."},
           {"1",
            "The command line was rejected; the data directory, the configuration file or the "
            "store could not be set up (another run holding the store's lock included); tag "
            "bump could not compute, create or push the tag, had no new tag to push or to "
            "write, or could not find or rewrite the deploy file (the log says why; a tag "
            "already made stays); or update failed."},
       }},
      {"SECURITY",
       "update installs a release only when the SHA-256 digest of its archive matches the "
       "checksum file published beside it.\n"
       "\n"
       "The program of a signed release (made by make release with SIGNING_KEY and "
       "RELEASE_PUBLIC_KEY) also holds that release's public key, a signify key. Its update "
       "then fetches the checksum file's signature as well (the checksum file's address with "
       ".sig added) and installs nothing unless the key signed exactly that checksum file and "
       "the file names the release's own archive; otherwise it says why and changes nothing. "
       "Any other build, such as one made from a checkout with cmake, holds no key and checks "
       "the digest alone. The key is kept in the program's section .tarnwick_release_key, all "
       "zeros when there is none:\n"
       "\n"
       "\treadelf -x .tarnwick_release_key tarnwick\n"
       "\n"
       "The signature says who made a release, not that it is the newest: like any release "
       "the service names as the latest, an older one the key signed is installed.",
       {}},
  };
  // Returned by name, so the long section list is moved or built in place rather than copied.
  return manual;
}

}  // namespace tarnwick::cmd
