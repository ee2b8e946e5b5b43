# Run by CTest (test test_names): no test is named by a byte dump, as
# GoogleTest names the cases of a parameter type it cannot print
# ("Cases/ParseTest.Splits/224-byte object <E0-A9 ...>"). Give such a
# parameterised suite a name generator.
#   cmake -DCTEST=<ctest> -DBUILD=<build dir> -P check_test_names.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" dumped "${listing}")
if(dumped)
  list(JOIN dumped "\n" dumped)
  message(FATAL_ERROR "tests named by their bytes:\n${dumped}")
endif()
