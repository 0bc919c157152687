// The round trip of round_trip.c through the C++ interface: the same
// greeting to the byte encoding and back, a failure as a value, and a stream
// cut inside a UTF-8 sequence. Exits 0 on success.
#include <cstdio>
#include <string>
#include <vector>

#include "kelu_codec.hpp"

namespace {

// "السلام عليكم؟ ۖ": peace be upon you, the Arabic question mark, and a
// Quranic pause mark that takes two bytes.
constexpr std::string_view greeting =
    "\xd8\xa7\xd9\x84\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 "
    "\xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85\xd8\x9f \xdb\x96";

int fail(const char *what, const kelu::failure &f) {
    std::fprintf(stderr, "%s: %s\n", what, kelu::describe(f).c_str());
    return 1;
}

}  // namespace

int main() {
    {
        const kelu::codec codec;
        const kelu::result<std::vector<std::uint8_t>> encoded = codec.encode_utf8(greeting);
        if (!encoded) return fail("encode", encoded.error());
        std::printf("%zu bytes of UTF-8 -> %zu bytes:", greeting.size(), encoded->size());
        for (const std::uint8_t b : *encoded) std::printf(" %02X", b);
        std::printf("\n");

        const kelu::result<std::string> decoded = codec.decode_to_utf8(*encoded);
        if (!decoded) return fail("decode", decoded.error());
        if (*decoded != greeting) {
            std::fprintf(stderr, "the decoded text differs from the original\n");
            return 1;
        }

        // The ASCII question mark has no encoding: a value, not a crash.
        const kelu::result<std::vector<std::uint8_t>> refused = codec.encode_utf8("why?");
        if (refused || refused.error().kind != kelu::status::invalid_input ||
            refused.error().position != 3) {
            std::fprintf(stderr, "'why?' was not refused at its question mark\n");
            return 1;
        }

        // A stream cut inside the two bytes of alef.
        kelu::utf8_encoder stream;
        std::vector<std::uint8_t> streamed;
        if (!stream.encode(greeting.substr(0, 1), streamed) ||
            !stream.encode(greeting.substr(1), streamed) || !stream.finish() ||
            streamed != *encoded) {
            std::fprintf(stderr, "the streamed encoding differs\n");
            return 1;
        }

        // The same text as UTF-16, as another platform's strings hold it.
        const std::u16string wide = u"\u0633\u0644\u0627\u0645";
        const kelu::result<std::u16string> back = kelu::decode_to_utf16(*kelu::encode(wide));
        if (!back || *back != wide) {
            std::fprintf(stderr, "the UTF-16 round trip differs\n");
            return 1;
        }
    }
    std::printf("round trip through the C++ interface: ok\n");
    return 0;
}
