// What to put in place of a character the encoder refuses, by the user's
// choice, and the account of every such change. Knows nothing of files or
// commands: a front end asks for each refused code point and records what it
// did where.
//
// Only characters are ever substituted. A U+FFFD that the UTF-8 reader made
// for a malformed piece is not a character of the text: callers keep it an
// error and never ask for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tally.hpp"

namespace kelu::cli {

// What becomes of a character that has no fold (or when folding is off).
enum class Fallback : std::uint8_t {
    error,    // it stays an error: the strict policy
    skip,     // it is dropped
    replace,  // it becomes the replacement character
};

struct Policy {
    bool fold = false;  // apply the fold table first
    Fallback fallback = Fallback::error;
    std::uint32_t replacement = 0x061F;  // ARABIC QUESTION MARK; must be encodable

    bool strict() const { return !fold && fallback == Fallback::error; }
};

enum class Outcome : std::uint8_t { error, folded, skipped, replaced };

struct Substitute {
    Outcome outcome = Outcome::error;
    std::span<const std::uint32_t> text;  // what goes in its place; empty unless folded or replaced
};

class Substitutions {
  public:
    explicit Substitutions(const Policy &policy) : policy_(policy) {}
    const Policy &policy() const { return policy_; }

    // For a code point the encoder refused: what to put in its place, or
    // Outcome::error. Every code point of a substitute can be encoded.
    Substitute instead_of(std::uint32_t code_point) const;

  private:
    Policy policy_;
};

// Where a substituted character stood: which file (an index given by
// SubstitutionReport::add_file) and its line and column.
struct TextPlace {
    std::uint32_t file = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Counts each substituted character with what it became and where it was
// first met.
class SubstitutionReport {
  public:
    std::uint32_t add_file(std::string name);
    // Counts one substitution; `place()` gives where it stood, and is called
    // only for the first of each code point (finding places costs time).
    template <class Place>
    void note(std::uint32_t code_point, const Substitute &substitute, Place place) {
        // The outcome for one code point is the same every time within a run.
        tally_.count(code_point, [&](First &first) {
            first.outcome = substitute.outcome;
            first.text.assign(substitute.text.begin(), substitute.text.end());
            first.place = place();
        });
    }

    bool empty() const { return tally_.empty(); }
    std::uint64_t total() const { return tally_.total(); }

    // The summary, one line per kind of character, most frequent first,
    // at most `most_kinds` of them and then a line for the rest:
    //   "folded, skipped or replaced 5 characters the encoding lacks:"
    //   "  3 times U+0671 'ٱ' (...) folded to U+0627 'ا', first at a.txt:1:1"
    std::vector<std::string> summary(std::size_t most_kinds = 20) const;

  private:
    struct First {
        Outcome outcome = Outcome::error;
        std::vector<std::uint32_t>
            text;  // a copy: the substitute's text need not outlive the report
        TextPlace place;
    };
    std::vector<std::string> files_;
    Tally<First> tally_;
};

}  // namespace kelu::cli
