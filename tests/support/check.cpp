/*
 * Prints the failed condition and its place to stderr, then aborts.
 */
#include "support/check.hpp"

namespace kelu::check {

void mismatch(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: mismatch: %s\n", file, line, what);
    std::abort();
}

}  // namespace kelu::check
