# Encodes a UTF-8 text with kelu, decodes it back, shows that the round trip
# is exact and prints both sizes.
#
#   cmake -P examples/round_trip.cmake
#   cmake -DKELU=path/to/kelu -DTEXT=notes.txt -DWORK=out -P examples/round_trip.cmake
#
# KELU defaults to the program of the default build, TEXT to the sample beside
# this script, WORK (where the encoded and decoded files go) to build/round_trip.
# EMULATOR, if set, runs the program (a cross build under Wine, say).
cmake_minimum_required(VERSION 3.25)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT KELU)
  foreach(candidate build/default/bin/kelu build/default/bin/kelu.exe)
    if(EXISTS "${root}/${candidate}")
      set(KELU "${root}/${candidate}")
      break()
    endif()
  endforeach()
  if(NOT KELU)
    message(FATAL_ERROR "kelu is not built yet: cmake --preset default && cmake --build --preset default")
  endif()
endif()
if(NOT TEXT)
  set(TEXT "${CMAKE_CURRENT_LIST_DIR}/sample.txt")
endif()
if(NOT WORK)
  set(WORK "${root}/build/round_trip")
endif()

file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TEXT}" NAME)
get_filename_component(stem "${TEXT}" NAME_WE)
set(encoded "${WORK}/${stem}.kelu")
set(decoded "${WORK}/${stem}.decoded.txt")

foreach(step "encode;${TEXT};${encoded}" "decode;${encoded};${decoded}")
  list(GET step 0 command)
  list(GET step 1 from)
  list(GET step 2 to)
  execute_process(COMMAND ${EMULATOR} "${KELU}" ${command} "${from}" -o "${to}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelu ${command} failed (exit status ${status})")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${TEXT}" "${decoded}"
  RESULT_VARIABLE differs)
file(SIZE "${TEXT}" utf8_size)
file(SIZE "${encoded}" encoded_size)
file(SIZE "${decoded}" decoded_size)
if(utf8_size GREATER 0)
  math(EXPR percent "(${encoded_size} * 100 + ${utf8_size} / 2) / ${utf8_size}")
else()
  set(percent 100)
endif()

message("${name}: ${utf8_size} bytes as UTF-8")
message("encoded:    ${encoded_size} bytes (${percent}% of the UTF-8 size), in ${encoded}")
if(differs)
  message(FATAL_ERROR "decoded:    ${decoded_size} bytes, DIFFERENT from ${name}")
endif()
message("decoded:    ${decoded_size} bytes, identical to ${name}: the round trip is exact")
