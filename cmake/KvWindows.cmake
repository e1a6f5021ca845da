# What the Windows build takes from the host: GoogleTest built from Debian's sources with the
# cross compiler, and the header-only CLI11 and nlohmann-json, whose headers serve any target.
# Each becomes the target that find_package would give, and find_package is told it was found.
include_guard(GLOBAL)

set(KV_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "Debian's GoogleTest sources")
if(KV_BUILD_TESTS)
  if(NOT EXISTS ${KV_GOOGLETEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing: run scripts/setup.sh --windows")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KV_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)  # not our code: its warnings are not ours to fix
  endforeach()
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake "")
endif()

# The host's header folders would also bring the host's C library headers, so only the two
# libraries' own folders are linked into an include folder of the build.
set(kv_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${kv_host_headers})
foreach(pair "CLI11|CLI|CLI11::CLI11|cli11" "nlohmann_json|nlohmann|nlohmann_json::nlohmann_json|nlohmann_json")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 folder)
  list(GET pair 2 target)
  list(GET pair 3 config)
  if(EXISTS /usr/include/${folder} AND NOT TARGET ${target})
    if(NOT EXISTS ${kv_host_headers}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${kv_host_headers}/${folder} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} INTERFACE ${kv_host_headers})
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${config}-config.cmake "")
  endif()
endforeach()
