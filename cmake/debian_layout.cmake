# CPack runs this on the files staged for the Debian package, before it packs
# them: the places and forms Debian's packages use that a plain install does not.
#  - Manual pages are compressed (gzip -9n: no name, no time stamp, so the same
#    page gives the same bytes).
#  - zsh, as Debian builds it, reads packaged completions from vendor-completions;
#    site-functions is where it looks below /usr/local.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/tarnwick")
  message(FATAL_ERROR "no staged program at ${root}/bin/tarnwick")
endif()

find_program(GZIP gzip REQUIRED)
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page ${pages})
  execute_process(COMMAND "${GZIP}" -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(zsh "${root}/share/zsh")
if(EXISTS "${zsh}/site-functions")
  file(RENAME "${zsh}/site-functions" "${zsh}/vendor-completions")
endif()
