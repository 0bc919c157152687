// The memory module driven by a sequence of operations read from the input, each made either
// by its direct call or through the dispatcher, and compared after every step with the plain
// model: see tests/support/memory_driver.hpp for the operations and every invariant checked.
// The registry lookups run at a vector level picked by the input.
#include <cstdint>

#include "support/memory_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A vector level of the build's table (as far as the processor has it), chosen from the
    // input itself so that a finding replays alike.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    namespace driver = kelu::reference::memory_driver;
    driver::byte_reader in(data, size);
    driver::run(in, kelu::detail::simd_levels[sum % kelu::detail::simd_level_count].level);
    return 0;
}
