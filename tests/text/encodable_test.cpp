// The policies' table of encoded sizes is the character map's, whatever the
// registry holds when it is first needed. Built through the registry, a full
// registry at that moment made it all zeros for the rest of the process, and
// `skip` then dropped every character after the first one it skipped. This
// is a program of its own: the table is built once per process.
#include <gtest/gtest.h>

#include <string>

#include "frontend/kelu_frontend.hpp"
#include "support/tracked_memory.hpp"

namespace {

TEST(EncodedSizes, AFullRegistryAtTheFirstPolicyConversionLosesNoText) {
    kelu::codec codec;
    // The codec takes its buffer's entry first, then the registry fills up.
    ASSERT_TRUE(codec.encode_utf8("warm"));
    const std::vector<void *> blocks = kelu::test::fill_registry();
    ASSERT_EQ(__Kelu_C_Memory_Count__, static_cast<std::uint64_t>(KELU_MEM_MAX_BLOCKS));

    kelu::policy skip;
    skip.fallback = kelu::fallback::skip;
    const auto encoded = codec.encode_utf8("abc \xD9\xB1 def", kelu::substitutions(skip));
    ASSERT_TRUE(encoded) << kelu::describe(encoded.error());
    EXPECT_EQ(std::string(encoded->begin(), encoded->end()), "abc  def");
    for (void *b : blocks) __Kelu_C_Memory_Deallocate__(b);

    const auto again = codec.encode_utf8("x\xD9\xB1y", kelu::substitutions(skip));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->begin(), again->end()), "xy");
}

}  // namespace
