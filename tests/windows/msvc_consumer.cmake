# Builds tests/windows/msvc_consumer.c as Microsoft's toolchain would (clang in
# MSVC mode, lld-link, no C runtime) against an include folder, kelu_codec.lib
# and kelu_codec.dll, and runs it under the emulator.
#   -DSOURCE=msvc_consumer.c -DBINARY_DIR=... -DINCLUDE_DIR=... -DIMPORT_LIBRARY=kelu_codec.lib
#   -DDLL=kelu_codec.dll -DCLANG=... -DLLD_LINK=... -DDLLTOOL=llvm-dlltool -DOBJDUMP=...
#   -DEMULATOR=...
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${BINARY_DIR})
file(MAKE_DIRECTORY ${BINARY_DIR})
foreach(file IN ITEMS ${IMPORT_LIBRARY} ${DLL})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing: ${file}")
  endif()
endforeach()

# The kernel's three functions, through an import library made as ours is.
file(WRITE ${BINARY_DIR}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess\n    GetStdHandle\n    WriteFile\n")
run(${DLLTOOL} -m i386:x86-64 -d ${BINARY_DIR}/kernel32.def -l ${BINARY_DIR}/kernel32.lib)

# -fno-builtin keeps the compiler from turning loops into calls of a C
# runtime that is not there; clang in this mode adds no stack cookies.
run(${CLANG} --target=x86_64-pc-windows-msvc -std=c99 -O1 -ffreestanding -fno-builtin
  -fno-stack-protector -Wall -Wextra -Werror -I${INCLUDE_DIR}
  -c ${SOURCE} -o ${BINARY_DIR}/msvc_consumer.obj)
# lld-link takes the -option spelling on every host (/option is a path on Linux).
run(${LLD_LINK} -nologo -nodefaultlib -entry:kelu_start -subsystem:console
  -out:${BINARY_DIR}/msvc_consumer.exe ${BINARY_DIR}/msvc_consumer.obj
  ${IMPORT_LIBRARY} ${BINARY_DIR}/kernel32.lib)

# Linked with no runtime at all: the program imports the kernel and the DLL only.
run(${OBJDUMP} -p ${BINARY_DIR}/msvc_consumer.exe)
string(REGEX MATCHALL "DLL Name: [^\n]+" rows "${output}")
string(TOLOWER "${rows}" rows)
if(NOT rows STREQUAL "dll name: kernel32.dll;dll name: kelu_codec.dll"
   AND NOT rows STREQUAL "dll name: kelu_codec.dll;dll name: kernel32.dll")
  message(FATAL_ERROR "msvc_consumer.exe imports: ${rows}")
endif()

# Windows looks for the DLL beside the program first.
file(COPY ${DLL} DESTINATION ${BINARY_DIR})
run(${EMULATOR} ${BINARY_DIR}/msvc_consumer.exe)
if(NOT output MATCHES "round trip through kelu_codec.lib passed")
  message(FATAL_ERROR "msvc_consumer.exe printed: ${output}")
endif()
message(STATUS "${output}")
