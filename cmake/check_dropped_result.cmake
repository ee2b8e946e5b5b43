# Run by CTest (test dropped_result): builds platform/errors/testdata/
# dropped_result.cpp with the compiler and flags the project's code is built
# with. It must build as it is, and must fail on the dropped result in each
# variant that drops one.
#   cmake -DCXX=<compiler> -DFLAGS=<flags> -DROOT=<source dir> -P check_dropped_result.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(probe ${ROOT}/platform/errors/testdata/dropped_result.cpp)
set(failures "")
foreach(variant KEEP DROP_VALUE DROP_VOID)
  execute_process(
    COMMAND ${CXX} ${flags} -I${ROOT} -fsyntax-only -DZEL_${variant} ${probe}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(variant STREQUAL "KEEP")
    if(NOT rc EQUAL 0)
      string(APPEND failures "the probe does not build as it is:\n${out}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "ZEL_${variant}: a dropped result builds\n")
  elseif(NOT out MATCHES "nodiscard")
    string(APPEND failures "ZEL_${variant}: fails for another reason than the dropped result:\n${out}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
