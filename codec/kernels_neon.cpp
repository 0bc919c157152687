// The NEON kernels of the conversions. NEON is the 64-bit ARM baseline, so
// this file needs no target of its own and the level no detection. They take
// what the AVX2 kernels take, in blocks of 16: a NEON register holds 16
// bytes, and its table lookups reach 64 bytes at once where the x86 shuffles
// reach 16. They keep an algorithm of their own rather than the one the x86
// levels share (generic_*.hpp): those lookups take each byte whole where
// the x86 kernels need rows by nibble, and escape elements are taken one at
// a time.
#include "platform/simd_level.hpp"

#if defined(KELU_AARCH64)

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/char_map.hpp"
#include "kelu_codec.h"
#include "kernel_map.hpp"
#include "kernels.hpp"
#include "utf8_shuffles.hpp"

namespace kelu::detail {
namespace {

// The lookups' tables, straight: bytes 0x7F..last_single for the decoder,
// the page for the encoder (two lookups of 64).
constexpr auto arabic_bytes = straight_table<64>(arabic_low_byte);
constexpr auto page_bytes = straight_table<128>(page_byte);
static_assert(last_single - last_ascii <= 64 && page_last - page_first < 128);
static_assert(page_first >> 8 == page_last >> 8, "the page lies within one high byte");

inline uint8x16x4_t load_table(const std::uint8_t *t) noexcept {
    return {{vld1q_u8(t), vld1q_u8(t + 16), vld1q_u8(t + 32), vld1q_u8(t + 48)}};
}

inline uint8x16_t splat(unsigned b) noexcept { return vdupq_n_u8(static_cast<std::uint8_t>(b)); }

// NEON has no byte mask move. Narrowing each 16-bit lane of a comparison by
// 4 bits gives a word with 4 bits per byte lane; this keeps the lowest of
// them, so byte lane k is bit 4k.
inline std::uint64_t lane_bits(uint8x16_t m) noexcept {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(m), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111u;
}
inline std::size_t lane_of(std::uint64_t bits) noexcept {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 4;
}

// The kept control characters among 16 bytes.
inline uint8x16_t controls(uint8x16_t v) noexcept {
    return vorrq_u8(
        vorrq_u8(vceqq_u8(v, splat(control_tab)), vceqq_u8(v, splat(control_line_feed))),
        vceqq_u8(v, splat(control_return)));
}

// 16 code points below 0x10000, given as their low bytes b0 and their second
// bytes b1, into out[0, 16): one store interleaves the byte planes (with two
// of zeros) into little-endian words.
inline void store_widened(std::uint32_t *out, uint8x16_t b0, uint8x16_t b1) noexcept {
    const uint8x16_t zero = vdupq_n_u8(0);
    // Named first: clang's vst4q_u8 is a macro, which takes no braced list.
    const uint8x16x4_t planes = {{b0, b1, zero, zero}};
    vst4q_u8(reinterpret_cast<std::uint8_t *>(out), planes);
}

inline void copy_code_points(std::uint32_t *to, const std::uint32_t *from) noexcept {
    for (int k = 0; k < 4; ++k) vst1q_u32(to + 4 * k, vld1q_u32(from + 4 * k));
}

}  // namespace

progress decode_elements_neon(const std::uint8_t *in, std::size_t len, std::uint32_t *out,
                              std::size_t room) noexcept {
    const uint8x16x4_t arabic_table = load_table(arabic_bytes.data());
    // The block's code points, and zeros for copies that reach past them.
    alignas(16) std::uint32_t staged[36] = {};
    std::size_t i = 0, n = 0;
    while (len - i >= 16 && room - n >= 16) {
        const uint8x16_t v = vld1q_u8(in + i);
        const uint8x16_t printable =
            vcleq_u8(vsubq_u8(v, splat(first_printable)), splat(last_single - first_printable));
        const uint8x16_t mapped = vorrq_u8(printable, controls(v));

        // Code points: a byte up to last_ascii is its own low byte (the
        // exception: U+061F); from there up the low byte comes from the
        // table and the high is 0x06. The lookup gives 0 for indices from
        // 64 up, the bytes below 0x7F among them.
        const uint8x16_t arabic = vcgtq_u8(v, splat(last_ascii));
        const uint8x16_t question = vceqq_u8(v, splat(ascii_exception));
        const uint8x16_t looked_up = vqtbl4q_u8(arabic_table, vsubq_u8(v, splat(last_ascii + 1)));
        const uint8x16_t low = vbslq_u8(question, splat(0x1F), vbslq_u8(arabic, looked_up, v));
        const uint8x16_t high = vandq_u8(vorrq_u8(arabic, question), splat(0x06));
        // The whole block is stored, also past a byte that ends the run: the
        // room holds it, and what lies past the run is scratch.
        store_widened(out + n, low, high);
        std::uint64_t others = lane_bits(vmvnq_u8(mapped));
        if (others == 0) {
            i += 16;
            n += 16;
            continue;
        }
        // Escape elements within the block, as the AVX2 kernel takes them:
        // each puts its code point in place of its 0x1C, and the code points
        // of the bytes after its index byte are stored again one place
        // further back, from the staged copy.
        store_widened(staged, low, high);
        std::size_t escapes = 0;
        bool into_next = false;  // the block ends with an escape byte, its index follows
        do {
            const std::size_t b = lane_of(others);
            const std::size_t at = n + b - escapes;  // where byte b's code point goes
            if (in[i + b] != KELU_ESCAPE || i + b + 1 == len) return {i + b, at};
            const std::uint32_t code = escape_code[in[i + b + 1]];
            // The plain loop takes an element whose following copy would
            // not fit in the room.
            if (code == 0 || room - at < 17) return {i + b, at};
            out[at] = code;
            ++escapes;
            copy_code_points(out + at + 1, staged + b + 2);
            // The index byte is no element.
            others = b + 2 < 16 ? others & ~std::uint64_t{0} << 4 * (b + 2) : 0;
            into_next = b == 15;
        } while (others != 0);
        i += 16;
        n += 16 - escapes;
        if (into_next) [[unlikely]] {
            ++i;
            ++n;
        }
    }
    return {i, n};
}

progress encode_elements_neon(const std::uint32_t *in, std::size_t count, std::uint8_t *out,
                              std::size_t room) noexcept {
    const uint8x16x4_t page_low = load_table(page_bytes.data());
    const uint8x16x4_t page_high = load_table(page_bytes.data() + 64);
    const uint8x16_t zero = vdupq_n_u8(0);
    // The block's bytes, and zeros for loads that reach past them.
    alignas(16) std::uint8_t staged[32] = {};
    std::size_t i = 0, j = 0;
    while (count - i >= 16 && room - j >= 16) {
        // The code points' bytes apart, byte b of each in plane b.
        const uint8x16x4_t planes = vld4q_u8(reinterpret_cast<const std::uint8_t *>(in + i));
        const uint8x16_t b0 = planes.val[0];
        const uint8x16_t below_65536 = vceqq_u8(vorrq_u8(planes.val[2], planes.val[3]), zero);
        const uint8x16_t below_256 = vandq_u8(below_65536, vceqq_u8(planes.val[1], zero));

        // An ASCII code point that takes its own value as its byte.
        const uint8x16_t printable = vbicq_u8(
            vcleq_u8(vsubq_u8(b0, splat(first_printable)), splat(last_ascii - first_printable)),
            vceqq_u8(b0, splat(ascii_exception)));
        const uint8x16_t ascii =
            vandq_u8(b0, vandq_u8(below_256, vorrq_u8(printable, controls(b0))));
        // A page code point's byte from the table; the index 0xFF stands for
        // none, and gives 0 in both lookups.
        const uint8x16_t index = vsubq_u8(b0, splat(page_first & 0xFF));
        const uint8x16_t in_page =
            vandq_u8(vandq_u8(below_65536, vceqq_u8(planes.val[1], splat(page_first >> 8))),
                     vcleq_u8(index, splat(page_last - page_first)));
        const uint8x16_t looked_up = vorrq_u8(index, vmvnq_u8(in_page));
        const uint8x16_t page =
            vqtbx4q_u8(vqtbl4q_u8(page_low, looked_up), page_high, vsubq_u8(looked_up, splat(64)));
        const uint8x16_t bytes = vorrq_u8(ascii, page);
        // The whole block is stored, also past a code point that ends the
        // run: the room holds it, and what lies past the run is scratch.
        vst1q_u8(out + j, bytes);
        std::uint64_t missing = lane_bits(vceqq_u8(bytes, zero));
        if (missing == 0) {
            i += 16;
            j += 16;
            continue;
        }
        // Escape elements within the block, as the AVX2 kernel takes them:
        // each is written in place of its missing byte, and the bytes after
        // it are stored again one place further on, from the staged copy.
        vst1q_u8(staged, bytes);
        std::size_t escapes = 0;
        do {
            const std::size_t k = lane_of(missing);
            const std::size_t at = j + k + escapes;  // where code point k's element goes
            const std::uint32_t v = in[i + k];
            const std::uint16_t form = v < map_code_limit ? encoded_form[v] : 0;
            // The plain loop takes an element whose following store would
            // not fit in the room.
            if (!is_escape_form(form) || room - at < 18) return {i + k, at};
            out[at] = KELU_ESCAPE;
            out[at + 1] = static_cast<std::uint8_t>(form);
            ++escapes;
            vst1q_u8(out + at + 2, vld1q_u8(staged + k + 1));
            missing &= missing - 1;
        } while (missing != 0);
        i += 16;
        j += 16 + escapes;
    }
    return {i, j};
}

void read_utf8_neon(const std::uint8_t **in, const std::uint8_t *end, std::uint32_t *out,
                    std::uint64_t *count, std::uint64_t max) noexcept {
    // As in the AVX2 kernel: a mixed block writes 16 values, of which at
    // least 8 are real; the rest lie below max and are written again by what
    // follows, since at least 47 more bytes remain and each later value
    // takes at most 4 of them.
    constexpr std::ptrdiff_t mixed_margin = 64;
    // Byte lane k of each half as bit k, to sum the starts into a row number.
    constexpr std::array<std::uint8_t, 16> lane_weights = {1, 2, 4, 8, 16, 32, 64, 128,
                                                           1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weights = vld1q_u8(lane_weights.data());
    const uint8x16_t zero = vdupq_n_u8(0);
    const std::uint8_t *p = *in;
    std::uint64_t n = *count;
    for (;;) {
        const std::ptrdiff_t left = end - p;
        const std::uint64_t room = max - n;
        if (left < 16 || room < 16) break;
        const uint8x16_t v = vld1q_u8(p);
        if (vmaxvq_u8(v) < 0x80) {
            store_widened(out + n, v, zero);
            p += 16;
            n += 16;
            continue;
        }
        if (left < mixed_margin) break;

        // A block of ASCII and whole two-byte sequences: no lead of three or
        // four (nor F8..FF), no overlong lead C0 or C1, every continuation
        // after a lead and every lead before a continuation; a lead in byte
        // 15 takes the byte after the block.
        const uint8x16_t lead = vceqq_u8(vandq_u8(v, splat(0xE0)), splat(0xC0));
        const uint8x16_t continuation = vceqq_u8(vandq_u8(v, splat(0xC0)), splat(0x80));
        const uint8x16_t after_lead = vextq_u8(zero, lead, 15);  // lane k: lead[k - 1]
        const uint8x16_t refused = vorrq_u8(
            vorrq_u8(vcgeq_u8(v, splat(0xE0)), vceqq_u8(vandq_u8(v, splat(0xFE)), splat(0xC0))),
            veorq_u8(continuation, after_lead));
        if (vmaxvq_u8(refused) != 0) break;
        const bool lead_last = vgetq_lane_u8(lead, 15) != 0;
        if (lead_last && (p[16] & 0xC0) != 0x80) break;

        const uint8x16_t start_bits = vbicq_u8(weights, continuation);
        const unsigned low_starts = vaddv_u8(vget_low_u8(start_bits));
        const unsigned high_starts = vaddv_u8(vget_high_u8(start_bits));
        // Each 16-bit lane: a start in its low byte, the byte after it in
        // its high; bytes 8..16 for the second half.
        const uint8x16_t low_pairs = vqtbl1q_u8(v, vld1q_u8(pair_shuffles[low_starts].data()));
        const uint8x16_t high_pairs =
            vqtbl1q_u8(vld1q_u8(p + 8), vld1q_u8(pair_shuffles[high_starts].data()));
        const auto values = [](uint8x16_t pairs) {
            const uint16x8_t w = vreinterpretq_u16_u8(pairs);
            const uint16x8_t two = vorrq_u16(vshlq_n_u16(vandq_u16(w, vdupq_n_u16(0x1F)), 6),
                                             vandq_u16(vshrq_n_u16(w, 8), vdupq_n_u16(0x3F)));
            const uint16x8_t one = vandq_u16(w, vdupq_n_u16(0xFF));
            return vbslq_u16(vtstq_u16(w, vdupq_n_u16(0x80)), two, one);
        };
        const uint16x8_t low_values = values(low_pairs), high_values = values(high_pairs);
        const auto low_count = static_cast<unsigned>(std::popcount(low_starts));
        vst1q_u32(out + n, vmovl_u16(vget_low_u16(low_values)));
        vst1q_u32(out + n + 4, vmovl_high_u16(low_values));
        vst1q_u32(out + n + low_count, vmovl_u16(vget_low_u16(high_values)));
        vst1q_u32(out + n + low_count + 4, vmovl_high_u16(high_values));
        n += low_count + static_cast<unsigned>(std::popcount(high_starts));
        p += lead_last ? 17 : 16;
    }
    *in = p;
    *count = n;
}

}  // namespace kelu::detail

#endif  // KELU_AARCH64
