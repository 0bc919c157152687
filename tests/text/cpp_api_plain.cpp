// kelu_codec.hpp in a plain program, built in the ways a caller's build may
// differ from the library's: with -fno-exceptions (the throwing layer is
// gone; errors as values, every conversion and the streams remain), with
// libstdc++'s old string ABI, with another standard library (libc++). The
// header compiles into the caller's program alone, over the C interface, so
// each must work.
#include <cstdio>
#include <string>
#include <vector>

#include "kelu_codec.hpp"

#if defined(KELU_TEST_NO_EXCEPTIONS) && defined(__cpp_exceptions)
#error "this program must be built with -fno-exceptions"
#endif
#if defined(__cpp_exceptions)
#include <stdexcept>
#endif

namespace {

int failures = 0;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// Counts what a policy did; where there are exceptions, throws at `stop`.
struct counter final : kelu::substitution_observer {
    int told = 0;
    int stop = 0;
    void substituted(const kelu::substitution &) override {
        ++told;
#if defined(__cpp_exceptions)
        if (told == stop) throw std::length_error("enough");
#endif
    }
};

}  // namespace

int main() {
    const kelu::codec codec;
    const kelu::result<std::vector<std::uint8_t>> encoded =
        codec.encode_utf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
    check(encoded.has_value(), "UTF-8 encodes");
    const kelu::result<std::string> back = codec.decode_to_utf8(*encoded);
    check(back.has_value() && *back == "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "and decodes back");

    const kelu::result<std::vector<std::uint8_t>> bad = codec.encode_utf8("ab\xE2\x41");
    check(!bad && bad.error().kind == kelu::status::invalid_utf8 && bad.error().position == 2,
          "invalid UTF-8 is a value");
    check(kelu::describe(bad.error()) == bad.error().message() && !bad.error().message().empty(),
          "and is described");

    counter seen;
    const kelu::codec folding({true, kelu::fallback::replace, 0}, &seen);
    check(*folding.encode(u"\u0671\u2115") == std::vector<std::uint8_t>{0x7F, 0x3F},
          "a policy folds and replaces");
    check(seen.told == 2, "and tells its observer");

    kelu::decoder decoder;
    std::u32string text;
    check(bool(decoder.decode(std::vector<std::uint8_t>{'a', 0x1C}, text)), "a chunk decodes");
    check(!decoder.finish(text), "an escape byte at the end is reported");
    kelu::utf8_reader reader;
    std::u32string read;
    check(reader.read("a\xE2", read) && reader.finish(read) && read == U"a\uFFFD",
          "a cut-off sequence reads as U+FFFD");
    const std::u16string wide = u"\u0628\u0633\u0645";
    check(*kelu::decode_to_utf16(*kelu::encode(wide)) == wide, "UTF-16 round trip");
    check(
        *kelu::decode_to_utf8(*kelu::encode_utf8(std::string(3000, 'a'))) == std::string(3000, 'a'),
        "a longer text, moved out of its result");
#if defined(__cpp_exceptions)
    seen.stop = seen.told + 1;
    try {
        (void)folding.encode(u"\u0671");
        check(false, "the observer's exception reaches the caller");
    } catch (const std::length_error &) {
    }
    try {
        (void)kelu::encode("?").value();
        check(false, "value() of a failure throws");
    } catch (const kelu::error &e) {
        check(e.details().kind == kelu::status::invalid_input, "kelu::error holds the failure");
    }
#endif
    if (failures == 0) std::printf("the C++ interface in a plain program: ok\n");
    return failures == 0 ? 0 : 1;
}
