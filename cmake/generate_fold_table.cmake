# cmake -DINPUT=data/fold.tsv -DOUTPUT=<dir>/fold_rows.inc -P generate_fold_table.cmake
#
# Turns the fold table's rows into C++ initialisers: FOLD_TARGETS lists every
# "to" code point of every row in order, FOLD_ROWS gives each row as
# {from, first target, number of targets, reason}. A row that does not follow
# the format stops the build with its line number.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=fold.tsv -DOUTPUT=fold_rows.inc -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

file(READ "${INPUT}" text)
if(text MATCHES ";")
  message(FATAL_ERROR "${INPUT}: a ';' has no place in the table")
endif()
string(REPLACE "\n" ";" lines "${text}")

set(targets "")
set(rows "")
set(count 0)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^U\\+([0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]?[0-9A-F]?)\t((U\\+[0-9A-F]+( U\\+[0-9A-F]+)*)?)\t(letter|digit|punctuation|space|format|presentation)$")
    message(FATAL_ERROR "${INPUT}:${line_number}: not a row (from TAB to TAB reason): '${line}'")
  endif()
  set(from "${CMAKE_MATCH_1}")
  set(to "${CMAKE_MATCH_2}")
  set(reason "${CMAKE_MATCH_5}")
  string(REPLACE " " ";" to_list "${to}")
  set(first ${count})
  set(length 0)
  foreach(code IN LISTS to_list)
    if(NOT code MATCHES "^U\\+([0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]?[0-9A-F]?)$")
      message(FATAL_ERROR "${INPUT}:${line_number}: '${code}' is not a code point")
    endif()
    string(APPEND targets "0x${CMAKE_MATCH_1}, ")
    math(EXPR count "${count} + 1")
    math(EXPR length "${length} + 1")
  endforeach()
  string(APPEND rows "    {0x${from}, ${first}, ${length}, fold_reason::${reason}},\n")
endforeach()

file(WRITE "${OUTPUT}.new"
  "// Made from data/fold.tsv by cmake/generate_fold_table.cmake: edit the table, not this.\n"
  "#define FOLD_TARGETS ${targets}\n"
  "#define FOLD_ROWS \\\n")
string(REPLACE "\n" " \\\n" rows_continued "${rows}")
file(APPEND "${OUTPUT}.new" "${rows_continued}\n")
# Unchanged rows keep the old file, so nothing is rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
