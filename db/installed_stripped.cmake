# Installs the database modules into a staging folder as a package build would
# (DESTDIR) and checks that each arrived stripped: no symbol table beyond the
# dynamic one the engine loads it by.
#   cmake -DBUILD_DIR=... -DSTAGE=... -DREADELF=readelf
#         "-DCOMPONENTS=Runtime;postgresql" "-DMODULES=/usr/lib/.../kelu_codec.so;..."
#         -P installed_stripped.cmake
# A module path is absolute, as the install rules give it (the prefix's own
# ones under PREFIX, which the staging install uses).
file(REMOVE_RECURSE ${STAGE})
foreach(component IN LISTS COMPONENTS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed")
  endif()
endforeach()
foreach(module IN LISTS MODULES)
  set(file ${STAGE}${module})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${module} was not installed")
  endif()
  execute_process(COMMAND ${READELF} -S -W ${file} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${file}")
  endif()
  if(sections MATCHES "[ \t]\\.symtab[ \t]" OR sections MATCHES "[ \t]\\.debug_")
    message(FATAL_ERROR "${module} was installed with its symbol table or debug information")
  endif()
  message(STATUS "${module}: stripped")
endforeach()
