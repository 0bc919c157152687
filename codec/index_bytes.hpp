// Which bytes of a decoder's block are index bytes, for blocks of any width
// up to 64 bytes, written once for every level's decoder. A level file
// includes it inside its target region, in an unnamed namespace of its
// own level's (after <cstdint>), so that no level's copy is taken for another's.
#pragma once

// The block's index bytes, given its escape bytes and whether the block
// before took this block's first byte as an index byte: within a run of
// 0x1C bytes, which can only start at an element, every other one, from the
// run's second; and the byte after a run of odd length. A run that starts on
// an odd byte is moved out of the way by the carry of an addition, so that
// the parity of every run's start is known. Whether the byte after the block
// is one comes from bit block - 1 of the same sum.
struct index_run {
    std::uint64_t index_bytes;
    std::uint64_t escapes;  // the 0x1C bytes but a first one that is carried in
    std::uint64_t carried_out;
};
template <unsigned block>
constexpr index_run index_run_of(std::uint64_t escape, std::uint64_t carried) noexcept {
    static_assert(block <= 64 && block % 2 == 0);
    constexpr std::uint64_t even_bytes = 0x5555555555555555;
    const std::uint64_t escapes = escape & ~carried;
    const std::uint64_t follows = escapes << 1 | carried;
    const std::uint64_t odd_starts = escapes & ~even_bytes & ~follows;
    const std::uint64_t sum = odd_starts + escapes;
    return {(even_bytes ^ (sum << 1)) & follows, escapes,
            ~sum >> (block - 1) & escapes >> (block - 1) & 1};
}
