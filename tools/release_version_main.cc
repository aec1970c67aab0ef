// tarnwick-release-version VERSION: whether VERSION may name a release. It must
// be a version the program reads from tags (git/tag_version.h) and be written the
// way the program writes versions: major.minor.patch[-prerelease][+metadata],
// without a "v" and without abbreviation. That is the form `update` compares
// with the latest release and the form the release's file names carry.
// Exit status 0 when it may; else 1, with the reason on standard error.
#include <string>
#include <string_view>

#include "git/tag_version.h"
#include "output/output.h"

namespace {

int Refuse(std::string_view version, std::string_view reason) {
  tarnwick::output::WriteAll(2, "tarnwick-release-version: \"" + std::string(version) +
                                    "\" is not a release version: " + std::string(reason) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    tarnwick::output::WriteAll(2, "usage: tarnwick-release-version VERSION\n");
    return 2;
  }
  const std::string_view version = argv[1];
  tarnwick::Result<tarnwick::git::TagVersion> parsed = tarnwick::git::ParseTagVersion(version);
  if (!parsed) return Refuse(version, parsed.error().message());
  if (parsed->String() != version) {
    return Refuse(version, "write it as " + parsed->String());
  }
  return 0;
}
