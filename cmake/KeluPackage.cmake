# The Windows release archive, kelu_codec-<version>-win64.zip: the install
# tree as it is (bin/ with the DLL and kelu.exe; lib/ with both import
# libraries, the module-definition file, the CMake package and the .pc file;
# include/; the README and the licence at the top), under one folder of the
# archive's own name. Made by `cmake --build --preset mingw-x64 --target package`.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelu_codec)
set(CPACK_PACKAGE_VENDOR "The kelu_codec authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelu_codec-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/release)
# One archive of every component: the runtime and what building against it needs.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
