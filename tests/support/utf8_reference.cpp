/*
 * Reads and writes UTF-8 one value at a time. Reading first finds where the string ends, then
 * takes steps that each report a value and the bytes used, with U+FFFD standing for ill-formed
 * input. Writing picks the shortest length and leaves the bits to append_utf8_in, which also
 * accepts longer lengths; only reference_utf8 replaces values before they are written.
 */
#include "support/utf8_reference.hpp"

namespace kelu::reference {

utf8_step reference_step(std::string_view bytes, std::size_t at, std::size_t end) {
    constexpr std::uint32_t replacement = 0xFFFD;
    // The mask undoes sign extension where char is signed: 0xE2 would otherwise become 0xFFFFFFE2.
    const auto byte_at = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i]) & 0xFF; };
    const std::uint32_t lead = byte_at(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    if ((lead & 0x80) == 0x00) {
        length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, lowest = 0x80, highest = 0x7FF;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, lowest = 0x800, highest = 0xFFFF;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, lowest = 0x10000, highest = 0x10FFFF;
    }

    if (length == 1) return {lead, 1};
    if (length == 0) return {replacement, 1};  // a byte that leads nothing
    // Tested before the continuation bytes, so E2 41 at the end gives one U+FFFD for both bytes.
    if (end - at < length) return {replacement, end - at};
    for (std::size_t k = 1; k < length; ++k) {
        // Only the lead is used up: E2 41 42 gives U+FFFD, and 41 is then read on its own.
        if ((byte_at(at + k) & 0xC0) != 0x80) return {replacement, 1};
    }
    // E2 82 AC starts from 2, becomes 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte_at(at + k) & 0x3F);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // A well-shaped but forbidden sequence is consumed whole: C0 80 yields one U+FFFD with length
    // 2.
    if (value < lowest || value > highest || surrogate) value = replacement;
    return {value, length};
}

std::vector<std::uint32_t> reference_code_points(std::string_view bytes, std::uint64_t max_count) {
    std::vector<std::uint32_t> out;
    if (max_count == 0) return out;

    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != '\0') ++end;
    // Each step takes at least one byte and never passes end, so the loop finishes.
    for (std::size_t at = 0; at < end && out.size() < max_count;) {
        const utf8_step step = reference_step(bytes, at, end);
        out.push_back(step.value);
        at += step.length;
    }
    return out;
}

void append_utf8_in(std::string &out, std::uint32_t c, std::size_t length) {
    if (length == 1) {
        out += static_cast<char>(c & 0x7F);
        return;
    }
    const std::uint32_t lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // The mask leaves 5, 4 or 3 bits for lengths 2, 3 and 4. Writing 0x2F in two bytes gives C0
    // AF.
    const std::uint32_t lead_bits = (c >> (6 * (length - 1))) & (0x7Fu >> length);
    out += static_cast<char>(lead_marks[length] | lead_bits);
    for (std::size_t k = 1; k < length; ++k) {
        const std::size_t shift = 6 * (length - 1 - k);
        out += static_cast<char>(0x80 | ((c >> shift) & 0x3F));
    }
}

void append_utf8(std::string &out, std::uint32_t c) {
    std::size_t length = 4;
    if (c <= 0x7F) {
        length = 1;
    } else if (c <= 0x7FF) {
        length = 2;
    } else if (c <= 0xFFFF) {
        length = 3;
    }
    append_utf8_in(out, c, length);
}

std::string utf8(std::uint32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::vector<std::uint8_t> reference_utf8(std::span<const std::uint32_t> code_points) {
    std::string text;
    for (std::uint32_t c : code_points) {
        // Must come before append_utf8, which would write a surrogate as it is.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        append_utf8(text, c);
    }
    return {text.begin(), text.end()};
}

}  // namespace kelu::reference
