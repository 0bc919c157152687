# Every option of the build, one line each. Inside another project
# (add_subdirectory, FetchContent) only the library is made unless asked for more.

# BUILD_SHARED_LIBS (CMake's own, left unset here): OFF makes kelu_codec a
# static library; unset or ON, it is shared. kelu_text stays shared either
# way: its copy of the core, registry included, must be its own, which a
# static archive linked beside kelu_codec's could not keep.
if(DEFINED BUILD_SHARED_LIBS AND NOT BUILD_SHARED_LIBS)
  set(KELU_LIBRARY_KIND STATIC)
else()
  set(KELU_LIBRARY_KIND SHARED)
endif()
# The test suite tests the shared libraries: it swaps in their test builds by
# file name, checks their exports and loads them from the bindings.
set(kelu_tests_default OFF)
if(PROJECT_IS_TOP_LEVEL AND KELU_LIBRARY_KIND STREQUAL "SHARED")
  set(kelu_tests_default ON)
endif()

# What is built.
option(KELU_BUILD_CLI "Build the kelu converter" ${PROJECT_IS_TOP_LEVEL})
option(KELU_BUILD_TESTS "Build the test suite (of the shared libraries)" ${kelu_tests_default})
option(KELU_BUILD_EXAMPLES "Build the examples" ${PROJECT_IS_TOP_LEVEL})
option(KELU_BUILD_FUZZERS "Build the libFuzzer targets (clang only, see the fuzz preset)" OFF)
option(KELU_BUILD_BENCHMARKS "Build the benchmarks (kelu_bench where Google Benchmark is found)" ${PROJECT_IS_TOP_LEVEL})
option(KELU_BUILD_JAVA "Build the Java binding (a JDK is needed; not in cross builds)" ${PROJECT_IS_TOP_LEVEL})
option(KELU_BUILD_DOTNET "Build the .NET assembly when Mono's C# compiler is found" ${PROJECT_IS_TOP_LEVEL})
option(KELU_BUILD_WEB "Build the web page's names file (with ICU, not in cross builds)" ${PROJECT_IS_TOP_LEVEL})
option(KELU_INSTALL "Generate the install rules" ${PROJECT_IS_TOP_LEVEL})
option(KELU_CHARACTER_NAMES "Name characters in the converter's messages (needs ICU)" ON)

# The database extensions: not in cross builds, nor inside another project.
set(kelu_databases_default OFF)
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING)
  set(kelu_databases_default ON)
endif()
option(KELU_BUILD_DATABASES "Build the database extensions whose engines are found" ${kelu_databases_default})
option(KELU_WITH_SQLITE "Build the SQLite extension when SQLite is found" ON)
option(KELU_WITH_POSTGRESQL "Build the PostgreSQL extension when PostgreSQL is found" ON)
option(KELU_REQUIRE_DATABASES "Fail the configure when a database engine is missing (as CI does)" OFF)

# How it is built.
option(KELU_WERROR "Treat warnings in the project's own targets as errors (the presets turn it on)" OFF)
option(KELU_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KELU_TSAN "Build everything with ThreadSanitizer (the tsan preset)" OFF)
option(KELU_FUZZ "Instrument everything for libFuzzer, with ASan and UBSan (clang only)" OFF)

if(KELU_BUILD_TESTS AND KELU_LIBRARY_KIND STREQUAL "STATIC")
  message(FATAL_ERROR "The test suite tests the shared libraries: build it without "
    "BUILD_SHARED_LIBS=OFF, or set KELU_BUILD_TESTS=OFF")
endif()
