# Install rules for the shipped library: the header, the shared library (DLL in
# bin/ and import library in lib/ on Windows), a CMake package giving the
# imported target kelu_codec::kelu_codec, and a pkg-config file; and for C++
# callers the header kelu_codec.hpp with its interface target kelu_codec::cpp
# in an export set of its own; and kelu_text (kelu_codec::text, kelu_text.h,
# kelu_text.pc), which the C++ interface stands on, in a third. The static
# test build and the converter's front-end layer are never installed.
include(CMakePackageConfigHelpers)

set(KELU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelu_codec
  CACHE STRING "Where the CMake package files go, relative to the prefix")
set(KELU_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  CACHE STRING "Where kelu_codec.pc goes, relative to the prefix")

install(TARGETS kelu_codec EXPORT kelu_codecTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/kelu_codec.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(TARGETS kelu_codec_cpp EXPORT kelu_codecCppTargets)
install(FILES ${PROJECT_SOURCE_DIR}/include/kelu_codec.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# kelu_text, the thread-safe text library over its own copy of the core, in
# an export set of its own (the package's component `text`).
install(TARGETS kelu_text EXPORT kelu_codecTextTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/kelu_text.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT kelu_codecTextTargets
  NAMESPACE kelu_codec::
  DESTINATION ${KELU_INSTALL_CMAKEDIR}
  COMPONENT Development)

install(EXPORT kelu_codecTargets
  NAMESPACE kelu_codec::
  DESTINATION ${KELU_INSTALL_CMAKEDIR}
  COMPONENT Development)
install(EXPORT kelu_codecCppTargets
  NAMESPACE kelu_codec::
  DESTINATION ${KELU_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kelu_codecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/kelu_codecConfig.cmake
  INSTALL_DESTINATION ${KELU_INSTALL_CMAKEDIR})
# The interface changes incompatibly only with the major version, as the SONAME does.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kelu_codecConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/kelu_codecConfig.cmake
    ${PROJECT_BINARY_DIR}/package/kelu_codecConfigVersion.cmake
  DESTINATION ${KELU_INSTALL_CMAKEDIR}
  COMPONENT Development)

# The .pc file names its directories relative to its own place, so the installed
# tree can be moved, or installed with `cmake --install --prefix` elsewhere than
# CMAKE_INSTALL_PREFIX, and still be found.
function(kelu_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${KELU_INSTALL_PKGCONFIGDIR}")
  set(KELU_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kelu_pc_up "/${KELU_INSTALL_PKGCONFIGDIR}" "/")
  string(REGEX REPLACE "/$" "" kelu_pc_up "${kelu_pc_up}")
  set(KELU_PC_PREFIX "\${pcfiledir}/${kelu_pc_up}")
endif()
kelu_pc_dir(KELU_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
# A static kelu_codec's callers define the static macro and link the C++
# runtime; kelu_text is always shared.
set(KELU_PC_CODEC_CFLAGS "")
set(KELU_PC_LIBS_PRIVATE "")
if(KELU_LIBRARY_KIND STREQUAL "STATIC")
  set(KELU_PC_CODEC_CFLAGS " -DKELU_CODEC_STATIC")
  set(KELU_PC_LIBS_PRIVATE "-lstdc++ -lpthread")
endif()
kelu_pc_dir(KELU_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelu_codec.pc.in ${PROJECT_BINARY_DIR}/package/kelu_codec.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelu_text.pc.in ${PROJECT_BINARY_DIR}/package/kelu_text.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/kelu_codec.pc ${PROJECT_BINARY_DIR}/package/kelu_text.pc
  DESTINATION ${KELU_INSTALL_PKGCONFIGDIR}
  COMPONENT Development)

# On Windows: beside MinGW's import library, the module-definition file and
# the import library in Microsoft's format (see KeluWindows.cmake).
if(WIN32)
  install(FILES ${KELU_DEF_FILE} ${KELU_TEXT_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Development)
  if(TARGET kelu_codec_msvc_import_library)
    install(FILES ${KELU_MSVC_IMPORT_LIBRARY} ${KELU_TEXT_MSVC_IMPORT_LIBRARY}
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  endif()
endif()

# The licence travels with the binaries, the README with it: at the top of a
# Windows tree (where an unpacked archive shows them), in the documentation
# folder elsewhere.
if(WIN32)
  set(KELU_INSTALL_DOCS_DIR .)
else()
  set(KELU_INSTALL_DOCS_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${KELU_INSTALL_DOCS_DIR} COMPONENT Runtime)
# The pages the README links to, with their pictures, beside it, so that its
# links lead somewhere in an installed copy too; the list goes to the
# packaging tests, which check the installed set.
file(GLOB kelu_doc_pages CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png ${PROJECT_SOURCE_DIR}/docs/*.svg)
list(TRANSFORM kelu_doc_pages PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE kelu_doc_sources)
install(FILES ${kelu_doc_sources} DESTINATION ${KELU_INSTALL_DOCS_DIR}/docs COMPONENT Runtime)
set(KELU_DOC_INSTALLS ${PROJECT_BINARY_DIR}/docs_installed_files.txt)
list(TRANSFORM kelu_doc_pages PREPEND ${KELU_INSTALL_DOCS_DIR}/ OUTPUT_VARIABLE kelu_doc_installed)
list(TRANSFORM kelu_doc_installed REPLACE "^\\./" "")
string(REPLACE ";" "\n" kelu_doc_installed "${kelu_doc_installed}")
file(WRITE ${KELU_DOC_INSTALLS} "${kelu_doc_installed}\n")
