# Fails when a file includes a header against the layers:
#   platform <- pkg <- internal <- cmd <- main.cpp
# A layer's files include headers of their own layer and the layers below,
# never above. Production code never includes testing/, test/ or bench/;
# the tests beside the code (*_test.cpp) keep to their layer but may include
# testing/. testing/, test/ and bench/ themselves may include anything.
# And no production file but platform/shutdown, the one owner of the
# process's signals, sets the action of a signal whose default would end
# the process (sigaction with a new action, signal); those that never end
# it (SIGWINCH for the terminal's size, say) are anybody's. Nor does any
# detach a thread: work nobody waits for runs through
# shutdown::RunDetached, so that the end accounts for it.
#
#   cmake -DROOT=<source dir> -P cmake/check_layers.cmake
# (the CTest test "layering").

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_layers.cmake")
endif()

cmake_minimum_required(VERSION 3.16)

set(ranks platform pkg internal cmd main)
set(harmless_signals SIGWINCH SIGCHLD SIGCONT SIGURG SIGTSTP SIGTTIN SIGTTOU)

# Appends to violations each line of file that sets the action of a signal
# that would end the process.
function(check_signal_actions file)
  file(STRINGS ${ROOT}/${file} calls REGEX "(^|[^A-Za-z0-9_])(sigaction|signal|sigset|bsd_signal)[ \t]*\\(")
  foreach(line IN LISTS calls)
    if(line MATCHES "sigaction[ \t]*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([^,]+),")
      set(sig "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" action)
      if(action MATCHES "^(nullptr|NULL|0)$")
        continue()  # only reads the action
      endif()
    elseif(line MATCHES "(signal|sigset|bsd_signal)[ \t]*\\([ \t]*([A-Za-z0-9_]+)")
      set(sig "${CMAKE_MATCH_2}")
    else()
      continue()  # a declaration or a type, not a call
    endif()
    if(NOT sig IN_LIST harmless_signals)
      string(STRIP "${line}" shown)
      string(REPLACE ";" "," shown "${shown}")
      list(APPEND violations "${file}: sets a signal's action, which only platform/shutdown does: ${shown}")
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

# Appends to violations each line of file that detaches a thread.
function(check_detached_threads file)
  file(STRINGS ${ROOT}/${file} calls REGEX "(\\.detach[ \t]*\\(|pthread_detach[ \t]*\\()")
  foreach(line IN LISTS calls)
    string(STRIP "${line}" shown)
    string(REPLACE ";" "," shown "${shown}")
    list(APPEND violations "${file}: detaches a thread, which only shutdown::RunDetached does: ${shown}")
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/platform/*.cpp ${ROOT}/platform/*.hpp ${ROOT}/platform/*.inc
  ${ROOT}/pkg/*.cpp ${ROOT}/pkg/*.hpp ${ROOT}/pkg/*.inc
  ${ROOT}/internal/*.cpp ${ROOT}/internal/*.hpp ${ROOT}/internal/*.inc
  ${ROOT}/cmd/*.cpp ${ROOT}/cmd/*.hpp ${ROOT}/cmd/*.inc)
list(APPEND files main.cpp)

set(violations "")
foreach(file IN LISTS files)
  if(file STREQUAL "main.cpp")
    set(layer main)
  else()
    string(REGEX MATCH "^[^/]+" layer "${file}")
  endif()
  list(FIND ranks ${layer} rank)
  set(is_test FALSE)
  if(file MATCHES "_test\\.cpp$")
    set(is_test TRUE)
  endif()
  if(NOT is_test AND NOT file MATCHES "^platform/shutdown/")
    check_signal_actions(${file})
    check_detached_threads(${file})
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" top "${header}")
    list(FIND ranks ${top} header_rank)
    if(top STREQUAL "main")
      set(header_rank -1)
    endif()
    if(header_rank GREATER rank)
      list(APPEND violations "${file}: ${layer} includes ${header}, of the higher layer ${top}")
    elseif(top MATCHES "^(testing|test|bench)$" AND NOT (is_test AND top STREQUAL "testing"))
      if(is_test)
        list(APPEND violations "${file}: a test beside the code includes ${header}; only testing/ is shared with tests")
      else()
        list(APPEND violations "${file}: production code includes ${header}, which is test code")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} line(s) against the layers (platform <- pkg <- internal <- cmd <- main) "
                      "or the owner of the process's end:\n  ${text}\n")
endif()
list(LENGTH files count)
message(STATUS "layering: ${count} files, every include keeps to the layers, only platform/shutdown sets signals' actions or detaches threads")
