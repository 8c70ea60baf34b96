# make deb: a Debian package of what make install installs, with /usr as its
# prefix: vemo-sfx_<version>_<arch>.deb in the build directory.  Its library
# dependencies come from dpkg-shlibdeps (dpkg-dev) and file.
# lintian (CI runs it) finds no errors.  Its warning hardening-no-pie on the
# two stubs stays: they are linked position-dependent to fit below the payload
# offset their header implies.  Its notes on bind-now, fortified functions,
# the .comment section and the stubs' manual pages (programs outside PATH)
# stay too: only informational.
set(VEMO_PACKAGE_MAINTAINER "vemo-sfx developers <vemo-sfx@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: the name and address of whoever builds it")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemo-sfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archives and fix packs for the Vemo console")
set(CPACK_PACKAGE_DESCRIPTION
    "The executable stub of a self-extracting archive for the console of the\n"
    "Vemo desktop system, run on Linux: it lists or extracts the archive\n"
    "appended to its own file, or installs it as a fix pack over an installed\n"
    "product, with a backup that restores the replaced files.  With it come the\n"
    "archiver vek, the converter vek2exe, the extractor and tester unvek, and\n"
    "rundal, a stand-in for the host's product-level report.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEMO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs as make install puts them, without their symbol tables.
set(CPACK_STRIP_FILES ON)
# Debian's form of the staged files: compressed manual pages, a copyright
# file and the changelog (dist/deb_stage.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/dist/deb_stage.cmake)
set(CPACK_VEMO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_VEMO_VERSION ${PROJECT_VERSION})
# make install and make deb build the installed programs first; so that cpack
# does not build every target (the tests and benchmarks) too, installing does
# not depend on building all.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
