/*
 * Chooses what stands in for a code point the encoding lacks, and counts those choices for a
 * closing summary. instead_of decides from the policy alone and records nothing; the caller passes
 * its result to note_at, which groups occurrences by code point and keeps details of the first.
 * Places refer to files by the number add_file returned, so a file must be added before summary
 * prints a place in it.
 */
#include <optional>

#include "frontend/kelu_frontend.hpp"
#include "frontend/tally.hpp"

namespace kelu {

// A fold takes precedence over the fallback, even when the fallback is error. With folding off or
// no row found, the fallback decides.
substitute substitutions::instead_of(std::uint32_t code_point) const {
    if (policy_.fold) {
        if (const std::optional<kelu::fold> row = find_fold(code_point)) {
            return {outcome::folded, row->to};
        }
    }
    switch (policy_.fallback) {
        case fallback::skip:
            return {outcome::skipped, {}};
        case fallback::replace:
            // The text is the policy's own replacement, seen in place as a run of one element.
            return {outcome::replaced, {&policy_.replacement, 1}};
        case fallback::error:
            break;
    }
    return {outcome::error, {}};
}

struct substitution_report::tallies {
    struct first_seen {
        kelu::outcome outcome = kelu::outcome::error;
        std::vector<std::uint32_t>
            text;  // a copy: the substitute's text need not outlive the report
        text_place place;
    };
    // Indexed by text_place::file.
    std::vector<std::string> files;
    frontend::tally<first_seen> tally;
};

// The constructor, moves and destructor are defined here because tallies is a complete type only
// from this point, and destroying it through its owning pointer needs that.
substitution_report::substitution_report() : tallies_(std::make_unique<tallies>()) {}
// A moved-from report has no tallies, and the other methods use them unchecked, so it may only be
// assigned to or destroyed.
substitution_report::substitution_report(substitution_report &&) noexcept = default;
substitution_report &substitution_report::operator=(substitution_report &&) noexcept = default;
substitution_report::~substitution_report() = default;

// The first file gets 0. Names are not compared, so adding one twice gives two numbers.
std::uint32_t substitution_report::add_file(std::string name) {
    tallies_->files.push_back(std::move(name));
    return static_cast<std::uint32_t>(tallies_->files.size() - 1);
}

// where is called only for the first occurrence of a code point, so the cost of working out a
// place is paid once per kind, not once per character. place is passed to it untouched.
void substitution_report::note_at(std::uint32_t code_point, const substitute &instead, void *place,
                                  text_place (*where)(void *)) {
    // The outcome for one code point is the same every time within a run.
    tallies_->tally.count(code_point, [&](tallies::first_seen &first) {
        first.outcome = instead.outcome;
        first.text.assign(instead.text.begin(), instead.text.end());
        first.place = where(place);
    });
}

bool substitution_report::empty() const noexcept { return tallies_->tally.empty(); }
std::uint64_t substitution_report::total() const noexcept { return tallies_->tally.total(); }

namespace {

std::string times(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " time" : " times"); }

std::string what_became(kelu::outcome result, std::span<const std::uint32_t> text) {
    switch (result) {
        case outcome::folded:
            return "folded to " + describe_text(text);
        case outcome::replaced:
            return "replaced by " + describe_text(text);
        case outcome::skipped:
            return "skipped";
        case outcome::error:
            break;
    }
    return "kept";
}

}  // namespace

// With kinds seen 5, 3 and 2 times and most_kinds 1, the heading says 10 characters, one line
// shows the kind seen 5 times, and the last says 2 more kinds, 5 times in all. Nothing counted
// gives no lines, not even the heading.
std::vector<std::string> substitution_report::summary(std::size_t most_kinds) const {
    const auto &tally = tallies_->tally;
    const auto &files = tallies_->files;
    std::vector<std::string> lines;
    if (tally.empty()) return lines;
    const std::uint64_t all = tally.total();
    lines.push_back("folded, skipped or replaced " + std::to_string(all) +
                    (all == 1 ? " character" : " characters") + " the encoding lacks:");
    std::uint64_t shown = 0;
    const auto order = tally.by_frequency();
    for (std::size_t i = 0; i < order.size() && i < most_kinds; ++i) {
        const auto &entry = *order[i];
        const text_place &at = entry.first.place;
        // Tally keys are 64-bit, but note_at puts in only 32-bit code points, so the narrowing
        // loses nothing.
        lines.push_back("  " + times(entry.count) + " " +
                        describe_code_point(static_cast<std::uint32_t>(entry.key)) + " " +
                        what_became(entry.first.outcome, entry.first.text) + ", first at " +
                        files[at.file] + ":" + std::to_string(at.line) + ":" +
                        std::to_string(at.column));
        shown += entry.count;
    }
    if (order.size() > most_kinds) {
        const std::size_t kinds = order.size() - most_kinds;
        lines.push_back("  and " + std::to_string(kinds) +
                        (kinds == 1 ? " more kind, " : " more kinds, ") + times(all - shown) +
                        " in all");
    }
    return lines;
}

}  // namespace kelu
