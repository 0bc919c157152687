// The fold table (data/fold.tsv, made into C++ at build time): for characters
// the encoding lacks, what an Arabic reader reads the same.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelu::cli {

enum class FoldReason : std::uint8_t { letter, digit, punctuation, space, format, presentation };

// "letter", "digit", ...: the word of the table's reason column.
std::string_view reason_name(FoldReason reason);

struct Fold {
    std::uint32_t from = 0;
    std::span<const std::uint32_t> to;  // possibly empty: the character is removed
    FoldReason reason = FoldReason::letter;
};

// The row for a code point, if it has one.
std::optional<Fold> find_fold(std::uint32_t code_point);

// Every row, in order of code point.
std::size_t fold_count();
Fold fold_at(std::size_t index);

}  // namespace kelu::cli
