# Build-time overrides of the addresses kept in pkg/settings: configure
# with -DZEL_SETTING_<NAME>=<value> to replace that setting's default.
# zel_setting_definitions(<layer> <source>...) gives them to those sources.
function(zel_setting_definitions layer)
  get_cmake_property(vars CACHE_VARIABLES)
  set(definitions "")
  foreach(v IN LISTS vars)
    if(v MATCHES "^ZEL_SETTING_[A-Z0-9_]+$")
      list(APPEND definitions "${v}=\"${${v}}\"")
    endif()
  endforeach()
  zel_source_definitions(${layer} ${ARGN} DEFINITIONS ${definitions})
endfunction()
