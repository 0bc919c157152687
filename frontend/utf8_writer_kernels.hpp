// The UTF-8 writer's plain step, the byte shuffles its vector kernels compact
// with, and the kernels of each level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/simd_level.hpp"

namespace kelu::frontend {

// One code point as UTF-8 at `at`; returns the bytes written. A surrogate or
// a value past U+10FFFF is written as U+FFFD.
inline std::size_t put_utf8(std::uint32_t c, std::uint8_t *at) noexcept {
    if (c < 0x80) {
        at[0] = static_cast<std::uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        at[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
        at[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x10000) {
        at[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
        at[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        at[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    at[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
    at[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
    at[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    at[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

inline std::size_t put_utf8(const std::uint32_t *in, std::size_t count,
                            std::uint8_t *out) noexcept {
    std::uint8_t *at = out;
    for (std::size_t i = 0; i < count; ++i) at += put_utf8(in[i], at);
    return static_cast<std::size_t>(at - out);
}

// A byte shuffle that keeps the bytes of each lane's UTF-8 form and drops
// the rest, and how many bytes it keeps. Bytes past `length` pick nothing.
struct utf8_compaction {
    alignas(16) std::array<std::uint8_t, 16> shuffle;
    std::uint8_t length;
};

// Eight 16-bit lanes, each an ASCII byte or a two-byte form in memory order;
// bit i of the index says that lane i is ASCII (one byte).
constexpr std::array<utf8_compaction, 256> one_two_byte_rows() {
    std::array<utf8_compaction, 256> rows{};
    for (unsigned ascii = 0; ascii < 256; ++ascii) {
        utf8_compaction &row = rows[ascii];
        row.shuffle.fill(0x80);
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            row.shuffle[n++] = static_cast<std::uint8_t>(2 * lane);
            if ((ascii >> lane & 1) == 0)
                row.shuffle[n++] = static_cast<std::uint8_t>(2 * lane + 1);
        }
        row.length = static_cast<std::uint8_t>(n);
    }
    return rows;
}

// Four 32-bit lanes, each a form of one, two or three bytes in memory order;
// bit i of the index's low half says lane i takes two bytes or more, bit i of
// its high half three. Indexes with a three-byte lane that is not also a
// two-byte one never occur.
constexpr std::array<utf8_compaction, 256> one_to_three_byte_rows() {
    std::array<utf8_compaction, 256> rows{};
    for (unsigned index = 0; index < 256; ++index) {
        utf8_compaction &row = rows[index];
        row.shuffle.fill(0x80);
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = 1 + (index >> lane & 1) + (index >> (lane + 4) & 1);
            for (unsigned k = 0; k < length; ++k)
                row.shuffle[n++] = static_cast<std::uint8_t>(4 * lane + k);
        }
        row.length = static_cast<std::uint8_t>(n);
    }
    return rows;
}

inline constexpr std::array<utf8_compaction, 256> one_two_byte_compaction = one_two_byte_rows();
inline constexpr std::array<utf8_compaction, 256> one_to_three_byte_compaction =
    one_to_three_byte_rows();
static_assert(one_two_byte_compaction[0].length == 16 && one_two_byte_compaction[255].length == 8);
static_assert(one_to_three_byte_compaction[0xFF].length == 12);

// How far a kernel got: code points read and bytes written. A wide store may
// leave scratch bytes past `written`; a kernel leaves enough input unread (16
// code points, of at least a byte each) that the plain loop's bytes for it
// cover them, so the whole call writes nothing past its result. It writes
// only within max_utf8_length bytes per code point of the whole input.
struct utf8_progress {
    std::size_t read;
    std::size_t written;
};

using utf8_writer_kernel = utf8_progress(const std::uint32_t *in, std::size_t count,
                                         std::uint8_t *out) noexcept;

#if defined(KELU_X86_64)
// utf8_writer_sse2.cpp, utf8_writer_sse41.cpp, utf8_writer_avx2.cpp, utf8_writer_avx512.cpp
utf8_writer_kernel write_utf8_sse2, write_utf8_sse41, write_utf8_avx2, write_utf8_avx512;
#elif defined(KELU_AARCH64)
utf8_writer_kernel write_utf8_neon;  // utf8_writer_neon.cpp
#endif

}  // namespace kelu::frontend
