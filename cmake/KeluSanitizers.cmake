# KELU_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first finding.
if(KELU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# KELU_FUZZ=ON (the fuzz preset, clang only) adds libFuzzer's coverage instrumentation to
# everything on top of both sanitizers; the fuzz targets link libFuzzer's driver themselves.
if(KELU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELU_FUZZ needs clang (libFuzzer); see the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# KELU_TSAN=ON (the tsan preset) builds everything with ThreadSanitizer, for the tests of
# kelu_text's threads.
if(KELU_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
