# Installs the framework for other programs: libkv, the headers of its layers and kv.h under
# include/kv (so that "kv.h" and "base/value.h" resolve as in this tree), and the CMake package
# kv (find_package(kv), then kv::kv).
include(CMakePackageConfigHelpers)

install(TARGETS kv EXPORT kvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(layer ${KV_LAYERS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kv/${layer}
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/kv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kv)

set(kv_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kv)
install(EXPORT kvTargets NAMESPACE kv:: DESTINATION ${kv_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kvConfig.cmake INSTALL_DESTINATION ${kv_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvConfig.cmake ${PROJECT_BINARY_DIR}/kvConfigVersion.cmake
  DESTINATION ${kv_package_dir})

# The programs link libkv, so their install component carries it too, and they find it beside
# their bin/ folder wherever the tree is installed.
install(TARGETS kv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT programs)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
