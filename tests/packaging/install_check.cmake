# Installs the build tree into a fresh PREFIX and checks that exactly the
# shipped files arrived: the headers, the shared library with its version links
# (or the DLL, its import libraries and module-definition file), kelu_text,
# the C++ interface's header, the kelu converter when it is built (CLI) with
# its manual page and bash completion (not on Windows), the CMake package, the
# .pc file, the licence and the README, on Windows the .NET assembly when it is
# built (DOTNET); the database extensions that were built, as db/ lists them
# in DATABASE_FILES; and the Java binding's jar and JNI library when built
# (JAVA_FILES).
# Nothing of the tests (the static test build, GoogleTest) may be installed.
set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(expected
  ${INCLUDEDIR}/kelu_codec.h
  ${INCLUDEDIR}/kelu_codec.hpp
  ${INCLUDEDIR}/kelu_text.h
  ${CMAKEDIR}/kelu_codecConfig.cmake
  ${CMAKEDIR}/kelu_codecConfigVersion.cmake
  ${CMAKEDIR}/kelu_codecTargets.cmake
  ${CMAKEDIR}/kelu_codecCppTargets.cmake
  ${CMAKEDIR}/kelu_codecTextTargets.cmake
  ${PKGCONFIGDIR}/kelu_codec.pc
  ${PKGCONFIGDIR}/kelu_text.pc)
if(WINDOWS)
  list(APPEND expected ${BINDIR}/kelu_codec.dll ${LIBDIR}/libkelu_codec.dll.a
    ${LIBDIR}/kelu_codec.def ${BINDIR}/kelu_text.dll ${LIBDIR}/libkelu_text.dll.a
    ${LIBDIR}/kelu_text.def LICENSE README.md)
  if(MSVC_IMPORT_LIBRARY)
    list(APPEND expected ${LIBDIR}/kelu_codec.lib ${LIBDIR}/kelu_text.lib)
  endif()
  set(cli ${BINDIR}/kelu.exe)
  if(DOTNET)
    list(APPEND expected ${LIBDIR}/net46/Kelu.dll ${LIBDIR}/net46/Kelu.xml)
  endif()
else()
  list(APPEND expected
    ${LIBDIR}/libkelu_codec.so ${LIBDIR}/libkelu_codec.so.${MAJOR} ${LIBDIR}/libkelu_codec.so.${VERSION}
    ${LIBDIR}/libkelu_text.so ${LIBDIR}/libkelu_text.so.${TEXT_MAJOR}
    ${LIBDIR}/libkelu_text.so.${TEXT_VERSION}
    ${DOCDIR}/LICENSE ${DOCDIR}/README.md)
  set(cli ${BINDIR}/kelu)
endif()
if(CLI)
  list(APPEND expected ${cli})
  if(NOT WINDOWS)
    list(APPEND expected ${MANDIR}/man1/kelu.1 ${DATADIR}/bash-completion/completions/kelu)
  endif()
endif()
# The documentation pages, the database extensions and the Java binding that were built
# list what they install.
foreach(list_file IN ITEMS ${DOC_FILES} ${DATABASE_FILES} ${JAVA_FILES})
  if(EXISTS ${list_file})
    file(STRINGS ${list_file} listed_files)
    list(APPEND expected ${listed_files})
  endif()
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
# One targets file per installed configuration, named after it.
list(FILTER installed EXCLUDE REGEX "^${CMAKEDIR}/kelu_codec(Cpp|Text)?Targets-[a-z]+\\.cmake$")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  if(installed)
    list(REMOVE_ITEM missing ${installed})
  endif()
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "installed files differ from the shipped set\nmissing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()
if(NOT WINDOWS)
  # The development link and the SONAME link both lead to the versioned file.
  foreach(link libkelu_codec.so libkelu_codec.so.${MAJOR})
    if(NOT IS_SYMLINK ${PREFIX}/${LIBDIR}/${link})
      message(FATAL_ERROR "${link} is not a symbolic link")
    endif()
    file(REAL_PATH ${PREFIX}/${LIBDIR}/${link} target)
    get_filename_component(target ${target} NAME)
    if(NOT target STREQUAL "libkelu_codec.so.${VERSION}")
      message(FATAL_ERROR "${link} leads to ${target}")
    endif()
  endforeach()
endif()
list(LENGTH installed n)
message(STATUS "installed ${n} files into ${PREFIX}")
