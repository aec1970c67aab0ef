#include "git/next_version.h"

#include <optional>
#include <string>

#include "git/ref_name.h"
#include "git/refs.h"
#include "git/repository.h"
#include "output/output.h"

namespace tarnwick::git {
namespace {

constexpr uint64_t kMaxNumber = UINT64_MAX;
// A step from the greatest number would wrap around to 0 and name a version
// below the latest one.
constexpr const char* kOutOfRange = "next version number is out of range";

// A version with the given parts, named after the convention of `latest`.
TagVersion Make(const TagVersion& latest, uint64_t major, uint64_t minor, uint64_t patch,
                std::string_view prerelease, std::string_view metadata) {
  TagVersion next;
  next.major = major;
  next.minor = minor;
  next.patch = patch;
  next.prerelease = prerelease;
  next.metadata = metadata;
  std::string canonical = next.String();
  if (latest.tagName.starts_with('v')) next.tagName.push_back('v');
  next.tagName.append(canonical);
  return next;
}

Result<void> CheckPrerelease(std::string_view prerelease) {
  while (true) {
    size_t dot = prerelease.find('.');
    std::string_view id = prerelease.substr(0, dot);
    if (id.empty()) return Fail("Invalid Prerelease string");
    bool digits = id.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && id.size() > 1 && id[0] == '0') return Fail("Version segment starts with 0");
    if (!IsPrereleaseIdentifier(id)) return Fail("Invalid Prerelease string");
    if (dot == std::string_view::npos) return {};
    prerelease.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<TagVersion> GetLatestTag() {
  // One pass in listing order, keeping only the best so far: a repository may
  // hold a hundred thousand tags.
  Result<Repo> repo = GetRepo();
  if (!repo) return Fail(repo.error());
  std::string latest_name;  // a copy: the walk's views last for one call
  VersionView latest;       // views into latest_name
  bool found = false;
  // The first name that is no version. The walk still goes on to its end, as a
  // failure to read the references counts before any name.
  std::optional<Error> invalid;
  auto visit = [&](std::string_view name, std::string_view) {
    if (invalid) return;
    name.remove_prefix(kTagsPrefix.size());
    Result<VersionView> version = ParseVersionView(name);
    if (!version) {
      invalid = version.error();
      return;
    }
    // Of equal versions the later listed wins.
    if (found && ComparePrecedence(*version, latest) < 0) return;
    latest_name.assign(name);
    auto moved = [&](std::string_view part) {
      if (part.empty()) return std::string_view();
      return std::string_view(latest_name)
          .substr(static_cast<size_t>(part.data() - name.data()), part.size());
    };
    latest = *version;
    latest.prerelease = moved(version->prerelease);
    latest.metadata = moved(version->metadata);
    found = true;
  };
  auto warn = [](std::string_view warning, std::string_view name) {
    output::LogWarn(warning, {{"ref", name}});
  };
  Result<void> walk = ForEachTag(*repo, visit, warn);
  if (!walk) return Fail(walk.error());
  if (invalid) return Fail(*invalid);
  if (!found) return Fail("no tags found in repository");
  return ParseTagVersion(latest_name);
}

namespace {

template <typename Step>
Result<TagVersion> FromLatest(Step step) {
  Result<TagVersion> latest = GetLatestTag();
  if (!latest) return Fail(latest.error());
  return step(*latest);
}

}  // namespace

Result<TagVersion> MajorStep(const TagVersion& l) {
  if (l.major == kMaxNumber) return Fail(kOutOfRange);
  return Make(l, l.major + 1, 0, 0, "", "");
}

Result<TagVersion> MinorStep(const TagVersion& l) {
  if (l.minor == kMaxNumber) return Fail(kOutOfRange);
  return Make(l, l.major, l.minor + 1, 0, "", "");
}

Result<TagVersion> PatchStep(const TagVersion& l) {
  if (!l.prerelease.empty()) return Make(l, l.major, l.minor, l.patch, "", "");
  if (l.patch == kMaxNumber) return Fail(kOutOfRange);
  return Make(l, l.major, l.minor, l.patch + 1, "", "");
}

Result<TagVersion> WithPrerelease(const TagVersion& l, std::string_view prerelease) {
  if (!prerelease.empty()) {
    Result<void> ok = CheckPrerelease(prerelease);
    if (!ok) return Fail(ok.error());
  }
  return Make(l, l.major, l.minor, l.patch, prerelease, l.metadata);
}

Result<TagVersion> BumpMajorTag() { return FromLatest(MajorStep); }
Result<TagVersion> BumpMinorTag() { return FromLatest(MinorStep); }
Result<TagVersion> BumpPatchTag() { return FromLatest(PatchStep); }

Result<TagVersion> SetPrereleaseTag(std::string_view prerelease) {
  return FromLatest([&](const TagVersion& l) { return WithPrerelease(l, prerelease); });
}

}  // namespace tarnwick::git
