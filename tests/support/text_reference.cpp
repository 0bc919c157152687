/*
 * Builds expected results for the text tests from the core codec, one element at a time. Single
 * code points are encoded once into a table, and model_encode looks each character up there before
 * it turns to the fold and the fallback. model_decode goes the other way, cutting the input into
 * pieces and giving each one a fresh codec state, so a failure in one cannot affect the next.
 */
#include "support/text_reference.hpp"

namespace kelu::test::text {

std::optional<bytes> core_encoding(std::uint32_t c) {
    kelu_codec state = kelu_codec_init();
    std::uint8_t *out = nullptr;
    std::uint64_t n = 0;
    state = kelu_encode(state, &c, 1, &out, &n);
    std::optional<bytes> result;
    // Copied before the close below, so the result does not depend on the codec's buffer.
    if (state.status == KELU_OK) result = bytes(out, out + n);
    kelu_codec_close(&state);
    return result;
}

const std::vector<std::optional<bytes>> &encodings() {
    // The lambda runs on the first call only, and later calls share the same table.
    static const std::vector<std::optional<bytes>> table = [] {
        std::vector<std::optional<bytes>> t(0x900);
        for (std::uint32_t c = 0; c < 0x900; ++c) t[c] = core_encoding(c);
        return t;
    }();
    return table;
}

std::optional<bytes> encoding_of(std::uint32_t c) {
    // The bound keeps the index inside the table; from 0x900 up the answer is nothing, without
    // asking the core.
    return c < 0x900 ? encodings()[c] : std::nullopt;
}

std::string utf8_of(const text32 &t) {
    std::string out;
    for (std::uint32_t c : t) reference::append_utf8(out, c);
    return out;
}

text16 utf16_of(const text32 &t) {
    text16 out;
    for (std::uint32_t c : t) {
        if (c >= 0x10000) {
            // For 0x1F600 the offset is 0xF600, whose top bits 0x3D give 0xD83D and low ten bits
            // 0x200 give 0xDE00.
            out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

std::optional<bytes> model_encode(const text32 &t, const model_policy &p) {
    bytes out;
    for (std::uint32_t c : t) {
        if (auto e = encoding_of(c)) {
            out.insert(out.end(), e->begin(), e->end());
            continue;
        }
        kelu_text_fold row{};
        if (p.fold && kelu_text_fold_find(c, &row)) {
            for (std::size_t i = 0; i < row.to_length; ++i) {
                // Dereferenced unchecked, so each fold target must have an encoding of its own, as
                // must the replacement below.
                const auto e = encoding_of(row.to[i]);
                out.insert(out.end(), e->begin(), e->end());
            }
        } else if (p.fallback == KELU_TEXT_FALLBACK_SKIP) {
        } else if (p.fallback == KELU_TEXT_FALLBACK_REPLACE) {
            const auto e = encoding_of(p.replacement);
            out.insert(out.end(), e->begin(), e->end());
        } else {
            // One refused character discards everything encoded so far.
            return std::nullopt;
        }
    }
    return out;
}

kelu_text_policy policy_of(const model_policy &p) {
    kelu_text_policy policy{};
    policy.fold = p.fold;
    policy.fallback = static_cast<std::uint8_t>(p.fallback);
    policy.replacement = p.replacement;
    return policy;
}

std::optional<text32> model_decode(const bytes &in, bool replace) {
    text32 out;
    for (std::size_t i = 0; i < in.size();) {
        // An escape takes the next byte with it; as the last byte it stands alone and the decoder
        // judges it.
        const std::size_t piece = in[i] == KELU_ESCAPE && i + 1 < in.size() ? 2 : 1;
        kelu_codec state = kelu_codec_init();
        std::uint32_t *cps = nullptr;
        std::uint64_t n = 0;
        state = kelu_decode(state, in.data() + i, piece, &cps, &n);
        if (state.status == KELU_OK) {
            out.insert(out.end(), cps, cps + n);
        } else if (replace) {
            out.push_back(0xFFFD);
        } else {
            // This early return skips the close after the branches, so it needs its own.
            kelu_codec_close(&state);
            return std::nullopt;
        }
        kelu_codec_close(&state);
        i += piece;
    }
    return out;
}

}  // namespace kelu::test::text
