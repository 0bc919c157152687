// kelu_codec.hpp in a program built with -fno-exceptions: the throwing layer
// is gone, errors as values and every conversion remain.
#include <cstdio>
#include <string>
#include <vector>

#include "kelu_codec.hpp"

#if defined(__cpp_exceptions)
#error "this program must be built with -fno-exceptions"
#endif

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    {
        kelu::codec codec;
        const kelu::result<std::vector<std::uint8_t>> encoded =
            codec.encode_utf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
        check(encoded.has_value(), "UTF-8 encodes");
        const kelu::result<std::string> back = codec.decode_to_utf8(*encoded);
        check(back.has_value() && *back == "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "and decodes back");

        const kelu::result<std::vector<std::uint8_t>> bad = codec.encode_utf8("ab\xE2\x41");
        check(!bad && bad.error().kind == kelu::status::invalid_utf8 && bad.error().position == 2,
              "invalid UTF-8 is a value");
        check(kelu::describe(bad.error()) == "byte offset 2: invalid UTF-8 (bytes E2 41)",
              "and is described");

        kelu::decoder decoder;
        std::u32string text;
        check(bool(decoder.decode(std::vector<std::uint8_t>{'a', 0x1C}, text)), "a chunk decodes");
        check(!decoder.finish(), "an escape byte at the end is reported");
    }
    check(__Kelu_C_Memory_Count__ == 0, "no tracked block is live");
    return failures == 0 ? 0 : 1;
}
