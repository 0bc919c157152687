# Checks that a PE binary imports from Windows' own DLLs only: the kernel and
# the C runtime, nothing of the compiler's runtime (libgcc, libstdc++,
# winpthread), which must be linked in.
#   -DLIBRARY=path -DTOOL=path-to-objdump
set(allowed "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")

execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()

# One "	DLL Name: KERNEL32.dll" row per imported DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${listing}")
set(imports "")
set(refused "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^DLL Name: " "" dll "${row}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
  string(TOLOWER "${dll}" name)
  if(NOT name MATCHES "${allowed}")
    list(APPEND refused "${dll}")
  endif()
endforeach()

if(NOT imports)
  message(FATAL_ERROR "no import table found in ${LIBRARY}")
endif()
if(refused)
  string(REPLACE ";" "\n  " refused "${refused}")
  message(FATAL_ERROR "${LIBRARY} imports DLLs that are not Windows' own:\n  ${refused}")
endif()
string(REPLACE ";" ", " imports "${imports}")
message(STATUS "imports: ${imports}")
