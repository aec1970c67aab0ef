# Writes the build metadata source file OUT. Run at build time so that Commit and
# Date follow the tree; the file is rewritten only when its text changes.
#   cmake -DSOURCE_DIR=... -DOUT=... [-DTARNWICK_VERSION=...] -P generate.cmake
set(version "0.0.0-dev")
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE described
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT described STREQUAL "")
    string(REGEX REPLACE "^v" "" version "${described}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE head
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
  endif()
endif()
if(DEFINED TARNWICK_VERSION AND NOT TARNWICK_VERSION STREQUAL "")
  set(version "${TARNWICK_VERSION}")
endif()
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)

set(text "// Generated at build time.\n#include \"version/version.h\"\n\nnamespace tarnwick::version {\nconst char* const Version = \"${version}\";\nconst char* const Commit = \"${commit}\";\nconst char* const Date = \"${date}\";\n}  // namespace tarnwick::version\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
