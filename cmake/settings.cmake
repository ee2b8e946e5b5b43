# Build-time overrides of the addresses kept in internal/settings: configure
# with -DZEL_SETTING_<NAME>=<value> to replace that setting's default.
function(zel_setting_definitions target)
  get_cmake_property(vars CACHE_VARIABLES)
  foreach(v IN LISTS vars)
    if(v MATCHES "^ZEL_SETTING_[A-Z0-9_]+$")
      target_compile_definitions(${target} PRIVATE "${v}=\"${${v}}\"")
    endif()
  endforeach()
endfunction()
