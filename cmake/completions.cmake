# Writes the shell completion scripts of the built program, run as
#   cmake -DPROGRAM=<tarnwick> -DNAME=<name> -DOUTPUT_DIR=<dir> -DHOME_DIR=<dir> -P completions.cmake
# The program runs with HOME set to a scratch directory inside the build tree, so
# the build never touches the real home. Its first run there creates the default
# configuration; the completion commands announce that on standard error, so the
# script on standard output is whole even then (the first-line check below holds
# the build to it).
file(MAKE_DIRECTORY "${HOME_DIR}" "${OUTPUT_DIR}")

# shell, file name, first line the script must have
set(scripts
    "bash" "${NAME}.bash" "# bash completion for ${NAME} "
    "zsh" "_${NAME}" "#compdef ${NAME}\n"
    "fish" "${NAME}.fish" "# fish completion for ${NAME}\n")
list(LENGTH scripts count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET scripts ${i} shell)
  list(GET scripts ${j} file)
  list(GET scripts ${k} head)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${HOME_DIR}" "${PROGRAM}" completion
                          ${shell}
                  RESULT_VARIABLE status OUTPUT_VARIABLE script ERROR_QUIET)
  string(LENGTH "${head}" head_length)
  string(SUBSTRING "${script}" 0 ${head_length} actual_head)
  if(NOT status EQUAL 0 OR NOT actual_head STREQUAL head)
    message(FATAL_ERROR "${PROGRAM} completion ${shell} gave no script (${status})")
  endif()
  file(WRITE "${OUTPUT_DIR}/${file}.tmp" "${script}")
  file(RENAME "${OUTPUT_DIR}/${file}.tmp" "${OUTPUT_DIR}/${file}")
endforeach()
