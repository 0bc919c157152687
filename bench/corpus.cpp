/*
 * Produces the texts the benchmarks run on and cuts them into chunks that carry their expected
 * results. The generators append random words and marks until a byte target is reached, all
 * drawing from one seeded stream, so an added, removed or reordered draw changes all the text
 * after it. Other texts come from a word list or a file on disk. make_corpus then walks a text
 * once with the reference UTF-8 reader and stores, for each chunk, its UTF-8, its code points and
 * its encoded forms. Characters an encoding cannot express are left out of that form and counted
 * in the corpus's notes, next to the statistics from measure_text.
 */
#include "corpus.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "kelu_codec.h"
#include "support/char_map_reference.hpp"
#include "support/utf8_reference.hpp"

namespace kelu::bench {
namespace {

// splitmix64: the same stream on every platform, unlike the standard
// distributions, whose results are left to each library.
class random_bits {
  public:
    explicit random_bits(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state only moves on by a fixed odd step, wrapping at 64 bits, so it passes through
        // every value before repeating and any seed will do, zero included. The mixing below works
        // on a copy and does not feed back into the state.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, and n must not be zero. The remainder favours small results slightly,
    // which does not matter for the small ranges used here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // chance(30) is true for the draws 0 to 29 out of 0 to 99. It takes one draw from the stream
    // even when the answer is certain.
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T, std::size_t N>
    const T &pick(const std::array<T, N> &items) {
        // Every entry is equally likely, so a table sets weights by repetition: U+0627 stands four
        // times among the 48 arabic_letters and comes up once in twelve picks.
        return items[below(N)];
    }

  private:
    std::uint64_t state_;
};

using reference::append_utf8;

// ascii_prose capitalizes by arithmetic, so each word has to start with a letter from a to z. The
// array size must match the list as well: a size too large would leave null pointers at the end,
// and building a string from one is undefined.
constexpr std::array<const char *, 64> english_words = {
    "the",     "of",      "and",     "to",       "in",      "a",        "is",     "that",
    "for",     "it",      "as",      "was",      "with",    "be",       "by",     "on",
    "not",     "he",      "this",    "are",      "or",      "his",      "from",   "at",
    "which",   "but",     "have",    "an",       "had",     "they",     "you",    "were",
    "their",   "one",     "all",     "we",       "can",     "her",      "has",    "there",
    "been",    "if",      "more",    "when",     "will",    "would",    "who",    "so",
    "library", "encoded", "message", "compact",  "letters", "archive",  "server", "written",
    "between", "reader",  "storage", "networks", "request", "sequence", "text",   "manuscript"};

// Latin words as they turn up in Arabic prose: terms and abbreviations.
constexpr std::array<const char *, 24> latin_words = {
    "data",  "online",  "email",   "software", "server", "network", "design", "format",
    "media", "digital", "version", "file",     "code",   "web",     "video",  "mobile",
    "cloud", "update",  "system",  "PDF",      "USB",    "GPS",     "DNA",    "FM"};

// Letters weighted roughly by how often they occur in running text.
constexpr std::array<std::uint32_t, 48> arabic_letters = {
    0x0627, 0x0627, 0x0627, 0x0627, 0x0644, 0x0644, 0x0644, 0x0645, 0x0645, 0x064A, 0x064A, 0x0648,
    0x0648, 0x0646, 0x0646, 0x0647, 0x0631, 0x0631, 0x062A, 0x062A, 0x0628, 0x0628, 0x0639, 0x062F,
    0x0633, 0x0641, 0x0643, 0x0642, 0x062D, 0x062C, 0x0634, 0x0635, 0x0637, 0x062E, 0x0630, 0x0632,
    0x062B, 0x0636, 0x0638, 0x063A, 0x0629, 0x0649, 0x0621, 0x0623, 0x0625, 0x0622, 0x0624, 0x0626};

constexpr std::array<std::uint32_t, 4> short_vowels = {0x064E, 0x064F, 0x0650, 0x0652};
constexpr std::array<std::uint32_t, 3> vowel_signs = {0x064E, 0x064F, 0x0650};  // no sukun
constexpr std::array<std::uint32_t, 3> tanween = {0x064B, 0x064C, 0x064D};

// Marks of the escape table: small high signs, pause marks and the end of
// a verse.
constexpr std::array<std::uint32_t, 14> quranic_marks = {0x06D6, 0x06D7, 0x06D8, 0x06D9, 0x06DA,
                                                         0x06DB, 0x06DC, 0x06DF, 0x06E0, 0x06E2,
                                                         0x06E5, 0x06E6, 0x06E8, 0x06ED};
constexpr std::array<std::uint32_t, 6> honorific_signs = {0x0610, 0x0611, 0x0612,
                                                          0x0613, 0x0615, 0x0617};

// `vowel_percent` is the chance of a vowel on each letter; above 50 the lam of the article also
// gets its U+0652. `marks` decides which extras are tried, and because && stops early, the draw
// for an extra is taken only when its kind is allowed.
void arabic_word(std::string &out, random_bits &rng, unsigned vowel_percent, bool marks) {
    if (rng.chance(30)) {
        append_utf8(out, 0x0627);
        append_utf8(out, 0x0644);
        if (vowel_percent > 50) append_utf8(out, 0x0652);
    }
    const std::size_t letters = 2 + rng.below(5);
    for (std::size_t i = 0; i < letters; ++i) {
        append_utf8(out, rng.pick(arabic_letters));
        if (marks && rng.chance(3)) append_utf8(out, 0x0670);
        if (rng.chance(vowel_percent)) {
            if (rng.chance(10)) append_utf8(out, 0x0651);  // shadda, then a vowel
            // The second chance is drawn only for the last letter, since tanween belongs at the
            // end of a word. At 95 percent vowels about 14 words in 100 end in one (0.95 * 0.15).
            append_utf8(out, i + 1 == letters && rng.chance(15) ? rng.pick(tanween)
                                                                : rng.pick(short_vowels));
        }
        if (!marks && rng.chance(1)) append_utf8(out, 0x0640);
    }
}

// The letters that take the definite article's lam into themselves.
bool sun_letter(std::uint32_t c) {
    switch (c) {
        case 0x062A:
        case 0x062B:
        case 0x062F:
        case 0x0630:
        case 0x0631:
        case 0x0632:
        case 0x0633:
        case 0x0634:
        case 0x0635:
        case 0x0636:
        case 0x0637:
        case 0x0638:
        case 0x0644:
        case 0x0646:
            return true;
        default:
            return false;
    }
}

constexpr std::uint32_t shadda = 0x0651, no_vowel = 0x06E1, superscript_alef = 0x0670;

// A word of fully annotated text, as verses are written for recitation:
// every consonant carries a vowel, a shadda and a vowel, or U+06E1 (the small
// high sign of a consonant without a vowel), while letters of prolongation
// carry nothing. The definite article's lam carries U+06E1 before a "moon"
// letter and is silent before a "sun" letter, which is doubled instead.
void annotated_word(std::string &out, random_bits &rng) {
    const bool article = rng.chance(22);
    // The first letter is drawn before anything is written, because the mark on the article's lam
    // depends on it. The loop below uses this letter for i == 0 instead of drawing again.
    std::uint32_t first = rng.pick(arabic_letters);
    bool doubled_first = false;
    if (article) {
        append_utf8(out, 0x0627);
        append_utf8(out, 0x0644);
        if (sun_letter(first)) {
            doubled_first = true;
        } else {
            append_utf8(out, no_vowel);
        }
    }
    // Two to six letters: 2, plus 0 to 3, plus 1 when the chance comes true and the bool counts as
    // one.
    const std::size_t letters = 2 + rng.below(4) + rng.chance(20);
    // Keeps two letters with U+06E1 from following each other. It starts out true when the lam has
    // just been given that mark, so the first letter after it cannot get it as well.
    bool previous_silent = article && !doubled_first;
    for (std::size_t i = 0; i < letters; ++i) {
        const std::uint32_t c = i == 0 ? first : rng.pick(arabic_letters);
        append_utf8(out, c);
        const bool last = i + 1 == letters;
        // A letter doubled after the article has its marks fixed, so it skips the draw below.
        if (doubled_first && i == 0) {
            append_utf8(out, shadda);
            append_utf8(out, rng.pick(vowel_signs));
            previous_silent = false;
            continue;
        }
        const bool prolongation = i > 0 && (c == 0x0627 || c == 0x0649);
        // One draw in thousandths serves all branches, and the limits are cumulative: a last
        // letter with r = 650 falls between 600 and 740 and gets a tanween, while from 815 on it
        // stays bare. A letter of prolongation with r of 800 or more is marked like any other.
        const std::size_t r = rng.below(1000);
        bool silent = false;
        if (prolongation && r < 800) {
            if (r < 60) append_utf8(out, 0x0653);  // maddah over a long alef
        } else if (last) {
            if (r < 600) {
                append_utf8(out, rng.pick(vowel_signs));
            } else if (r < 740) {
                append_utf8(out, rng.pick(tanween));
                if (rng.chance(4)) append_utf8(out, 0x06E2);  // meem of iqlab
            } else if (r < 815) {
                append_utf8(out, no_vowel);
                silent = true;
            }
        } else if (r < 125 && !previous_silent) {
            append_utf8(out, no_vowel);
            silent = true;
        } else if (r < 205) {
            append_utf8(out, shadda);
            append_utf8(out, rng.pick(vowel_signs));
        } else if (r < 950) {
            const std::uint32_t vowel = rng.pick(vowel_signs);
            append_utf8(out, vowel);
            // Only a fatha can be followed by the superscript alef, so the vowel is kept in a
            // variable to be tested.
            if (vowel == 0x064E && rng.chance(5)) append_utf8(out, superscript_alef);
        }
        previous_silent = silent;
    }
    // The pronoun "his": ha and a vowel lengthened by a small waw or yeh.
    if (const std::size_t r = rng.below(1000); r < 30) {
        append_utf8(out, 0x0647);
        append_utf8(out, r < 18 ? 0x064F : 0x0650);
        append_utf8(out, r < 18 ? 0x06E5 : 0x06E6);
    }
}

// Words of everyday Arabic prose: mostly written without harakat, a few
// with a shadda or a tanween, now and then one vowelled in full, with the
// prefixes and suffixes that make runs between spaces about five characters
// long.
void prose_word(std::string &out, random_bits &rng) {
    // One draw shares out the prefixes: 8 percent waw, 2 percent beh, 2 percent lam, otherwise
    // none.
    if (const std::size_t r = rng.below(100); r < 8) {
        append_utf8(out, 0x0648);  // "and"
    } else if (r < 12) {
        append_utf8(out, r < 10 ? 0x0628 : 0x0644);  // "with", "for"
    }
    if (rng.chance(25)) {
        append_utf8(out, 0x0627);
        append_utf8(out, 0x0644);
    }
    const bool vowelled = rng.chance(3);
    const std::size_t letters = 2 + rng.below(4) + rng.chance(40);
    // The index of the letter that gets a shadda. The value `letters` means none, as the loop
    // never reaches it.
    const std::size_t doubled = rng.chance(3) ? rng.below(letters) : letters;
    for (std::size_t i = 0; i < letters; ++i) {
        append_utf8(out, rng.pick(arabic_letters));
        if (i == doubled) append_utf8(out, 0x0651);
        if (vowelled && rng.chance(70)) append_utf8(out, rng.pick(short_vowels));
    }
    // The limits are cumulative: 6, 4, 3 and 2 percent for the four endings, which leaves 85 words
    // in 100 without one.
    if (const std::size_t r = rng.below(100); r < 6) {
        append_utf8(out, 0x0629);  // ta marbuta
    } else if (r < 10) {
        append_utf8(out, 0x0627);
        append_utf8(out, 0x062A);  // feminine plural
    } else if (r < 13) {
        append_utf8(out, 0x0648);
        append_utf8(out, 0x0646);  // masculine plural
    } else if (r < 15) {
        append_utf8(out, 0x0627);
        append_utf8(out, 0x064B);  // tanween on a final alef
    }
}

void append_number(std::string &out, random_bits &rng) {
    // One to four digits drawn one by one, so leading zeros such as "007" can occur.
    const std::size_t digits = 1 + rng.below(4);
    for (std::size_t i = 0; i < digits; ++i) out += static_cast<char>('0' + rng.below(10));
}

}  // namespace

std::string ascii_prose(std::size_t bytes, std::uint64_t seed) {
    random_bits rng(seed);
    std::string out;
    out.reserve(bytes + 128);
    std::size_t sentences = 0;
    // The size is checked only between sentences, so the text ends with a whole sentence and may
    // run past `bytes` by part of one. A target of zero gives an empty string.
    while (out.size() < bytes) {
        const std::size_t words = 5 + rng.below(12);
        for (std::size_t w = 0; w < words; ++w) {
            std::string word = rng.pick(english_words);
            // The word is a copy, so the table stays unchanged. For 't' this is 116 - 97 + 65 =
            // 84, which is 'T'.
            if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
            out += word;
            if (w + 1 < words) out += rng.chance(8) ? ", " : " ";
        }
        if (rng.chance(5)) {
            out += " (";
            append_number(out, rng);
            out += ')';
        }
        out += rng.chance(90) ? '.' : '!';
        out += ++sentences % 5 == 0 ? '\n' : ' ';
    }
    return out;
}

namespace {

// With `web`, the three-byte characters of text edited for the web are
// added: a right-to-left mark after some Latin words and numbers, an en dash
// between some clauses, an ellipsis ending some sentences. They are drawn
// from a stream of their own, so the rest of the text stays the same.
std::string prose(std::size_t bytes, std::uint64_t seed, bool web) {
    random_bits rng(seed), web_rng(~seed);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const std::size_t words = 5 + rng.below(16);
        for (std::size_t w = 0; w < words; ++w) {
            const std::size_t kind = rng.below(1000);
            // Of 1000 draws 46 give a Latin word and 22 a number. The first word of a sentence is
            // always Arabic: with w == 0 both tests fail and the last branch takes over.
            if (kind < 46 && w > 0) {
                const bool bracketed = rng.chance(25);
                if (bracketed) out += '(';
                out += rng.pick(latin_words);
                if (bracketed) out += ')';
                if (web && web_rng.chance(40)) append_utf8(out, 0x200F);
            } else if (kind < 68 && w > 0) {
                append_number(out, rng);
                if (web && web_rng.chance(20)) append_utf8(out, 0x200F);
            } else {
                prose_word(out, rng);
            }
            // Leaves before a separator is drawn, so the closing mark follows the last word
            // directly.
            if (w + 1 == words) break;
            if (const std::size_t mark = rng.below(1000); mark < 70) {
                append_utf8(out, 0x060C);
            } else if (mark < 78) {
                append_utf8(out, 0x061B);
            } else if (mark < 83) {
                out += ':';
            } else if (mark < 89 && web) {
                out += ' ';
                append_utf8(out, 0x2013);
            }
            out += ' ';
        }
        // Drawn in both variants too. Of 20 values, 0 is the ellipsis with `web` and a full stop
        // without it, 1 to 14 are full stops, 15 to 17 question marks, and 18 and 19 exclamation
        // marks.
        const std::size_t end = rng.below(20);
        append_utf8(out, end == 0 && web ? 0x2026 : end < 15 ? '.' : end < 18 ? 0x061F : '!');
        out += rng.chance(20) ? '\n' : ' ';  // paragraphs of about five sentences
    }
    return out;
}

}  // namespace

std::string arabic_prose(std::size_t bytes, std::uint64_t seed) {
    return prose(bytes, seed, false);
}

std::string web_prose(std::size_t bytes, std::uint64_t seed) { return prose(bytes, seed, true); }

std::string quranic_text(std::size_t bytes, std::uint64_t seed) {
    random_bits rng(seed);
    std::string out;
    out.reserve(bytes + 256);
    std::size_t verse = 0;
    while (out.size() < bytes) {
        const std::size_t words = 4 + rng.below(12);
        for (std::size_t w = 0; w < words; ++w) {
            arabic_word(out, rng, 95, true);
            if (rng.chance(20)) append_utf8(out, rng.pick(quranic_marks));
            if (rng.chance(2)) append_utf8(out, rng.pick(honorific_signs));
            out += ' ';
        }
        append_utf8(out, 0x06DD);  // end of the verse, then its number
        out += std::to_string(++verse);
        out += '\n';
    }
    return out;
}

std::string annotated_text(std::size_t bytes, std::uint64_t seed) {
    random_bits rng(seed);
    std::string out;
    out.reserve(bytes + 512);
    while (out.size() < bytes) {
        // The space ends the escape \x9E as well as separating the sign from the word: a hex
        // escape takes in every hex digit that follows it.
        if (rng.chance(2)) out += "\xDB\x9E ";  // U+06DE before a verse that opens a section
        const std::size_t words = 3 + rng.below(22);
        for (std::size_t w = 0; w < words; ++w) {
            annotated_word(out, rng);
            // Pause marks sit on the word's last letter, before the space.
            if (w + 1 < words) {
                // One draw for each word but the last: 3 percent, 2 percent and 0.8 percent for
                // the three marks, otherwise none. The end of the line already closes the verse.
                const std::size_t pause = rng.below(1000);
                if (pause < 30) {
                    append_utf8(out, 0x06DA);
                } else if (pause < 50) {
                    append_utf8(out, 0x06D6);
                } else if (pause < 58) {
                    append_utf8(out, 0x06D7);
                }
            }
            out += w + 1 < words ? ' ' : '\n';
        }
    }
    return out;
}

std::string dictionary_words(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A list that cannot be opened gives an empty string, not an error, so the caller has to test
    // for that.
    if (!in) return {};
    std::string line, out;
    std::getline(in, line);  // the word count
    while (std::getline(in, line)) {
        // Cuts the affix flags: "word/AB" becomes "word". Without a slash, find gives npos and
        // substr keeps the whole line; only then can a carriage return still be at the end for the
        // next line to remove.
        line = line.substr(0, line.find('/'));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::string read_file(const std::string &path, std::size_t *removed_nuls) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the iterators are at their end at once and the result is an
    // empty text with no NULs removed. The extra parentheses keep this from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t before = text.size();
    std::erase(text, '\0');
    *removed_nuls = before - text.size();
    return text;
}

namespace {

// The code point at `at` and its length, as the library reads it (a NUL is
// just a character here: the text is cut into chunks at code points).
std::uint32_t next_utf8(const std::string &s, std::size_t at, std::size_t *length) {
    // The loops over a text add this length to their position, so they come to an end only if it
    // is at least one, also for malformed bytes.
    const kelu::reference::utf8_step step = kelu::reference::reference_step(s, at, s.size());
    *length = step.length;
    return step.value;
}

std::string describe_left_out(const std::map<std::uint32_t, std::size_t> &left_out,
                              std::size_t total) {
    std::size_t count = 0;
    for (const auto &[c, n] : left_out) count += n;
    std::string text = std::to_string(count) + " of " + std::to_string(total) +
                       " characters left out (" + std::to_string(left_out.size()) + " distinct:";
    std::size_t shown = 0;
    // The map is ordered, so the eight lowest code points are named, not the most frequent. With
    // U+2026 twice and U+20AC three times in 100 characters the text is "5 of 100 characters left
    // out (2 distinct: U+2026 U+20AC)".
    for (const auto &[c, n] : left_out) {
        if (++shown > 8) {
            text += " ...";
            break;
        }
        char name[16];
        std::snprintf(name, sizeof name, " U+%04X", static_cast<unsigned>(c));
        text += name;
    }
    return text + ")";
}

}  // namespace

text_statistics measure_text(const std::string &text) {
    text_statistics s;
    s.utf8_bytes = text.size();
    std::size_t harakat = 0, escaped = 0, u06e1 = 0, latin = 0, digits = 0, longer = 0;
    std::size_t blocks[2] = {0, 0}, hit_blocks[2] = {0, 0};
    bool hit[2] = {false, false};
    std::size_t runs = 0, run_characters = 0;
    bool in_run = false;
    for (std::size_t at = 0, n = 0; at < text.size(); at += n) {
        const std::uint32_t c = next_utf8(text, at, &n);
        std::uint8_t bytes[2];
        // A length of 2 means the character is written as the escape byte and an index.
        const bool is_escaped = kelu_encoding_of(c, bytes) == 2;
        harakat += (c >= 0x064B && c <= 0x065F) || c == 0x0670;
        escaped += is_escaped;
        u06e1 += c == 0x06E1;
        // Setting bit 0x20 folds capitals onto small letters: 'A' is 0x41 and becomes 0x61. Higher
        // bits stay, so characters beyond ASCII do not match.
        latin += (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        digits += c >= '0' && c <= '9';
        longer += n >= 3;
        // Letters and marks; not the Arabic punctuation, digits or signs that stand alone.
        const bool arabic = c >= 0x0610 && c <= 0x06ED && c != 0x061B && c != 0x061F &&
                            !(c >= 0x0660 && c <= 0x066D) && c != 0x06D4 && c != 0x06DD &&
                            c != 0x06DE && c != 0x06E9;
        // A run is counted at its first character. Two words of 3 and 5 letters with a space
        // between give 8 characters in 2 runs, an average of 4.
        runs += arabic && !in_run;
        run_characters += arabic;
        in_run = arabic;
        ++s.characters;
        for (int b = 0; b < 2; ++b) {
            hit[b] = hit[b] || is_escaped;
            // Tracks blocks of 16 (b = 0) and 32 (b = 1) characters side by side. The character
            // has already been counted, so a block closes on its last one. An unfinished block at
            // the end is ignored: 40 characters make two blocks of 16 and one of 32.
            if (s.characters % (16u << b) == 0) {
                ++blocks[b];
                hit_blocks[b] += hit[b];
                hit[b] = false;
            }
        }
    }
    // An empty text, or one too short for a whole block, gives 0 instead of a division by zero.
    const auto share = [](std::size_t part, std::size_t whole) {
        return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
    };
    s.harakat = share(harakat, s.characters);
    s.escaped = share(escaped, s.characters);
    s.u06e1 = share(u06e1, s.characters);
    s.latin = share(latin, s.characters);
    s.digits = share(digits, s.characters);
    s.three_or_four_bytes = share(longer, s.characters);
    s.blocks_16 = share(hit_blocks[0], blocks[0]);
    s.blocks_32 = share(hit_blocks[1], blocks[1]);
    s.arabic_run = runs == 0 ? 0.0 : static_cast<double>(run_characters) / runs;
    return s;
}

std::string describe(const text_statistics &s) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "%.3f UTF-8 bytes/character; harakat %.1f%%, escaped %.2f%% (U+06E1 %.2f%%), "
                  "Latin letters %.1f%%, digits %.1f%%, of 3-4 bytes %.2f%%; blocks with an "
                  "escaped character: %.1f%% of 16, %.1f%% of 32; Arabic runs of %.2f characters",
                  s.characters == 0 ? 0.0 : static_cast<double>(s.utf8_bytes) / s.characters,
                  100 * s.harakat, 100 * s.escaped, 100 * s.u06e1, 100 * s.latin, 100 * s.digits,
                  100 * s.three_or_four_bytes, 100 * s.blocks_16, 100 * s.blocks_32, s.arabic_run);
    return line;
}

std::vector<std::uint32_t> decode_utf8(const std::string &text) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0, n = 0; at < text.size(); at += n)
        out.push_back(next_utf8(text, at, &n));
    return out;
}

