# Installs the Python package into a new virtual environment with the one
# command its users run, then checks the installed copy from another folder
# without KELU_CODEC_LIBRARY: it imports, loads its own library, knows its
# version and round-trips text through a file opened with encoding='kelu'.
# The environment stays for the binding's tests.
foreach(var PYTHON VENV VENV_PYTHON PACKAGE WORK VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "python_package.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

unset(ENV{KELU_CODEC_LIBRARY})
unset(ENV{PYTHONPATH})
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PIP_NO_INPUT} 1)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
file(REMOVE_RECURSE ${VENV} ${WORK})
file(MAKE_DIRECTORY ${WORK})

run(${PYTHON} -m venv --system-site-packages ${VENV})
run(${VENV_PYTHON} -m pip install --no-build-isolation ${PACKAGE})
run(${VENV_PYTHON} ${PACKAGE}/tests/installed_check.py ${VENV} ${VERSION})
