# Fuzz targets for the parsers of outside input (testing/fuzz, run by
# scripts/fuzz): libFuzzer wants clang, and this code's C++23 library needs
# clang 16 or newer. Every library is instrumented, so the fuzzer sees into them.
option(ZEL_FUZZ "Build the parsers' fuzz targets with libFuzzer" OFF)
if(ZEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ offers std::expected only when __cpp_concepts says 202002;
  # clang 16 to 18 have what it needs but still say 201907.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
endif()
