// Random bytes as a release archive (tar.gz or zip, by the first input byte)
// through the extraction of the program.
//
// Beyond "never crashes": nothing is written outside the work directory. Each
// run extracts into an empty work directory inside a scratch directory that also
// holds the archive and the process's working directory; afterwards the scratch
// directory holds exactly those three, the working directory is empty, the work
// directory holds at most one regular file (the extracted program), and a
// successful extraction returns that file's path.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "selfupdate/extract.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "contract broken: %s\n", what.c_str());
  std::abort();
}

std::set<std::string> List(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) Fail("cannot list " + dir);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

const std::string& Scratch() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/archive-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    mkdir((pattern + "/cwd").c_str(), 0755);
    if (chdir((pattern + "/cwd").c_str()) != 0) Fail("chdir");
    return pattern;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& scratch = Scratch();
  const std::string work = scratch + "/work";
  const std::string archive = scratch + ((data[0] & 1) ? "/release.zip" : "/release.tar.gz");
  mkdir(work.c_str(), 0700);
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    Fail("cannot write the archive");
  }

  auto extracted = tarnwick::selfupdate::ExtractBinary(work, archive);

  const std::set<std::string> expected = {"cwd", "work", archive.substr(scratch.size() + 1)};
  if (List(scratch) != expected) Fail("something was written beside the work directory");
  if (!List(scratch + "/cwd").empty()) Fail("something was written in the working directory");
  const std::set<std::string> out = List(work);
  if (out.size() > 1) Fail("more than one file in the work directory");
  for (const std::string& name : out) {
    struct stat st;
    if (lstat((work + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Fail("the work directory holds something other than a regular file: " + name);
    }
    if (extracted && *extracted != work + "/" + name) Fail("returned path is not the output");
    unlink((work + "/" + name).c_str());
  }
  if (extracted && out.empty()) Fail("success without an output file");
  unlink(archive.c_str());
  return 0;
}
