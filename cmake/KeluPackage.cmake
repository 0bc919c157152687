# The Windows release archive, kelu_codec-<version>-win64.zip: the install
# tree as it is (bin/ with the DLLs and kelu.exe; lib/ with the import
# libraries of both formats, the module-definition files, the CMake package
# and the .pc files, and lib/net46/ with the .NET assembly and its XML
# documentation; include/; the README and the licence at the top), under one
# folder of the archive's own name, its binaries stripped (the build tree
# keeps the debug information). Made by
# `cmake --build --preset mingw-x64 --target package`.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelu_codec)
set(CPACK_PACKAGE_VENDOR "The kelu_codec authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelu_codec-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/release)
set(CPACK_STRIP_FILES ON)
# One archive of every component: the runtime and what building against it needs.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)

# CPack strips what install(TARGETS) marks as binaries, executables and DLLs;
# the C++ interface's static archive gets its debug sections removed here.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:kelu_codec_frontend>\")
  endif()" COMPONENT Development)
