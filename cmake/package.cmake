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
# The program starts with libc alone. Its relative relocations are packed
# (DT_RELR), which glibc reads from 2.36 on; dpkg-shlibdeps sees only symbol
# versions and would ask for less, so the dependencies are stated here (nothing
# built on Debian 12 needs a later libc). The store loads SQLite to make its
# database, which every first run does, so the package depends on it. The
# commands that need more find it when they run: tag bump runs git, update loads
# libcurl, OpenSSL, zlib, libarchive and libzip. Without them only those
# commands fail, with a message that names what is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libsqlite3-0 (>= 3.8.7)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "git, libcurl4, libssl3, zlib1g, libarchive13, libzip4")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_layout.cmake)
set(CPACK_TARNWICK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

include(CPack)
