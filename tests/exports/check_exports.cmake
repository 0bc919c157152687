# Compares a built library's exported names with the expected list, as sets.
#   -DLIBRARY=path -DEXPECTED=list.txt -DREADER=nm|objdump -DTOOL=path-to-tool
if(READER STREQUAL "nm")
  # "<address> <type> <name>" for every defined dynamic symbol
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  set(pattern "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
elseif(READER STREQUAL "objdump")
  # The name table of the PE export directory, as objdump -p prints it:
  #   [Ordinal/Name Pointer] Table
  #   	[   0] __Kelu_C_Memory_Aligned_Alloc__
  # and so on up to the next blank line. Some binutils releases print more
  # columns before the name, so the name is the row's last field.
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  set(header "[Ordinal/Name Pointer] Table")
  string(FIND "${listing}" "${header}" at)
  if(at EQUAL -1)
    set(listing "")  # no export directory at all: every name is missing
  else()
    string(SUBSTRING "${listing}" ${at} -1 listing)
    string(FIND "${listing}" "\n\n" end)
    string(SUBSTRING "${listing}" 0 ${end} listing)
  endif()
  set(pattern "^\\[[ 0-9]+\\].* ([^ ]+)$")
else()
  message(FATAL_ERROR "unknown READER '${READER}'")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "${pattern}")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT actual)
list(SORT expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
list(LENGTH actual n_actual)
if(missing OR extra)
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "exports of ${LIBRARY} differ from ${EXPECTED}\nmissing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()
message(STATUS "${n_actual} exports, exactly as expected")
