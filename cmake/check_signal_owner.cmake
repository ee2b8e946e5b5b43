# Fails when production code outside platform/shutdown, the one owner of the
# process's signals, sets the action of a signal whose default would end
# the process (sigaction with a new action, signal). Signals that never end
# it (SIGWINCH for the terminal's size, say) are anybody's.
#
#   cmake -DROOT=<source dir> -P cmake/check_signal_owner.cmake
# (the CTest test "signal-owner").

cmake_policy(SET CMP0007 NEW)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_signal_owner.cmake")
endif()

set(harmless SIGWINCH SIGCHLD SIGCONT SIGURG SIGTSTP SIGTTIN SIGTTOU)

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/platform/*.cpp ${ROOT}/platform/*.hpp
  ${ROOT}/pkg/*.cpp ${ROOT}/pkg/*.hpp
  ${ROOT}/internal/*.cpp ${ROOT}/internal/*.hpp
  ${ROOT}/cmd/*.cpp ${ROOT}/cmd/*.hpp)
list(APPEND files main.cpp)

set(violations "")
foreach(file IN LISTS files)
  if(file MATCHES "_test\\.cpp$" OR file MATCHES "^platform/shutdown/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} calls REGEX "(^|[^A-Za-z0-9_])(sigaction|signal|sigset|bsd_signal)[ \t]*\\(")
  foreach(line IN LISTS calls)
    if(line MATCHES "(sigaction)[ \t]*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([^,]+),")
      set(sig "${CMAKE_MATCH_2}")
      string(STRIP "${CMAKE_MATCH_3}" action)
      if(action MATCHES "^(nullptr|NULL|0)$")
        continue()  # only reads the action
      endif()
    elseif(line MATCHES "(signal|sigset|bsd_signal)[ \t]*\\([ \t]*([A-Za-z0-9_]+)")
      set(sig "${CMAKE_MATCH_2}")
    else()
      continue()  # a declaration or a type, not a call
    endif()
    list(FIND harmless "${sig}" at)
    if(at LESS 0)
      string(STRIP "${line}" shown)
      string(REPLACE ";" "," shown "${shown}")
      list(APPEND violations "${file}: ${shown}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} place(s) set a signal's action outside platform/shutdown, which owns them:\n  ${text}\n")
endif()
message(STATUS "signal-owner: only platform/shutdown sets the action of an ending signal")
