# The Debian package of the application and its tools (`cpack -G DEB` in a build folder): the
# programs, the desktop entry and the icon, that is the install component `programs`.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME pumpstation)
set(CPACK_PACKAGE_VENDOR "Velkarin pump station")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Finds the cheapest way to run the velkarin pump station (window and command line)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "pumpstation maintainers <pumpstation@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};programs;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the programs link (Qt 6, X11, the C++ runtime), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The layout's font, so that the labels fit as laid out.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
include(CPack)
