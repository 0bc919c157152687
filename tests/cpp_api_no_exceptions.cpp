// kelu_codec.hpp in a program built with -fno-exceptions: the throwing layer
// is gone, errors as values, every conversion and the streams remain.
#include <cstdio>
#include <string>
#include <vector>

#include "kelu_codec.hpp"

#if defined(__cpp_exceptions)
#error "this program must be built with -fno-exceptions"
#endif

namespace {

// Runs one conversion of each kind and compares the results with fixed values. A failed check
// prints its text and raises this count, and the run goes on, so one run reports several failures;
// main turns the count into the exit status.
int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// Counts what a policy did; without exceptions it cannot stop anything.
struct counter final : kelu::substitution_observer {
    int told = 0;
    void substituted(const kelu::substitution &) override { ++told; }
};

}  // namespace

int main() {
    const kelu::codec codec;
    const kelu::result<std::vector<std::uint8_t>> encoded =
        codec.encode_utf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
    check(encoded.has_value(), "UTF-8 encodes");
    const kelu::result<std::string> back = codec.decode_to_utf8(*encoded);
    check(back.has_value() && *back == "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "and decodes back");

    // 0xE2 opens a three-byte sequence, but 0x41 cannot continue it, so the error stands at offset
    // 2, after "ab".
    const kelu::result<std::vector<std::uint8_t>> bad = codec.encode_utf8("ab\xE2\x41");
    check(!bad && bad.error().kind == kelu::status::invalid_utf8 && bad.error().position == 2,
          "invalid UTF-8 is a value");
    check(kelu::describe(bad.error()) == bad.error().message() && !bad.error().message().empty(),
          "and is described");

    // Declared before the codec that is given its address, so it outlives it.
    counter seen;
    const kelu::codec folding({true, kelu::fallback::replace, 0}, &seen);
    // U+0671 folds to alef, encoded as 0x7F; U+2115 has no fold and is replaced by 0x3F. That
    // makes two calls to the observer.
    check(*folding.encode(u"\u0671\u2115") == std::vector<std::uint8_t>{0x7F, 0x3F},
          "a policy folds and replaces");
    check(seen.told == 2, "and tells its observer");

    kelu::decoder decoder;
    std::u32string text;
    // The chunk succeeds because the next one could complete the escape; only finish knows that
    // none follows.
    check(bool(decoder.decode(std::vector<std::uint8_t>{'a', 0x1C}, text)), "a chunk decodes");
    check(!decoder.finish(text), "an escape byte at the end is reported");
    kelu::utf8_reader reader;
    std::u32string read;
    check(reader.read("a\xE2", read) && reader.finish(read) && read == U"a\uFFFD",
          "a cut-off sequence reads as U+FFFD");
    return failures == 0 ? 0 : 1;
}
