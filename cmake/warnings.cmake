# The house warning set, on for every target. ZEL_WERROR turns warnings into
# errors (CI builds with it on; a developer's build keeps going).
option(ZEL_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(
  -Wall -Wextra -Wshadow -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi -Wnull-dereference)
if(ZEL_WERROR)
  add_compile_options(-Werror)
endif()
