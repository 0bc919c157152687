# Fails when a built library calls a function that reads the environment:
# only the test builds may take settings from it.
#   -DLIBRARY=path -DREADER=nm|objdump -DTOOL=path-to-tool
if(READER STREQUAL "nm")
  execute_process(COMMAND ${TOOL} -D --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
else()
  # The PE import directory names each imported function on a line of its own.
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[A-Za-z_]*(getenv|GetEnvironmentVariable)[A-Za-z_]*" readers "${listing}")
if(readers)
  list(REMOVE_DUPLICATES readers)
  message(FATAL_ERROR "${LIBRARY} reads the environment: ${readers}")
endif()
message(STATUS "${LIBRARY} reads no environment variable")
