/*
 * Looks up the folding of a code point in tables fixed at compile time. Rows are sorted by code
 * point, which lets find_fold use a binary search, and each row names a slice of one shared target
 * array, which make_fold cuts out. rows_are_sound checks both properties during the build, so the
 * lookups do not check them again.
 */
#include "frontend/kelu_frontend.hpp"

#include <algorithm>
#include <iterator>

#include "fold_rows.inc"

namespace kelu {
namespace {

struct fold_row {
    std::uint32_t from;
    std::uint16_t first;  // index of the first target
    std::uint8_t length;  // number of targets
    fold_reason reason;
};

constexpr std::uint32_t targets[] = {FOLD_TARGETS};
constexpr fold_row rows[] = {FOLD_ROWS};

// Rows with lengths 1, 2 and 1 must have first equal to 0, 1 and 3, and there must be four
// targets.
constexpr bool rows_are_sound() {
    std::size_t next_target = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (i > 0 && rows[i - 1].from >= rows[i].from) return false;  // sorted, each once
        if (rows[i].first != next_target) return false;               // targets in row order
        next_target += rows[i].length;
    }
    // The lengths must use up the target array exactly, so no slice runs past its end and no
    // target is left without a row.
    return next_target == std::size(targets);
}
static_assert(rows_are_sound(), "data/fold.tsv: rows out of order or a code point twice");

fold make_fold(const fold_row &row) {
    return {row.from, std::span<const std::uint32_t>(targets).subspan(row.first, row.length),
            row.reason};
}

}  // namespace

std::string_view reason_name(fold_reason reason) {
    switch (reason) {
        case fold_reason::letter:
            return "letter";
        case fold_reason::digit:
            return "digit";
        case fold_reason::punctuation:
            return "punctuation";
        case fold_reason::space:
            return "space";
        case fold_reason::format:
            return "format";
        case fold_reason::presentation:
            return "presentation";
    }
    return "?";
}

std::optional<fold> find_fold(std::uint32_t code_point) {
    const auto at =
        std::lower_bound(std::begin(rows), std::end(rows), code_point,
                         [](const fold_row &row, std::uint32_t c) { return row.from < c; });
    // The search stops at the first row not below code_point, which for an absent one is the next
    // larger row or the end. The end must be tested before the row is read.
    if (at == std::end(rows) || at->from != code_point) return std::nullopt;
    return make_fold(*at);
}

std::size_t fold_count() noexcept { return std::size(rows); }

// index must be below fold_count(); it is not checked here.
fold fold_at(std::size_t index) { return make_fold(rows[index]); }

}  // namespace kelu
