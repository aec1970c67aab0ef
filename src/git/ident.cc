#include "git/ident.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace tarnwick::git {
namespace {

// What git trims from both ends of a name or an address.
bool IsCrud(char c) {
  return static_cast<unsigned char>(c) <= 32 ||
         std::string_view(".,:;<>\"\\'").find(c) != std::string_view::npos;
}

// `text` without crud at its ends and without the characters that would end
// the field it goes into.
std::string WithoutCrud(std::string_view text) {
  while (!text.empty() && IsCrud(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsCrud(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\n' && c != '<' && c != '>') out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::string> TaggerLine(std::string_view name, std::string_view email, time_t when) {
  if (name.empty()) return Fail("empty ident name (for <" + std::string(email) + ">) not allowed");
  if (std::all_of(name.begin(), name.end(), IsCrud)) {
    return Fail("name consists only of disallowed characters: " + std::string(name));
  }
  struct tm local;
  long offset = localtime_r(&when, &local) != nullptr ? local.tm_gmtoff / 60 : 0;
  char zone[32];
  snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', labs(offset) / 60,
           labs(offset) % 60);
  return "tagger " + WithoutCrud(name) + " <" + WithoutCrud(email) + "> " +
         std::to_string(static_cast<long long>(when)) + " " + zone + "\n";
}

}  // namespace tarnwick::git
