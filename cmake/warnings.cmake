# The house warning set, on for every target. ZEL_WERROR turns warnings into
# errors (CI builds with it on; a developer's build keeps going), except one
# that is an error in every build.
option(ZEL_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(
  -Wall -Wextra -Wshadow -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi -Wnull-dereference)
# A dropped errors::Result (a [[nodiscard]] type) or error code fails every
# build, not only CI's: an error nobody reads is a fault, never a style point.
add_compile_options(-Werror=unused-result)
if(ZEL_WERROR)
  add_compile_options(-Werror)
endif()
