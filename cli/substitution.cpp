/*
 * Chooses what stands in for a code point, and turns the tally of such choices into lines for a
 * reader. instead_of() tries a fold first and then the policy's fallback. On the report's side,
 * add_file() hands out the file numbers that summary() later uses to look up names for the places
 * in the tally.
 */
#include "substitution.hpp"

#include <optional>

#include "characters.hpp"
#include "fold_table.hpp"

namespace kelu::cli {

Substitute Substitutions::instead_of(std::uint32_t code_point) const {
    if (policy_.fold) {
        if (const std::optional<Fold> fold = find_fold(code_point)) {
            return {Outcome::folded, fold->to};
        }
    }
    // Reached with folding off, or for a code point that has no fold, so fold and fallback can
    // work together in one policy.
    switch (policy_.fallback) {
        case Fallback::skip:
            return {Outcome::skipped, {}};
        case Fallback::replace:
            return {Outcome::replaced, {&policy_.replacement, 1}};
        case Fallback::error:
            break;
    }
    return {Outcome::error, {}};
}

// The number is the name's index in files_, so names must stay in the order they were added. A
// name added twice gets two numbers.
std::uint32_t SubstitutionReport::add_file(std::string name) {
    files_.push_back(std::move(name));
    return static_cast<std::uint32_t>(files_.size() - 1);
}

namespace {

std::string times(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

std::string what_became(Outcome outcome, std::span<const std::uint32_t> text) {
    switch (outcome) {
        case Outcome::folded:
            return "folded to " + describe_text(text);
        case Outcome::replaced:
            return "replaced by " + describe_text(text);
        case Outcome::skipped:
            return "skipped";
        case Outcome::error:
            break;
    }
    return "kept";
}

}  // namespace

std::vector<std::string> SubstitutionReport::summary(std::size_t most_kinds) const {
    std::vector<std::string> lines;
    if (tally_.empty()) return lines;
    const std::uint64_t total = tally_.total();
    lines.push_back("folded, skipped or replaced " + std::to_string(total) +
                    (total == 1 ? " character" : " characters") + " the encoding lacks:");
    std::uint64_t shown = 0;
    const auto order = tally_.by_frequency();
    for (std::size_t i = 0; i < order.size() && i < most_kinds; ++i) {
        const auto &entry = *order[i];
        const TextPlace &at = entry.first.place;
        // Outcome, text and place all come from the entry's first record, so a kind takes one line
        // however often it occurred.
        lines.push_back("  " + times(entry.count) + " " +
                        describe_code_point(static_cast<std::uint32_t>(entry.key)) + " " +
                        what_became(entry.first.outcome, entry.first.text) + ", first at " +
                        files_[at.file] + ":" + std::to_string(at.line) + ":" +
                        std::to_string(at.column));
        shown += entry.count;
    }
    // With counts of 5, 2 and 1, a total of 8 and most_kinds 2, shown is 7 and the line reads "and
    // 1 more kind, 1 time in all".
    if (order.size() > most_kinds) {
        const std::size_t kinds = order.size() - most_kinds;
        lines.push_back("  and " + std::to_string(kinds) +
                        (kinds == 1 ? " more kind, " : " more kinds, ") + times(total - shown) +
                        " in all");
    }
    return lines;
}

}  // namespace kelu::cli
