/*
 * Builds two tab-separated tables, each as one string. For the encodable characters it tries every
 * value from 0 to 0x10FFFF on the encoder and lists those it accepts, so the library decides what
 * appears and the tables here only decide how a character is classed and displayed. The folds are
 * read from the library by index, and both lists share one helper for the column that shows the
 * character.
 */
#include "listing.hpp"

#include <cstdio>

#include "frontend/kelu_frontend.hpp"
#include "kelu_codec.h"

namespace kelu::cli {
namespace {

// Both ends belong to the range, so a single code point has first equal to last.
struct kind_range {
    std::uint32_t first, last;
    character_kind kind;
};

// The general category of the encodable characters where it is not a plain
// letter, digit, symbol or punctuation: combining marks (Mn), controls (Cc),
// format characters (Cf) and code points Unicode 15.0 leaves unassigned.
constexpr kind_range kinds[] = {
    {0x0009, 0x000A, character_kind::control},    {0x000D, 0x000D, character_kind::control},
    {0x0610, 0x061A, character_kind::mark},       {0x064B, 0x065F, character_kind::mark},
    {0x0670, 0x0670, character_kind::mark},       {0x06D6, 0x06DC, character_kind::mark},
    {0x06DD, 0x06DD, character_kind::format},     {0x06DF, 0x06E4, character_kind::mark},
    {0x06E7, 0x06E8, character_kind::mark},       {0x06EA, 0x06ED, character_kind::mark},
    {0x088F, 0x088F, character_kind::unassigned}, {0x0890, 0x0891, character_kind::format},
    {0x0892, 0x0897, character_kind::unassigned}, {0x0898, 0x089F, character_kind::mark},
    {0x08CA, 0x08E1, character_kind::mark},       {0x08E2, 0x08E2, character_kind::format},
    {0x08E3, 0x08FF, character_kind::mark},
};

struct abbreviation_entry {
    std::uint32_t code_point;
    std::string_view text;
};

constexpr abbreviation_entry abbreviations[] = {
    {0x0009, "HT"},   {0x000A, "LF"},   {0x000D, "CR"},  {0x00AD, "SHY"}, {0x061C, "ALM"},
    {0x200B, "ZWSP"}, {0x200C, "ZWNJ"}, {0x200D, "ZWJ"}, {0x200E, "LRM"}, {0x200F, "RLM"},
    {0x202A, "LRE"},  {0x202B, "RLE"},  {0x202C, "PDF"}, {0x202D, "LRO"}, {0x202E, "RLO"},
    {0x2060, "WJ"},   {0x2066, "LRI"},  {0x2067, "RLI"}, {0x2068, "FSI"}, {0x2069, "PDI"},
    {0xFEFF, "BOM"},
};

constexpr std::uint32_t dotted_circle = 0x25CC;

// The character as a list shows it: a mark on a dotted circle, a control or
// format character by its abbreviation, nothing for an unassigned code point.
std::string shown(std::uint32_t c, character_kind kind) {
    // The abbreviation comes before the kind, so U+00AD is shown as SHY although no range in kinds
    // holds it.
    if (const std::string_view short_name = abbreviation(c); !short_name.empty()) {
        return std::string(short_name);
    }
    switch (kind) {
        case character_kind::mark:
            return to_utf8(dotted_circle) + to_utf8(c);
        case character_kind::unassigned:
            // The column is left empty but its tabs are still written, so the later columns keep
            // their places.
            return {};
        default:
            // U+06DD gets here: it is a format character with no abbreviation.
            return shows_as_itself(c) ? to_utf8(c) : std::string{};
    }
}

std::string hex_bytes(const std::uint8_t *bytes, std::uint64_t length) {
    std::string text;
    for (std::uint64_t i = 0; i < length; ++i) {
        // Holds a space, two digits and the terminating null, which is the longest piece written.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

}  // namespace

character_kind kind_of_encodable(std::uint32_t code_point) {
    // The first range that holds the code point wins; U+064E falls in 0x064B to 0x065F and gives
    // mark.
    for (const kind_range &range : kinds) {
        if (code_point >= range.first && code_point <= range.last) return range.kind;
    }
    return character_kind::other;
}

std::string_view abbreviation(std::uint32_t code_point) {
    for (const abbreviation_entry &a : abbreviations) {
        if (a.code_point == code_point) return a.text;
    }
    return {};
}

std::string list_encodable() {
    std::string text;
    kelu_codec codec = kelu_codec_init();
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        std::uint8_t *bytes = nullptr;
        std::uint64_t length = 0;
        codec = kelu_encode(codec, &c, 1, &bytes, &length);
        // A refusal only skips this code point. The same codec goes on to the next call, so the
        // loop relies on a failed call leaving it usable.
        if (codec.status != KELU_OK) continue;
        const character_kind kind = kind_of_encodable(c);
        text += code_point_label(c) + "\t" + hex_bytes(bytes, length) + "\t" + shown(c, kind) +
                "\t" + character_name(c) + "\t" +
                (kind == character_kind::unassigned ? "unassigned" : "assigned") + "\n";
    }
    kelu_codec_close(&codec);
    return text;
}

std::string list_folds() {
    std::string text;
    for (std::size_t i = 0; i < fold_count(); ++i) {
        const fold fold = fold_at(i);
        std::string codes;
        std::string to;
        // A fold may give several code points: their labels are separated by spaces, while the
        // text column joins the characters with nothing between them.
        for (const std::uint32_t c : fold.to) {
            if (!codes.empty()) codes += ' ';
            codes += code_point_label(c);
            to += to_utf8(c);
        }
        text += code_point_label(fold.from) + "\t" + shown(fold.from, character_kind::other) +
                "\t" + character_name(fold.from) + "\t" + codes + "\t" + to + "\t" +
                std::string(reason_name(fold.reason)) + "\n";
    }
    return text;
}

}  // namespace kelu::cli
