# zel_library(<target> SOURCES a.cpp ... [DEPS lib ...])
# A static library rooted at the project directory, so that headers are
# included by their path: #include "platform/errors/errors.hpp".
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zel_test(<target> SOURCES a_test.cpp ... [DEPS lib ...])
# A GoogleTest executable whose cases CTest discovers.
function(zel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZEL_BUILD_DIR=${PROJECT_BINARY_DIR}")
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
