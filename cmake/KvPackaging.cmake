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
# The layout's font, so that the labels fit as laid out; fontconfig's metric aliases resolve
# "Arial", the face of the window, its menus and its boxes, to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fontconfig-config")
include(CPack)

# The package's documents: the copyright file, the changelog and a manual page per program,
# made from each program's --help (help2man) where the build can run its programs.
set(kv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pumpstation)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION ${kv_doc_dir}
        COMPONENT programs)
find_program(KV_GZIP gzip)
find_program(KV_HELP2MAN help2man)
if(KV_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
    COMMAND ${KV_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/package/changelog
            > ${CMAKE_BINARY_DIR}/changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package/changelog VERBATIM)
  add_custom_target(kv_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
  if(TARGET programs)
    add_dependencies(programs kv_changelog)
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/changelog.Debian.gz DESTINATION ${kv_doc_dir}
          COMPONENT programs)
endif()

# One line on each program for its manual page's NAME section.
set(kv_man_pumpstation "find the cheapest way to run the velkarin pump station (the window)")
set(kv_man_pumpcost "the pump station's cost model on the command line")
set(kv_man_kvtables "make, read and check the shared tables of the kv runtime")
set(kv_man_kvpeer "one kv server at level 2 (or 3), driven from standard input")
set(kv_man_kvgateway "the kv socket gateway between machines")
if(KV_GZIP AND KV_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(kv_man_pages)
  foreach(program pumpstation pumpcost kvtables kvpeer kvgateway)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      # Called by name, so that its usage line names the program, not the build's path.
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
              ${KV_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --name=${kv_man_${program}}
              --output=${page} ${program}
      COMMAND ${KV_GZIP} -9nf ${page}
      DEPENDS ${program} VERBATIM)
    list(APPEND kv_man_pages ${page}.gz)
  endforeach()
  add_custom_target(kv_man_pages ALL DEPENDS ${kv_man_pages})
  if(TARGET programs)
    add_dependencies(programs kv_man_pages)
  endif()
  install(FILES ${kv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()
