# The Debian package of a release: what `cmake --install` installs, under /usr,
# laid out as Debian's packages are (see debian_layout.cmake). scripts/release
# runs CPack with this configuration; the package is named after the release
# version, TARNWICK_VERSION.
set(release_version "${TARNWICK_VERSION}")
if(release_version STREQUAL "")
  set(release_version "0.0.0-dev")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "velmora")
# The first line is the package's synopsis, the rest its long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "helper for developers who deploy on the velmora platform
tarnwick makes the next semantic-version release tag of a git repository,
pushes it and writes it into a velmora deploy file, keeping the file's
comments and styles. It can also replace itself with its latest release.")
set(CPACK_PACKAGE_VERSION "${release_version}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package holds the very program the release archive holds: scripts/release
# strips it, keeps its debug information apart and hands it over as
# CPACK_TARNWICK_PROGRAM (see debian_layout.cmake).
set(CPACK_STRIP_FILES OFF)

# Debian orders "~" before anything, so a prerelease 1.2.0-rc.1 becomes 1.2.0~rc.1
# and sorts before 1.2.0, as it does among the tags. A "-" in a Debian version
# would start the Debian revision.
string(REPLACE "-" "~" CPACK_DEBIAN_PACKAGE_VERSION "${release_version}")
set(CPACK_DEBIAN_FILE_NAME "tarnwick_${release_version}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(TARNWICK_MAINTAINER "The tarnwick developers <dev@tarnwick.invalid>"
    CACHE STRING "Name and address of the Debian package's maintainer")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/velmora/tarnwick")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package holds the release archive's own program, one static file: it needs
# no package at run time, so it depends on none (Debian builds of it against the
# system's shared libraries would get their security fixes through apt, but would
# be a second program, tested apart from the one `tarnwick update` installs, and
# would run only on the Debian release it was built for). tag bump runs git.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_layout.cmake)
set(CPACK_TARNWICK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

include(CPack)
