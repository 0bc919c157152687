# Tests of a Windows build run under Wine, through the emulator wine-run.sh.
#
# Each test run starts from a newly booted Wine prefix in the build folder: one
# setup test boots it before every other test starts (the first boot takes many
# seconds), one cleanup test stops its Wine server after the last. Every test
# of the project requires the pair. kelu_add_test() arranges that for its
# directory; a directory that adds tests only with add_test() calls
# kelu_wine_tests() once. Elsewhere these functions do nothing.

set(KELU_WINE_FIXTURE OFF)
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR AND KELU_BUILD_TESTS)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 kelu_wine_runner)
  get_filename_component(kelu_wine_runner "${kelu_wine_runner}" NAME)
  if(kelu_wine_runner STREQUAL "wine-run.sh")
    set(KELU_WINE_FIXTURE ON)
  endif()
endif()

# Gives every test of the current directory the prefix fixture, at the end of
# the directory, when all of them exist.
function(kelu_wine_tests)
  if(NOT KELU_WINE_FIXTURE)
    return()
  endif()
  get_property(done DIRECTORY PROPERTY KELU_WINE_TESTS_DEFERRED)
  if(NOT done)
    set_property(DIRECTORY PROPERTY KELU_WINE_TESTS_DEFERRED ON)
    cmake_language(DEFER CALL _kelu_wine_require_fixture)
  endif()
endfunction()

function(_kelu_wine_require_fixture)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED kelu_wine)
  endif()
  set_property(GLOBAL APPEND PROPERTY KELU_WINE_TEST_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The fixture itself, and a check that no directory's tests were left out:
# such a test could start while the prefix is being replaced.
function(_kelu_wine_fixture)
  add_test(NAME wine_prefix_boot COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --fresh)
  add_test(NAME wine_prefix_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
  set_tests_properties(wine_prefix_boot PROPERTIES FIXTURES_SETUP kelu_wine TIMEOUT 600)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP kelu_wine)

  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests wine_prefix_boot wine_prefix_stop)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED kelu_wine)
  endif()

  get_property(covered GLOBAL PROPERTY KELU_WINE_TEST_DIRECTORIES)
  get_property(pending DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    if(tests AND NOT dir IN_LIST covered)
      message(FATAL_ERROR "Tests in ${dir} run under Wine without the prefix fixture: "
        "call kelu_wine_tests() in its CMakeLists.txt.")
    endif()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
  endwhile()
endfunction()

if(KELU_WINE_FIXTURE)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kelu_wine_fixture)
endif()
