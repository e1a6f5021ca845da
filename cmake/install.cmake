# Installs the framework for other programs: libkv, its public headers under include/kv (so
# that "kv/kv.h" resolves as in this tree), and the CMake package kv (find_package(kv), then
# kv::kv). The layers' own headers stay in the tree: they are not the API.
include(CMakePackageConfigHelpers)

install(TARGETS kv EXPORT kvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(kv_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kv)
install(EXPORT kvTargets NAMESPACE kv:: DESTINATION ${kv_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kvConfig.cmake INSTALL_DESTINATION ${kv_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvConfig.cmake ${PROJECT_BINARY_DIR}/kvConfigVersion.cmake
  DESTINATION ${kv_package_dir})
