# Writes the build metadata source file OUT. Run by the build when the checkout's
# HEAD or tags change (CMakeLists.txt here); the file is rewritten only when its
# text changes, so that nothing is compiled or linked again for nothing.
#   cmake -DSOURCE_DIR=... -DOUT=... [-DTARNWICK_VERSION=...] -P generate.cmake
#
# Version and Commit come from SOURCE_DIR's own git checkout only, the one whose
# top level is SOURCE_DIR itself. A source tree unpacked inside some other
# checkout (a release tarball in a monorepo, say) gets the development values
# instead of that checkout's tag and commit.
#
# Date, the build time, is reproducible: SOURCE_DATE_EPOCH (seconds since 1970)
# when it is set, else the date of the checkout's commit, else the fixed
# development value 1970-01-01T00:00:00Z. A build from the same commit therefore
# always carries the same date.
set(version "0.0.0-dev")
set(commit "unknown")
set(epoch 0)

find_package(Git QUIET)
set(own_checkout FALSE)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE top
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      set(own_checkout TRUE)
    endif()
  endif()
endif()

# Runs git in SOURCE_DIR and sets `out` to its output, or to "" when it fails.
function(git_output out)
  execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE text
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(own_checkout)
  git_output(described describe --tags)
  if(NOT described STREQUAL "")
    string(REGEX REPLACE "^v" "" version "${described}")
  endif()
  git_output(head rev-parse HEAD)
  if(head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
  endif()
  git_output(committed log -1 --format=%ct)
  if(committed MATCHES "^[0-9]+$")
    set(epoch "${committed}")
  endif()
endif()
if(DEFINED TARNWICK_VERSION AND NOT TARNWICK_VERSION STREQUAL "")
  set(version "${TARNWICK_VERSION}")
endif()

# RFC 3339 has four-digit years, so an epoch beyond the year 9999 is refused.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  string(LENGTH "${epoch}" digits)
  if(NOT epoch MATCHES "^[0-9]+$" OR digits GREATER 12 OR epoch GREATER 253402300799)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds since 1970 up to "
                        "253402300799 (9999-12-31T23:59:59Z), not \"${epoch}\"")
  endif()
endif()
# string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)

# The texts as C++ string literals: a tag name may hold a quote or a backslash.
foreach(name version commit date)
  string(REPLACE "\\" "\\\\" ${name} "${${name}}")
  string(REPLACE "\"" "\\\"" ${name} "${${name}}")
  string(REPLACE "\n" "\\n" ${name} "${${name}}")
endforeach()

set(text "// Generated at build time.\n#include \"version/version.h\"\n\nnamespace tarnwick::version {\nconst char* const Version = \"${version}\";\nconst char* const Commit = \"${commit}\";\nconst char* const Date = \"${date}\";\n}  // namespace tarnwick::version\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
