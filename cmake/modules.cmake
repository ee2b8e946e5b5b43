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
