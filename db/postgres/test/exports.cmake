# The module's dynamic symbols are the server's entry points alone: its magic
# block and each function with its info record. Nothing of the library, its
# front-end layer or the C++ runtime may show, or a backend that also loads the
# shared library would have the two copies' symbols meet.
#   cmake -DMODULE=kelu_codec.so -P exports.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listing}")
list(TRANSFORM names STRIP)
# Symbols the linker itself defines in every shared object.
list(REMOVE_ITEM names _init _fini __bss_start _edata _end)
set(expected Pg_magic_func)
foreach(f encode decode encodable first_unencodable live_blocks)
  list(APPEND expected pg_kelu_${f} pg_finfo_pg_kelu_${f})
endforeach()
list(SORT names)
list(SORT expected)
if(NOT names STREQUAL expected)
  string(REPLACE ";" "\n  " names "${names}")
  message(FATAL_ERROR "${MODULE} exports\n  ${names}")
endif()

# Nor does it take anything of the library from elsewhere: its registry is
# the copy inside it.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REGEX MATCHALL "(^|\n)[^ \n]*[Kk]elu[^ \n]*" imported "${listing}")
if(NOT rc EQUAL 0 OR imported)
  message(FATAL_ERROR "${MODULE} imports from the library:${imported}")
endif()
