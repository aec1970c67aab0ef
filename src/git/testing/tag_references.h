// The tag references of a repository gathered in a list, for tests of the walk
// over them. Test code only: the program visits them one by one (ForEachTag).
#ifndef TARNWICK_GIT_TESTING_TAG_REFERENCES_H_
#define TARNWICK_GIT_TESTING_TAG_REFERENCES_H_

#include <string>
#include <string_view>
#include <vector>

#include "git/refs.h"
#include "git/repository.h"
#include "sys/error.h"

namespace tarnwick::git {

// A tag reference as ForEachTag gives it.
struct Reference {
  std::string name;
  std::string id;
};

// The tag references ForEachTag gives, in order; its warnings as "<warning>
// <name>" in `warnings` when given.
inline Result<std::vector<Reference>> ListTagReferences(
    const Repo& repo, std::vector<std::string>* warnings = nullptr) {
  std::vector<Reference> refs;
  Result<void> walk = ForEachTag(
      repo,
      [&](std::string_view name, std::string_view id) {
        refs.push_back({std::string(name), std::string(id)});
      },
      [&](std::string_view warning, std::string_view name) {
        if (warnings != nullptr)
          warnings->push_back(std::string(warning) + " " + std::string(name));
      });
  if (!walk) return Fail(walk.error());
  return refs;
}

}  // namespace tarnwick::git

#endif  // TARNWICK_GIT_TESTING_TAG_REFERENCES_H_
