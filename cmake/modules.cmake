# The layers and how the directories join them.
#
# Directories are the map, not the build units: each directory's
# CMakeLists.txt adds its sources to its layer's one library and its tests to
# its layer's one test program, so a new file is one word in one list.
#
#   layer      library        test program    may include
#   platform   zel_platform   platform_test   platform/
#   pkg        zel_pkg        pkg_test        + pkg/
#   internal   zel_internal   internal_test   + internal/
#   cmd        zel_cmd        cmd_test        + cmd/   (main.cpp: all four)
#   testing    zel_testing    testing_test    anything (fakes shared by tests)
#   e2e        -              e2e_test        anything (test/: runs the programs)
#
# Tests beside the code keep to their directory's layer and may also include
# testing/; production code never includes testing/, test/ or bench/.
# cmake/check_layers.py checks this on the built objects (the CTest test
# "layering").

set(zel_layers platform pkg internal cmd)

# zel_layer_libraries()
# The four layer libraries, each on the one below it, and the testing one.
# Headers are included by their path from the project root:
# #include "platform/errors/errors.hpp".
function(zel_layer_libraries)
  set(below "")
  foreach(layer IN LISTS zel_layers)
    add_library(zel_${layer} STATIC)
    target_include_directories(zel_${layer} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(zel_${layer} PUBLIC ${below})
    set(below zel_${layer})
  endforeach()
  # What every layer may use: fmt's engine compiled once, nlohmann's JSON,
  # threads. A directory that needs more links it onto its layer itself.
  target_link_libraries(zel_platform PUBLIC zel_fmt nlohmann_json::nlohmann_json Threads::Threads)
  add_library(zel_testing STATIC)
  target_include_directories(zel_testing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zel_testing PUBLIC zel_cmd GTest::gmock GTest::gtest)
  zel_test_code(zel_testing)
endfunction()

# zel_test_code(<target>...)
# Test programs, fakes and drivers are compiled with -Og (the level made for
# the edit-compile-debug cycle) where the build optimises: they are most of
# what a build compiles, and -O2 costs them half as much time again for no
# test that runs faster. The code under test is in the layer libraries, at
# the build's own level. At -Og g++ sees "maybe uninitialized" values in
# <stop_token> where there are none, as the sanitizer build does; the code
# under test keeps the warning.
function(zel_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-Wno-maybe-uninitialized>")
  endforeach()
endfunction()

# zel_sources(<layer> <source>...)
# Adds sources of the current directory to the layer's library.
function(zel_sources layer)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_sources(zel_${layer} PRIVATE ${ARGN})
endfunction()

# zel_source_definitions(<layer> <source>... DEFINITIONS <definition>...)
# Compile definitions for a few sources of the layer's library (or of its
# test program, with <layer>_test), not for the whole layer.
function(zel_source_definitions target)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS" ${ARGN})
  set(files ${ARG_UNPARSED_ARGUMENTS})
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(TARGET zel_${target})
    set(target zel_${target})
  endif()
  set_property(SOURCE ${files} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${ARG_DEFINITIONS})
endfunction()

# zel_test_program(<layer> <library>...)
# The layer's one GoogleTest program, <layer>_test, whose cases CTest
# discovers one by one.
function(zel_test_program layer)
  add_executable(${layer}_test)
  zel_test_code(${layer}_test)
  target_link_libraries(${layer}_test PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${layer}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZEL_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# zel_tests(<layer> <test source>... [DEFINITIONS <definition>...] [NEEDS <target>...])
# Adds tests of the current directory to the layer's test program; the
# definitions apply to these sources only, and the program is built after
# the targets it needs (a fake it runs, a driver program).
function(zel_tests layer)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;NEEDS" ${ARGN})
  set(files ${ARG_UNPARSED_ARGUMENTS})
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(files)
    target_sources(${layer}_test PRIVATE ${files})
  endif()
  if(ARG_DEFINITIONS)
    set_property(SOURCE ${files} TARGET_DIRECTORY ${layer}_test APPEND PROPERTY COMPILE_DEFINITIONS ${ARG_DEFINITIONS})
  endif()
  if(ARG_NEEDS)
    add_dependencies(${layer}_test ${ARG_NEEDS})
  endif()
endfunction()

# zel_check_module_list(<listed dirs> <roots...>)
# Fails the configuration when a module directory under one of the roots has
# a CMakeLists.txt that the top-level list leaves out, so a new module cannot
# be silently left out of the build.
function(zel_check_module_list listed)
  set(missing "")
  foreach(root IN LISTS ARGN)
    file(GLOB_RECURSE found RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
    foreach(f IN LISTS found)
      get_filename_component(dir ${f} DIRECTORY)
      if(NOT dir IN_LIST listed)
        list(APPEND missing ${dir})
      endif()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "module directories missing from zel_modules in CMakeLists.txt: ${missing}")
  endif()
endfunction()
