# Configures, builds and runs one program of examples/consumers against the
# kelu_codec installed in PREFIX, or (subproject) built from its sources inside
# the consumer's own build.
#   -DKIND=cmake|cpp|dlopen|pkgconfig|subproject|static -DSOURCE_DIR=examples/consumers -DBINARY_DIR=...
#   [-DPROJECT_DIR=the kelu_codec source tree, for subproject and static]
#   -DPREFIX=... -DCONFIG=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... [-DTOOLCHAIN_FILE=...]
#   [-DEMULATOR=...] [-DFLAGS=compile and link flags] -DLIBRARY=installed library
#   -DCMAKEDIR=... -DPKGCONFIGDIR=... -DPKG_CONFIG=... -DVERSION=... -DTEXT_VERSION=...
#   [-DEXE_SUFFIX=.exe]
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

file(REMOVE_RECURSE ${BINARY_DIR})
file(MAKE_DIRECTORY ${BINARY_DIR})

if(KIND STREQUAL "pkgconfig")
  # Only the private prefix is searched: a copy installed on the system must
  # not stand in for the one under test.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${PKGCONFIGDIR})
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --modversion kelu_codec
    OUTPUT_VARIABLE modversion OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config gives version '${modversion}', expected ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --modversion kelu_text
    OUTPUT_VARIABLE modversion OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT modversion STREQUAL TEXT_VERSION)
    message(FATAL_ERROR "pkg-config gives kelu_text version '${modversion}', expected ${TEXT_VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir kelu_codec
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{CC} ${C_COMPILER})
  set(ENV{CFLAGS} "${FLAGS}")
  set(ENV{LDFLAGS} "${FLAGS}")
  set(ENV{PKG_CONFIG} ${PKG_CONFIG})
  run(sh ${SOURCE_DIR}/pkgconfig/build.sh ${BINARY_DIR}/round_trip)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  run(${BINARY_DIR}/round_trip)
  run(${BINARY_DIR}/round_trip_text)
  return()
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/${KIND} -B ${BINARY_DIR} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
if(KIND STREQUAL "static")
  # The library built static inside the consumer's project, beside kelu_text.
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" -DKELU_CODEC_SOURCE_DIR=${PROJECT_DIR})
  if(TOOLCHAIN_FILE)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  run(${configure})
  run(${CMAKE_COMMAND} --build ${BINARY_DIR} ${config_args})
  run(${EMULATOR} ${BINARY_DIR}/separate_registries${EXE_SUFFIX})
  return()
endif()
if(KIND STREQUAL "subproject")
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DKELU_CODEC_SOURCE_DIR=${PROJECT_DIR})
  if(TOOLCHAIN_FILE)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  run(${configure})
  # What a consumer's build of the library compiles, and how: the library's
  # sources with the project's warnings, never -Werror (a newer compiler's new
  # warning must not stop someone else's build), and nothing of the converter
  # or the tests.
  file(READ ${BINARY_DIR}/compile_commands.json commands)
  foreach(wanted "\"file\": \"${PROJECT_DIR}/memory/" "\"file\": \"${PROJECT_DIR}/codec/" " -Wall ")
    string(FIND "${commands}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the consumer's build has no '${wanted}' in compile_commands.json")
    endif()
  endforeach()
  foreach(unwanted "-Werror" "\"file\": \"${PROJECT_DIR}/cli/" "\"file\": \"${PROJECT_DIR}/tests/")
    string(FIND "${commands}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the consumer's build has '${unwanted}' in compile_commands.json")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} --build ${BINARY_DIR} ${config_args})
  run(${EMULATOR} ${BINARY_DIR}/round_trip${EXE_SUFFIX})
  return()
endif()
if(KIND STREQUAL "cpp")
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${FLAGS}")
endif()
if(TOOLCHAIN_FILE)
  # A cross toolchain re-roots the package search under its sysroot, so the
  # package directory is named outright.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
    -Dkelu_codec_DIR=${PREFIX}/${CMAKEDIR})
else()
  list(APPEND configure -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${BINARY_DIR} ${config_args})

# The package must have come from the prefix, not from anywhere else.
file(STRINGS ${BINARY_DIR}/CMakeCache.txt package_dir REGEX "^kelu_codec_DIR:")
string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
file(REAL_PATH ${package_dir} package_dir)
file(REAL_PATH ${PREFIX} real_prefix)
string(FIND "${package_dir}/" "${real_prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "kelu_codec was found in ${package_dir}, not under ${PREFIX}")
endif()

if(KIND STREQUAL "cmake")
  run(${EMULATOR} ${BINARY_DIR}/round_trip${EXE_SUFFIX})
  run(${EMULATOR} ${BINARY_DIR}/text_example${EXE_SUFFIX})
elseif(KIND STREQUAL "cpp")
  run(${EMULATOR} ${BINARY_DIR}/round_trip_cpp${EXE_SUFFIX})
else()
  run(${EMULATOR} ${BINARY_DIR}/load_at_run_time${EXE_SUFFIX} ${LIBRARY})
endif()