std::string encode_utf8(const std::vector<std::uint32_t> &code_points) {
    std::string out;
    for (std::uint32_t c : code_points) append_utf8(out, c);
    return out;
}

// Returns how many bytes of `out` were written: 1, 2, or 0 when the character has no encoding. A
// single byte is preferred to the escape. The limit has to be tested first, because `c` indexes
// both tables directly.
int kelu_encoding_of(std::uint32_t c, std::uint8_t out[2]) {
    const kelu::reference::map_lookup &map = kelu::reference::map_lookup::get();
    if (c >= kelu::reference::map_lookup::code_point_limit) return 0;
    if (const auto b = map.single_byte_of[c]) {
        out[0] = static_cast<std::uint8_t>(*b);
        return 1;
    }
    // Tests whether there is an entry, not whether its value is nonzero, so an index of 0 is still
    // encoded.
    if (const auto k = map.index_of[c]) {
        out[0] = KELU_ESCAPE;
        out[1] = static_cast<std::uint8_t>(*k);
        return 2;
    }
    return 0;
}

text_corpus make_corpus(std::string name, const std::string &text, std::size_t chunk_code_points,
                        const code_page_test &code_page_byte) {
    text_corpus corpus;
    corpus.name = std::move(name);
    corpus.utf8_bytes = text.size();
    corpus.notes.push_back(describe(measure_text(text)));
    std::map<std::uint32_t, std::size_t> not_kelu, not_code_page;
    std::size_t at = 0;
    while (at < text.size()) {
        text_chunk &chunk = corpus.chunks.emplace_back();
        const std::size_t start = at;
        // `chunk_code_points` must be at least 1. With 0 this loop would never advance `at`, and
        // the outer one would go on adding empty chunks.
        while (at < text.size() && chunk.code_points.size() < chunk_code_points) {
            std::size_t n;
            const std::uint32_t c = next_utf8(text, at, &n);
            at += n;
            chunk.code_points.push_back(c);
            std::uint8_t bytes[2];
            // A character without an encoding stays in code_points and utf8 but is missing from
            // both kelu fields. Two single-byte characters, one escaped and one without an
            // encoding give 4 code_points, 3 kelu_code_points and 4 bytes in kelu.
            if (const int len = kelu_encoding_of(c, bytes)) {
                chunk.kelu.insert(chunk.kelu.end(), bytes, bytes + len);
                chunk.kelu_code_points.push_back(c);
            } else {
                ++not_kelu[c];
            }
            std::uint8_t byte;
            // The three peer fields grow together, so they keep one entry per character and match
            // index by index. Without a code page test they stay empty and every character lands
            // in not_code_page, which is why the note below asks for the test again.
            if (code_page_byte && code_page_byte(c, &byte)) {
                chunk.code_page.push_back(byte);
                chunk.peer_utf16.push_back(static_cast<char16_t>(c));
                chunk.peer_utf32.push_back(c);
            } else {
                ++not_code_page[c];
            }
        }
        // Taken from the original bytes, not encoded anew from the code points, so the chunks
        // joined together give back exactly `text`.
        chunk.utf8 = text.substr(start, at - start);
        corpus.code_points += chunk.code_points.size();
        corpus.kelu_bytes += chunk.kelu.size();
        corpus.kelu_code_points += chunk.kelu_code_points.size();
        corpus.code_page_bytes += chunk.code_page.size();
        // The benchmarks size their output buffers by this, so it has to cover every chunk.
        if (chunk.code_points.size() > corpus.largest_chunk_code_points) {
            corpus.largest_chunk_code_points = chunk.code_points.size();
        }
    }
    if (!not_kelu.empty()) {
        corpus.notes.push_back("byte encoding: " + describe_left_out(not_kelu, corpus.code_points));
    }
    if (code_page_byte && !not_code_page.empty()) {
        corpus.notes.push_back("windows-1256 (ICU, iconv): " +
                               describe_left_out(not_code_page, corpus.code_points));
    }
    return corpus;
}

}  // namespace kelu::bench
