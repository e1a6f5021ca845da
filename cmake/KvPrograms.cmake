# The programs a user runs: the target `programs` builds all of them (the run command builds
# it), and each is installed with the component `programs` that the Debian package holds.
include_guard(GLOBAL)
include(GNUInstallDirs)

if(NOT TARGET programs)
  add_custom_target(programs)
endif()

# Makes `target` one of the user's programs.
function(kv_program target)
  add_dependencies(programs ${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endfunction()

# Makes every executable of the calling folder a user's program, counted once the folder's
# CMakeLists has been read to its end, so programs added anywhere in it are included.
function(kv_programs_of_this_folder)
  cmake_language(DEFER CALL _kv_programs_of_folder "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

function(_kv_programs_of_folder dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      kv_program(${t})
    endif()
  endforeach()
endfunction()
