# Makes the release archive with CPack, unpacks it, checks that exactly the
# shipped files are in it and that its binaries carry no debug information,
# runs the unpacked kelu.exe, and builds and runs the MSVC-mode program of
# msvc_consumer.c against the unpacked copy alone.
#   -DCPACK=... -DBUILD_DIR=... -DBINARY_DIR=... -DVERSION=... -DMSVC_IMPORT_LIBRARY=0|1 -DCLI=ON|OFF
#   -DDOTNET=0|1 -DEMULATOR=... -DOBJDUMP=... [-DCONSUMER_SCRIPT=msvc_consumer.cmake
#   -DSOURCE=msvc_consumer.c -DCLANG=... -DLLD_LINK=... -DDLLTOOL=...]
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${BINARY_DIR})
file(MAKE_DIRECTORY ${BINARY_DIR}/unpacked)
run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${BINARY_DIR})
set(name kelu_codec-${VERSION}-win64)
if(NOT EXISTS ${BINARY_DIR}/${name}.zip)
  file(GLOB made ${BINARY_DIR}/*.zip)
  message(FATAL_ERROR "no ${name}.zip; CPack made: ${made}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${BINARY_DIR}/${name}.zip
  WORKING_DIRECTORY ${BINARY_DIR}/unpacked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${name}.zip")
endif()

set(root ${BINARY_DIR}/unpacked/${name})
set(expected
  LICENSE README.md
  bin/kelu_codec.dll bin/kelu_text.dll
  include/kelu_codec.h include/kelu_codec.hpp include/kelu_text.h
  lib/libkelu_codec.dll.a lib/kelu_codec.def
  lib/libkelu_text.dll.a lib/kelu_text.def
  lib/cmake/kelu_codec/kelu_codecConfig.cmake
  lib/cmake/kelu_codec/kelu_codecConfigVersion.cmake
  lib/cmake/kelu_codec/kelu_codecTargets.cmake
  lib/cmake/kelu_codec/kelu_codecCppTargets.cmake
  lib/cmake/kelu_codec/kelu_codecTextTargets.cmake
  lib/pkgconfig/kelu_codec.pc lib/pkgconfig/kelu_text.pc)
if(MSVC_IMPORT_LIBRARY)
  list(APPEND expected lib/kelu_codec.lib lib/kelu_text.lib)
endif()
if(CLI)
  list(APPEND expected bin/kelu.exe)
endif()
if(DOTNET)
  list(APPEND expected lib/net46/Kelu.dll lib/net46/Kelu.xml)
endif()
# The documentation pages, as the install rules list them.
file(STRINGS ${DOC_FILES} doc_files)
list(APPEND expected ${doc_files})
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
file(GLOB top RELATIVE ${BINARY_DIR}/unpacked ${BINARY_DIR}/unpacked/*)
if(NOT top STREQUAL name)
  message(FATAL_ERROR "the archive should hold one folder ${name}, it holds: ${top}")
endif()
list(FILTER found EXCLUDE REGEX "^lib/cmake/kelu_codec/kelu_codec(Cpp|Text)?Targets-[a-z]+\\.cmake$")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(missing ${expected})
  if(found)
    list(REMOVE_ITEM missing ${found})
  endif()
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "${name}.zip differs from the shipped set\nmissing: ${missing}\nunexpected: ${extra}")
endif()

# Stripped: no binary of the archive has a debug section.
file(GLOB binaries ${root}/bin/*.dll ${root}/bin/*.exe ${root}/lib/*.a)
foreach(binary IN LISTS binaries)
  run(${OBJDUMP} -h ${binary})
  if(output MATCHES "[.]debug_")
    message(FATAL_ERROR "${binary} carries debug information")
  endif()
endforeach()

# The converter runs from bin/, beside the DLL it imports.
if(CLI)
  run(${EMULATOR} ${root}/bin/kelu.exe --version)
  if(NOT output MATCHES "${VERSION}")
    message(FATAL_ERROR "kelu.exe --version printed: ${output}")
  endif()
endif()

message(STATUS "${name}.zip: ${found}")

if(CONSUMER_SCRIPT)
  set(BINARY_DIR ${BINARY_DIR}/msvc_consumer)
  set(INCLUDE_DIR ${root}/include)
  set(IMPORT_LIBRARY ${root}/lib/kelu_codec.lib)
  set(DLL ${root}/bin/kelu_codec.dll)
  include(${CONSUMER_SCRIPT})
endif()
