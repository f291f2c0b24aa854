# The demo game from the update archive, unpacked as a player's launcher
# would, records the parameters it was started with, one a line, even where
# there is no display to show its window on.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()

foreach(game ${GAME} ${WORK}/unpacked/demo_game)
  set(record ${WORK}/record.txt)
  file(REMOVE ${record})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY DEMO_GAME_RECORD=${record}
            ${game} --user "alice o'neil" "a\\b" "" --server 127.0.0.1:7000
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "started with 6 parameters")
    message(FATAL_ERROR "${game}: exit ${rc}, stderr: ${err}")
  endif()
  file(READ ${record} got)
  set(want "--user\nalice o'neil\na\\\\b\n\n--server\n127.0.0.1:7000\n")
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${game} recorded:\n${got}\nwanted:\n${want}")
  endif()
endforeach()

# A record file that cannot be written is an error, not a silent start.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY DEMO_GAME_RECORD=${WORK}/missing/dir/record.txt ${GAME}
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "unwritable record file: exit ${rc}, wanted 2")
endif()
