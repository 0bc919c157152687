# The library's layers and the builds made of them.
#
# A layer is a folder of sources. The headers it shows to the layers above sit
# in <layer>/include/<layer>/ and are named "<layer>/...": that folder, with
# those of the layers below and the C interface (include/), is the whole
# include path its sources are compiled with, so a header of a layer above
# (or one private to another layer) cannot be reached from below. Headers
# private to a layer sit beside its sources and are named by their file name
# alone.

# kelu_layer(<name> SOURCES <file>... [FAULT_SOURCES <file>...] [ON <layer>...]
#            [IMPLEMENTS <macro prefix>] [BUILT_HEADERS <dir>])
#   Declares the layer of the current folder. FAULT_SOURCES are compiled only
#   into the fault-injecting build. ON names the layers whose headers it uses.
#   IMPLEMENTS names the C interface whose functions it defines (KELU_CODEC:
#   KELU_CODEC_BUILDING in a shared library, KELU_CODEC_STATIC in a static
#   one). BUILT_HEADERS is a folder of headers made at build time.
#   Gives the interface target kelu_<name>_headers: the layer's include
#   folder and those of the layers it is on.
function(kelu_layer name)
  cmake_parse_arguments(ARG "" "IMPLEMENTS;BUILT_HEADERS" "SOURCES;FAULT_SOURCES;ON" ${ARGN})
  add_library(kelu_${name}_headers INTERFACE)
  target_include_directories(kelu_${name}_headers INTERFACE ${PROJECT_SOURCE_DIR}/include)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include/${name})
    target_include_directories(kelu_${name}_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  foreach(below IN LISTS ARG_ON)
    target_link_libraries(kelu_${name}_headers INTERFACE kelu_${below}_headers)
  endforeach()
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  list(TRANSFORM ARG_FAULT_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  set_property(GLOBAL PROPERTY KELU_LAYER_${name}_SOURCES ${ARG_SOURCES})
  set_property(GLOBAL PROPERTY KELU_LAYER_${name}_FAULT_SOURCES ${ARG_FAULT_SOURCES})
  set_property(GLOBAL PROPERTY KELU_LAYER_${name}_IMPLEMENTS ${ARG_IMPLEMENTS})
  set_property(GLOBAL PROPERTY KELU_LAYER_${name}_BUILT_HEADERS ${ARG_BUILT_HEADERS})
  set_property(GLOBAL APPEND PROPERTY KELU_LAYERS_BOTTOM_UP ${name})
endfunction()

# kelu_add_library(<target> <SHARED|STATIC> LAYERS <layer>...
#                  [OBJECTS_FROM <library>] [ON <library>]
#                  [TEST_LEVEL] [FAULTS] [EXCLUDE_FROM_ALL]
#                  [DEFINITIONS <definition>...] [LIBRARIES <library>...])
#   A build of the library: each layer of LAYERS compiled for this build
#   (<target>.<layer>, an object library), with the other layers' objects
#   from OBJECTS_FROM, a static build made here whose usage it takes: a static
#   build holds those objects too, so that it has everything it needs; a
#   shared one links that build, keeping every name of it local (the C++
#   library's templates would otherwise be exported with it). ON links a library the layers stand on but which stays
#   outside (the shared kelu_codec, for the front-end layer's build).
#   TEST_LEVEL adds the hook that forces the vector level
#   (KELU_TEST_HOOKS); FAULTS the switch that fails heap requests on demand
#   (KELU_FAULT_INJECTION) and the layers' FAULT_SOURCES. DEFINITIONS and
#   LIBRARIES are for this build's own objects.
#
#   Every build: C++20 without extensions, position-independent, every symbol
#   hidden but the C interface a shared build implements. A shared build shows
#   its callers the C interface (include/) alone; a static one also the
#   headers of its top layer and its definitions. The test-level builds show
#   the layers' private headers too, named from the top ("memory/registry.hpp"),
#   for the tests that look inside.
function(kelu_add_library target kind)
  cmake_parse_arguments(ARG "TEST_LEVEL;FAULTS;EXCLUDE_FROM_ALL" "OBJECTS_FROM;ON"
    "LAYERS;DEFINITIONS;LIBRARIES" ${ARGN})
  set(objects "")
  set(held ${ARG_LAYERS})  # the layers this build holds
  set(usage "")  # definitions this build's objects and, if static, its callers see
  if(ARG_OBJECTS_FROM)
    get_target_property(below_objects ${ARG_OBJECTS_FROM} KELU_LAYER_OBJECTS)
    foreach(layer_objects IN LISTS below_objects)
      string(REGEX REPLACE ".*\\." "" layer "${layer_objects}")
      if(NOT layer IN_LIST ARG_LAYERS)
        list(APPEND held ${layer})
        if(kind STREQUAL "STATIC")
          list(APPEND objects ${layer_objects})
        endif()
      endif()
    endforeach()
    get_target_property(inherited ${ARG_OBJECTS_FROM} INTERFACE_COMPILE_DEFINITIONS)
    if(inherited)
      list(APPEND usage ${inherited})
    endif()
  endif()
  if(ARG_TEST_LEVEL)
    list(APPEND usage KELU_TEST_HOOKS)
  endif()
  if(ARG_FAULTS)
    list(APPEND usage KELU_FAULT_INJECTION)
  endif()
  set(own "")  # definitions of this build's objects alone
  foreach(layer IN LISTS ARG_LAYERS)
    get_property(prefix GLOBAL PROPERTY KELU_LAYER_${layer}_IMPLEMENTS)
    if(prefix AND kind STREQUAL "SHARED")
      list(APPEND own ${prefix}_BUILDING)
    elseif(prefix)
      list(APPEND usage ${prefix}_STATIC)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES usage)
  list(REMOVE_DUPLICATES own)

  foreach(layer IN LISTS ARG_LAYERS)
    set(layer_objects ${target}.${layer})
    get_property(sources GLOBAL PROPERTY KELU_LAYER_${layer}_SOURCES)
    if(ARG_FAULTS)
      get_property(fault_sources GLOBAL PROPERTY KELU_LAYER_${layer}_FAULT_SOURCES)
      list(APPEND sources ${fault_sources})
    endif()
    add_library(${layer_objects} OBJECT EXCLUDE_FROM_ALL ${sources})
    target_link_libraries(${layer_objects} PRIVATE kelu_${layer}_headers ${ARG_LIBRARIES})
    if(ARG_ON)
      target_link_libraries(${layer_objects} PRIVATE ${ARG_ON})
    endif()
    get_property(built_headers GLOBAL PROPERTY KELU_LAYER_${layer}_BUILT_HEADERS)
    target_include_directories(${layer_objects} PRIVATE ${built_headers})
    target_compile_definitions(${layer_objects} PRIVATE ${usage} ${own} ${ARG_DEFINITIONS})
    target_compile_features(${layer_objects} PRIVATE cxx_std_20)
    set_target_properties(${layer_objects} PROPERTIES
      CXX_EXTENSIONS OFF
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    kelu_set_warnings(${layer_objects})
    list(APPEND objects ${layer_objects})
  endforeach()

  set(exclude "")
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_library(${target} ${kind} ${exclude})
  foreach(layer_objects IN LISTS objects)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${layer_objects}>)
  endforeach()
  set_property(TARGET ${target} PROPERTY KELU_LAYER_OBJECTS ${objects})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC c_std_99)
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  if(ARG_ON)
    target_link_libraries(${target} PUBLIC ${ARG_ON})
  endif()
  if(ARG_OBJECTS_FROM AND kind STREQUAL "SHARED")
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:${ARG_OBJECTS_FROM}>)
    if(NOT WIN32 AND NOT APPLE)
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    endif()
  endif()
  if(kind STREQUAL "STATIC")
    get_property(bottom_up GLOBAL PROPERTY KELU_LAYERS_BOTTOM_UP)
    foreach(layer IN LISTS bottom_up)
      if(layer IN_LIST held)
        set(top ${layer})
      endif()
    endforeach()
    target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:kelu_${top}_headers>)
    target_compile_definitions(${target} PUBLIC ${usage})
    # A C program links with the C driver, which leaves out the C++ runtime.
    target_link_libraries(${target} INTERFACE $<$<LINK_LANGUAGE:C>:stdc++>)
  endif()
  if(ARG_TEST_LEVEL OR ARG_FAULTS)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  endif()
  if(WIN32 AND kind STREQUAL "SHARED")
    # kelu_codec.dll, not libkelu_codec.dll; its import library keeps the usual name.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  endif()
endfunction()
