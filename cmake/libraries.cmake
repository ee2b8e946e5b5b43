# The libraries zelctl is built on, and how they are linked.
#
# zelctl starts on every shell completion (each Tab runs it), so what the
# dynamic loader does before main counts: each C++ shared object brings
# thousands of symbols to look up and relocations to apply. The C++ libraries
# are therefore linked into the program itself: fmt compiled from one file
# of ours (cmake/fmt.cpp), yaml-cpp and RE2 from Debian's archives, and the C++ runtime with
# zel_program(). libcurl, libcrypto, librnp and libzip stay shared and are
# opened on first use (platform/dl).

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

# zel_static_archive(<target> <archive file name> <link dependencies...>)
# An imported target for a library's static archive.
function(zel_static_archive target archive)
  find_library(${target}_ARCHIVE NAMES ${archive} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${target}_ARCHIVE}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

zel_static_archive(zel_yaml_cpp libyaml-cpp.a)
zel_static_archive(zel_re2 libre2.a Threads::Threads)
# fmt's headers declare its engine and cmake/fmt.cpp defines it once, so no
# file that formats compiles the engine again (headers-only mode would).
add_library(zel_fmt STATIC cmake/fmt.cpp)
target_include_directories(zel_fmt SYSTEM PUBLIC $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)

# zel_program(<target>)
# A program that operators run: the C++ runtime is linked in too, and the
# relative relocations are packed, which the loader applies in a fraction of
# the time. The sanitizer and fuzz builds keep the shared runtime, which the
# sanitizers' own allocator interposes on.
function(zel_program target)
  if(NOT ZEL_SANITIZE AND NOT ZEL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
