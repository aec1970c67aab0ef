# CPack runs this on the files staged for the Debian package, before it packs
# them: the places and forms Debian's packages use that a plain install does not.
#  - The program is the stripped one of the release archive, given as
#    CPACK_TARNWICK_PROGRAM (cpack -D); its debug information stays outside.
#  - Manual pages and the changelog are compressed (gzip -9n: no name, no time
#    stamp, so the same text gives the same bytes).
#  - zsh, as Debian builds it, reads packaged completions from vendor-completions;
#    site-functions is where it looks below /usr/local.
#  - usr/share/doc/tarnwick holds the copyright file and the changelog, whose
#    one entry is this release: its version, the commit given as
#    CPACK_TARNWICK_COMMIT, and the date SOURCE_DATE_EPOCH gives.
#  - The lintian overrides say why the package keeps what lintian flags.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/tarnwick")
  message(FATAL_ERROR "no staged program at ${root}/bin/tarnwick")
endif()
foreach(variable CPACK_TARNWICK_PROGRAM CPACK_TARNWICK_COMMIT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set: scripts/release makes the Debian package")
  endif()
endforeach()

file(COPY_FILE "${CPACK_TARNWICK_PROGRAM}" "${root}/bin/tarnwick")
file(CHMOD "${root}/bin/tarnwick" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${doc}" "${overrides}")
file(COPY_FILE "${CPACK_TARNWICK_PACKAGING_DIR}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_TARNWICK_PACKAGING_DIR}/lintian-overrides"
     "${overrides}/${CPACK_PACKAGE_NAME}")

# A version without a Debian revision makes a native package, whose changelog is
# changelog.gz (changelog.Debian.gz is for packages of another project's source).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_DEBIAN_PACKAGE_VERSION}) unstable; urgency=medium\n"
     "\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n"
     "  * Built from commit ${CPACK_TARNWICK_COMMIT}.\n"
     "\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")

find_program(GZIP gzip REQUIRED)
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(file ${pages} "${doc}/changelog")
  execute_process(COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(zsh "${root}/share/zsh")
if(EXISTS "${zsh}/site-functions")
  file(RENAME "${zsh}/site-functions" "${zsh}/vendor-completions")
endif()
