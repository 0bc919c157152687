// How the plain models' drivers report a difference: print the failed condition and abort, so
// that libFuzzer keeps the input as a crash artifact and a test program fails at the first
// difference with its place. Checks stay on in optimised builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace kelu::check {

template <typename T>
unsigned long long printable(T v) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v));
    } else {
        return static_cast<unsigned long long>(v);
    }
}

[[noreturn]] void mismatch(const char *file, int line, const char *what);

template <typename A, typename B>
void require_eq(const A &a, const B &b, const char *file, int line, const char *what) {
    if (a == b) return;
    std::fprintf(stderr, "%s:%d: mismatch: %s (0x%llx vs 0x%llx)\n", file, line, what, printable(a),
                 printable(b));
    std::abort();
}

}  // namespace kelu::check

#define KELU_REQUIRE(cond) ((cond) ? void(0) : ::kelu::check::mismatch(__FILE__, __LINE__, #cond))
#define KELU_REQUIRE_EQ(a, b) ::kelu::check::require_eq((a), (b), __FILE__, __LINE__, #a " == " #b)
