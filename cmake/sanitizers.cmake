# ZEL_SANITIZE=address,undefined builds everything with those sanitizers
# (CI runs the suite once that way). Any stop on undefined behaviour is an
# error, not a message to scroll past.
set(ZEL_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with (address, undefined, ...)")

if(ZEL_SANITIZE)
  set(zel_sanitize_flags -fsanitize=${ZEL_SANITIZE} -fno-omit-frame-pointer)
  if(ZEL_SANITIZE MATCHES "undefined")
    list(APPEND zel_sanitize_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${zel_sanitize_flags})
  # The sanitizers' instrumentation leaves g++ seeing "maybe uninitialized"
  # values where there are none (in <regex> and <functional>, for one); the
  # plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${zel_sanitize_flags})
endif()
