# The Python package as its users get it, with no package index:
#  1. `python -m build --no-isolation` makes the sdist and, from it, the wheel:
#     the wheel is py3-none-<platform>, and carries the licence, the lookup
#     file and both libraries;
#  2. the sdist installs with `pip install --no-build-isolation` into a new
#     virtual environment (with the system's site packages), which is then
#     checked from another folder without KELU_TEXT_LIBRARY or
#     KELU_CODEC_LIBRARY, and stays for the binding's tests;
#  3. an editable install of the unpacked sdist imports and converts.
# With QUICK set (the sanitizer build, whose tests need only an environment
# with the package) only the sdist is made, installed and checked.
cmake_minimum_required(VERSION 3.25)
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

unset(ENV{KELU_TEXT_LIBRARY})
unset(ENV{KELU_CODEC_LIBRARY})
unset(ENV{PYTHONPATH})
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PIP_NO_INPUT} 1)
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
file(REMOVE_RECURSE ${VENV} ${WORK})
file(MAKE_DIRECTORY ${WORK})

# 1. The distributions.
set(sdist ${WORK}/dist/kelu_codec-${VERSION}.tar.gz)
if(QUICK)
  run(${PYTHON} -m build --no-isolation --sdist --outdir ${WORK}/dist ${PACKAGE})
  run(${PYTHON} -m venv --system-site-packages ${VENV})
  run(${VENV_PYTHON} -m pip install --no-build-isolation ${sdist})
  run(${VENV_PYTHON} ${PACKAGE}/tests/installed_check.py ${VENV} ${VERSION})
  return()
endif()
run(${PYTHON} -m build --no-isolation --outdir ${WORK}/dist ${PACKAGE})
file(GLOB wheels ${WORK}/dist/kelu_codec-${VERSION}-py3-none-*.whl)
list(LENGTH wheels wheel_count)
if(NOT EXISTS ${sdist} OR NOT wheel_count EQUAL 1)
  file(GLOB made ${WORK}/dist/*)
  message(FATAL_ERROR "expected kelu_codec-${VERSION}.tar.gz and one py3-none wheel, made: ${made}")
endif()
file(ARCHIVE_EXTRACT INPUT ${wheels} DESTINATION ${WORK}/wheel)
file(GLOB_RECURSE in_wheel RELATIVE ${WORK}/wheel ${WORK}/wheel/*)
foreach(expected "kelu_codec.pth" "kelu_codec-${VERSION}.dist-info/LICENSE"
    "kelu_codec/py.typed" "kelu_codec/_version.py")
  if(NOT expected IN_LIST in_wheel)
    message(FATAL_ERROR "the wheel lacks ${expected}: ${in_wheel}")
  endif()
endforeach()
foreach(library kelu_text kelu_codec)
  if(NOT in_wheel MATCHES "kelu_codec/(lib)?${library}[.]")
    message(FATAL_ERROR "the wheel lacks ${library}: ${in_wheel}")
  endif()
endforeach()
file(READ ${WORK}/wheel/kelu_codec-${VERSION}.dist-info/METADATA metadata)
foreach(field "License: MIT" "Author: The kelu_codec authors" "Home-page: http" "License-File: LICENSE")
  string(FIND "${metadata}" "${field}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the wheel's metadata lacks \"${field}\":\n${metadata}")
  endif()
endforeach()

# 2. The sdist, installed and checked; its environment stays for the tests.
run(${PYTHON} -m venv --system-site-packages ${VENV})
run(${VENV_PYTHON} -m pip install --no-build-isolation ${sdist})
run(${VENV_PYTHON} ${PACKAGE}/tests/installed_check.py ${VENV} ${VERSION})

# 3. Editable: the package runs from the unpacked sdist's folder, where the
# build step then puts the libraries.
file(ARCHIVE_EXTRACT INPUT ${sdist} DESTINATION ${WORK}/unpacked)
set(editable_venv ${WORK}/editable-venv)
run(${PYTHON} -m venv --system-site-packages ${editable_venv})
if(WIN32)
  set(editable_python ${editable_venv}/Scripts/python.exe)
else()
  set(editable_python ${editable_venv}/bin/python)
endif()
run(${editable_python} -m pip install --no-build-isolation -e ${WORK}/unpacked/kelu_codec-${VERSION})
run(${editable_python} -c "import kelu_codec, os, sys; \
assert os.path.realpath(kelu_codec.__file__).startswith(os.path.realpath(sys.argv[1])), kelu_codec.__file__; \
assert 'سلام'.encode('kelu').decode('kelu') == 'سلام'; print('editable install converts')"
  ${WORK}/unpacked)
