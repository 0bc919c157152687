// Compiles the functions of a region of a file for one instruction set: a
// file of kernels puts its kernels between KELU_TARGET_AVX2_BEGIN (or
// KELU_TARGET_SSE41_BEGIN, KELU_TARGET_AVX512_BEGIN) and KELU_TARGET_END,
// after its includes, so that nothing it includes is compiled for that
// instruction set and no inline function shared with the other files can
// take instructions the processor may lack.
#pragma once

#if defined(__clang__)
// clang-format off
#define KELU_TARGET_SSE41_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"sse4.1,popcnt\"))), apply_to = function)")
// clang-format on
#define KELU_TARGET_AVX2_BEGIN \
    _Pragma(                   \
        "clang attribute push(__attribute__((target(\"avx2,bmi,popcnt\"))), apply_to = function)")
// clang-format off
#define KELU_TARGET_AVX512_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt\"))), apply_to = function)")
// clang-format on
#define KELU_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define KELU_TARGET_SSE41_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"sse4.1,popcnt\")")
#define KELU_TARGET_AVX2_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,popcnt\")")
// clang-format off
#define KELU_TARGET_AVX512_BEGIN \
    _Pragma("GCC push_options") \
    _Pragma("GCC target(\"avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt\")")
// clang-format on
#define KELU_TARGET_END _Pragma("GCC pop_options")
#endif
