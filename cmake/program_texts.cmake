# Writes the texts that the built program produces about itself: its shell
# completion scripts and its manual page. Run as
#   cmake -DPROGRAM=<tarnwick> -DNAME=<name> -DOUTPUT_DIR=<dir> -DHOME_DIR=<dir> -P program_texts.cmake
# which writes <dir>/completions/<name>.bash, _<name> and <name>.fish, and
# <dir>/man/<name>.1.
# The program runs with HOME set to a scratch directory inside the build tree, so
# the build never touches the real home. Its first run there creates the default
# configuration; the completion commands announce that on standard error, so the
# script on standard output is whole even then (the first-line check below holds
# the build to it).
file(MAKE_DIRECTORY "${HOME_DIR}" "${OUTPUT_DIR}/completions" "${OUTPUT_DIR}/man")

# arguments (";" between words), file, first line the text must have
set(texts
    "completion bash" "completions/${NAME}.bash" "# bash completion for ${NAME} "
    "completion zsh" "completions/_${NAME}" "#compdef ${NAME}\n"
    "completion fish" "completions/${NAME}.fish" "# fish completion for ${NAME}\n"
    "__manual" "man/${NAME}.1" ".TH ")
list(LENGTH texts count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET texts ${i} arguments)
  list(GET texts ${j} file)
  list(GET texts ${k} head)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${HOME_DIR}" "${PROGRAM}" ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_QUIET)
  string(LENGTH "${head}" head_length)
  string(SUBSTRING "${text}" 0 ${head_length} actual_head)
  if(NOT status EQUAL 0 OR NOT actual_head STREQUAL head)
    message(FATAL_ERROR "${PROGRAM} ${arguments} gave no ${file} (${status})")
  endif()
  file(WRITE "${OUTPUT_DIR}/${file}.tmp" "${text}")
  file(RENAME "${OUTPUT_DIR}/${file}.tmp" "${OUTPUT_DIR}/${file}")
endforeach()
